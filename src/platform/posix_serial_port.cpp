// The serial port on POSIX: termios in raw 8N1, exclusive use, the driver's
// error counters where it keeps them, poll() for waiting.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#ifdef __linux__
#include <linux/serial.h>
#include <sys/prctl.h>
#endif

#include "platform/line_marks.h"
#include "platform/serial_port.h"

namespace k2 {

// Sets a rate that has no Bxxx constant (Linux termios2); false when the
// driver refuses it. Lives in its own file: its kernel headers clash with <termios.h>.
bool SetCustomBitRate(int fd, int rate);

namespace {

speed_t StandardSpeed(int rate) {
    switch (rate) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
#ifdef B460800
    case 460800: return B460800;
#endif
#ifdef B921600
    case 921600: return B921600;
#endif
    default: return 0;
    }
}

class PosixSerialPort final : public SerialPort {
public:
    ~PosixSerialPort() override { Close(); }

    bool Open(const std::string& name, int bitRate, PortOpenFailure* why) override {
        Close();
        hungUp_ = hangUpReported_ = markedError_ = restore_ = false;
        received_.clear();
        head_ = 0;
        marks_.Reset();
        auto fail = [&](PortOpenFailure::Stage stage, int err) {
            if (why) {
                why->stage = stage;
                why->reason = err ? std::strerror(err) : std::string();
            }
            if (fd_ >= 0) {
                ::close(fd_);
                fd_ = -1;
            }
            return false;
        };
        // A rate of 0 would hang up the line (B0) rather than set a rate.
        if (bitRate <= 0) return fail(PortOpenFailure::WriteSettings, EINVAL);
        fd_ = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return fail(PortOpenFailure::OpenDevice, errno);
        if (!isatty(fd_)) return fail(PortOpenFailure::OpenDevice, ENOTTY);
        // Exclusive use: the kernel's flag, and an advisory lock that other
        // programs of ours (and root, whom TIOCEXCL does not stop) respect.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return fail(PortOpenFailure::OpenDevice, EBUSY);
        if (::ioctl(fd_, TIOCEXCL) != 0) return fail(PortOpenFailure::OpenDevice, errno);
        exclusive_ = true;

        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) return ReleaseAndFail(fail, PortOpenFailure::ReadSettings, errno);
        // The line's own settings come back on close (a port that is also a
        // console must not be left raw).
        saved_ = tio;
        // Raw binary, 8 data bits, no parity, one stop bit, receiver on, modem
        // lines ignored; hardware flow control stays as the port had it.
        // Software flow control cannot stay: the protocols carry 0x11 and 0x13
        // as data (acknowledgements, commands), and a tty's default IXON would
        // swallow them as XON/XOFF. Framing errors and breaks are marked in the
        // data (PARMRK with INPCK), so that drivers without error counters
        // report them too.
        tio.c_iflag &=
            ~static_cast<tcflag_t>(IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR | ICRNL | IGNPAR | IXON | IXOFF | IXANY);
        tio.c_iflag |= PARMRK | INPCK;
        tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
        tio.c_cflag |= CS8 | CREAD | CLOCAL;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        speed_t sp = StandardSpeed(bitRate);
        if (sp != 0) {
            cfsetispeed(&tio, sp);
            cfsetospeed(&tio, sp);
        }
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return ReleaseAndFail(fail, PortOpenFailure::WriteSettings, errno);
        restore_ = true;
        if (sp == 0 && !SetCustomBitRate(fd_, bitRate))
            return ReleaseAndFail(fail, PortOpenFailure::WriteSettings, errno ? errno : EINVAL);

#ifdef __linux__
        // USB adapters hold received bytes for milliseconds unless asked not to.
        serial_struct ss{};
        if (::ioctl(fd_, TIOCGSERIAL, &ss) == 0) {
            ss.flags |= ASYNC_LOW_LATENCY;
            ::ioctl(fd_, TIOCSSERIAL, &ss);
        }
        haveCounters_ = ::ioctl(fd_, TIOCGICOUNT, &counters_) == 0;
        // The link sleeps through answers for their line time and wakes a few
        // byte times before they end: the thread that waits on the port takes
        // its timers without the default 50 µs of slack (nearly five byte
        // times at 921600 bit/s), so that those sleeps end when they are due.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
        return true;
    }

    void Close() override {
        if (fd_ < 0) return;
        RestoreSettings();
        if (exclusive_) ::ioctl(fd_, TIOCNXCL);
        exclusive_ = false;
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }

    bool IsOpen() const override { return fd_ >= 0; }

    int Pending(bool* lineError) override {
        if (lineError) *lineError = false;
        if (fd_ < 0) return 0;
        TakeIn();
        const int n = static_cast<int>(received_.size() - head_);
        if (markedError_ && lineError) *lineError = true;
        markedError_ = false;
#ifdef __linux__
        if (haveCounters_) {
            serial_icounter_struct now{};
            if (::ioctl(fd_, TIOCGICOUNT, &now) == 0) {
                bool err = now.frame != counters_.frame || now.parity != counters_.parity ||
                           now.overrun != counters_.overrun || now.brk != counters_.brk ||
                           now.buf_overrun != counters_.buf_overrun;
                counters_ = now;
                if (err && lineError) *lineError = true;
            }
        }
#endif
        if (n == 0 && !hungUp_) {
            // A device that went away (an unplugged adapter, the far end of a
            // pseudo-terminal closed) reports a hang-up.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) hungUp_ = true;
        }
        // A hang-up (or a read that failed with EIO) is an error, once.
        if (hungUp_ && !hangUpReported_) {
            hangUpReported_ = true;
            if (lineError) *lineError = true;
        }
        return n;
    }

    bool LineGone() const override { return fd_ >= 0 && hungUp_; }

    int Read(uint8_t* buf, int max) override {
        if (fd_ < 0 || max <= 0) return 0;
        if (head_ == received_.size()) TakeIn();
        const int n = std::min(max, static_cast<int>(received_.size() - head_));
        if (n == 0) return 0;  // nothing taken in: no buffer to copy from
        std::memcpy(buf, received_.data() + head_, static_cast<size_t>(n));
        head_ += static_cast<size_t>(n);
        return n;
    }

    bool Write(const uint8_t* buf, int count) override {
        if (fd_ < 0) return false;
        int done = 0;
        int idleMs = 0;
        while (done < count) {
            ssize_t w = ::write(fd_, buf + done, static_cast<size_t>(count - done));
            if (w > 0) {
                done += static_cast<int>(w);
                idleMs = 0;
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            // The driver's output queue is full: wait for room, but not forever
            // (a line whose far end stopped reading).
            pollfd p{fd_, POLLOUT, 0};
            int r = ::poll(&p, 1, 50);
            if (r <= 0) idleMs += 50;
            else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
            if (idleMs >= 5000) return false;
        }
        return true;
    }

    void WaitReadable(int ms) override {
        if (head_ < received_.size()) return;
        if (fd_ < 0 || hungUp_) {
            Sleep(ms);
            return;
        }
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, ms);
        // A hang-up makes poll return at once; do not spin on it.
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) Sleep(ms);
    }

    int ReadableDescriptor() const override { return head_ < received_.size() || hungUp_ ? -1 : fd_; }

    bool SetModemLine(ModemLine line, bool asserted, std::string* why) override {
        int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        if (fd_ >= 0 && ::ioctl(fd_, asserted ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
        if (why) *why = std::strerror(fd_ >= 0 ? errno : EBADF);
        return false;
    }

private:
    // Everything the driver holds, its marks decoded, into received_. A read
    // that fails other than for want of input means the line is gone.
    void TakeIn() {
        if (head_ == received_.size()) {
            received_.clear();
            head_ = 0;
        }
        uint8_t raw[4096];
        for (;;) {
            const ssize_t r = ::read(fd_, raw, sizeof raw);
            if (r > 0) {
                if (marks_.Decode(raw, static_cast<size_t>(r), received_)) markedError_ = true;
                if (static_cast<size_t>(r) < sizeof raw) return;
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) hungUp_ = true;
            return;
        }
    }

    // The settings the line had before the open. Output still on its way goes
    // out first, for a bounded time (a line whose far end stopped reading
    // never drains).
    void RestoreSettings() {
        if (!restore_) return;
        restore_ = false;
        for (int waitedMs = 0; waitedMs < 500 && !hungUp_; waitedMs += 2) {
            int queued = 0;
            if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
            Sleep(2);
        }
        ::tcsetattr(fd_, TCSANOW, &saved_);
    }

    template <typename F>
    bool ReleaseAndFail(F& fail, PortOpenFailure::Stage stage, int err) {
        RestoreSettings();
        if (exclusive_) ::ioctl(fd_, TIOCNXCL);
        exclusive_ = false;
        return fail(stage, err);
    }
    static void Sleep(int ms) {
        timespec ts{ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }

    int fd_ = -1;
    bool exclusive_ = false;
    bool hungUp_ = false;
    bool hangUpReported_ = false;
    bool markedError_ = false;  // a marked line error not yet reported
    bool restore_ = false;      // saved_ holds the line's settings from before the open
    termios saved_{};
    LineMarkDecoder marks_;
    std::vector<uint8_t> received_;  // decoded bytes not yet read, from head_ on
    size_t head_ = 0;
#ifdef __linux__
    bool haveCounters_ = false;
    serial_icounter_struct counters_{};
#endif
};

}  // namespace

std::unique_ptr<SerialPort> CreatePlatformSerialPort() { return std::make_unique<PosixSerialPort>(); }

std::string PortNameForIndex(int index) {
    if (index < 0 || index > 29) return {};
    static const char* const kBases[] = {"/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyS"};
    return std::string(kBases[index / 10]) + std::to_string(index % 10);
}

bool PortExists(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::vector<std::string> ListSerialPorts() {
    std::vector<std::string> out;
    for (int i = 0; i < 30; ++i) {
        std::string n = PortNameForIndex(i);
        if (PortExists(n)) out.push_back(n);
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        std::string name = entry.path().filename().string();
        bool serialLike = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0 ||
                          name.rfind("ttyAMA", 0) == 0 || name.rfind("rfcomm", 0) == 0;
        std::string path = entry.path().string();
        if (serialLike && PortExists(path)) {
            bool listed = false;
            for (const auto& o : out) listed = listed || o == path;
            if (!listed) out.push_back(path);
        }
    }
    return out;
}

}  // namespace k2
