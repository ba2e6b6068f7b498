// Bit rates without a Bxxx constant, through Linux's termios2.
#include <cerrno>

#ifdef __linux__
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace k2 {

bool SetCustomBitRate(int fd, int rate) {
#ifdef __linux__
    struct termios2 t2 {};
    if (ioctl(fd, TCGETS2, &t2) != 0) return false;
    t2.c_cflag &= ~CBAUD;
    t2.c_cflag |= BOTHER;
    t2.c_ispeed = static_cast<speed_t>(rate);
    t2.c_ospeed = static_cast<speed_t>(rate);
    return ioctl(fd, TCSETS2, &t2) == 0;
#else
    (void)fd;
    (void)rate;
    errno = EINVAL;
    return false;
#endif
}

}  // namespace k2
