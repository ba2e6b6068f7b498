#include "sim/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace k2sim {

namespace detail {
uint32_t PtyLineRate(int fd);  // line_rate.cpp
}

namespace {

int64_t MsSince(PtyLine::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(PtyLine::Clock::now() - t).count();
}

void CloseFd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

}  // namespace

PtyLine::~PtyLine() {
    for (int* fd : {&inotify_, &wake_, &slave_, &master_}) CloseFd(fd);
}

bool PtyLine::open(std::string* error, std::string* path) {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        if (error) *error = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    *path = name;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Raw 8N1 from the start; the writer sets its own rate when it opens.
    // The simulator keeps its slave descriptor open, so a close by the
    // writer (a rate switch, the end of a job) never hangs the line up.
    struct termios t {};
    if (tcgetattr(slave_, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(slave_, TCSANOW, &t);
    }
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Opens and closes of the device by the writer, to tell a job that was
    // given up from one that goes on.
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0 && inotify_add_watch(inotify_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        CloseFd(&inotify_);
    return true;
}

void PtyLine::requestStop() {
    stop_ = true;
    if (wake_ >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(wake_, &one, sizeof one);
        (void)n;
    }
}

size_t PtyLine::readSome(uint8_t* buf, size_t size) {
    if (master_ < 0) return 0;
    const ssize_t n = ::read(master_, buf, size);
    return n > 0 ? static_cast<size_t>(n) : 0;  // nothing waiting (EAGAIN), or no slave open at all (EIO)
}

ssize_t PtyLine::writeSome(const uint8_t* data, size_t count) {
    const ssize_t n = ::write(master_, data, count);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

size_t PtyLine::unreadFromWriter() const {
    int n = 0;
    if (master_ < 0 || ioctl(master_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

uint32_t PtyLine::lineRate() const { return detail::PtyLineRate(master_); }

void PtyLine::waitFds(int ms, bool forWrite) {
    struct pollfd p[3];
    int n = 0;
    if (master_ >= 0) p[n++] = {master_, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    if (inotify_ >= 0) p[n++] = {inotify_, POLLIN, 0};
    if (wake_ >= 0) p[n++] = {wake_, POLLIN, 0};
    poll(p, static_cast<nfds_t>(n), ms);
}

bool PtyLine::sleepFrom(Clock::time_point start, int ms) {
    for (;;) {
        if (stop_) return false;
        int64_t left = ms - MsSince(start);
        if (left <= 0) return true;
        if (wake_ >= 0) {
            struct pollfd p {
                wake_, POLLIN, 0
            };
            poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 200)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 20)));
        }
    }
}

void PtyLine::pumpEvents() {
    if (inotify_ < 0) return;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = ::read(inotify_, buf, sizeof buf);
        if (n <= 0) return;
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->mask & IN_OPEN) ++hostOpen_;
            if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                if (hostOpen_ > 0) --hostOpen_;
                if (hostOpen_ == 0) {
                    closedPending_ = true;
                    closedSince_ = Clock::now();
                    ++closes_;
                }
            }
            p += sizeof(inotify_event) + e->len;
        }
    }
}

int PtyLine::closes() {
    pumpEvents();
    return closes_;
}

void PtyLine::waitSentTaken() {
    // (Bytes pass the kernel's flip buffer before they count as waiting, so
    // the queue may look empty for a moment after the last write.)
    const auto start = Clock::now();
    bool seen = false;
    int waiting = 0;
    while (!stop_ && slave_ >= 0 && ioctl(slave_, FIONREAD, &waiting) == 0 && MsSince(start) < 2000) {
        if (waiting > 0) seen = true;
        else if (seen || MsSince(start) > 300) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void PtyLine::hangUp() {
    gone_ = true;
    for (int* fd : {&inotify_, &slave_, &master_}) CloseFd(fd);
}

void PtyLine::discardUnreadByWriter() {
    if (slave_ >= 0) tcflush(slave_, TCIFLUSH);
}

}  // namespace k2sim
