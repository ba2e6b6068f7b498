// The bit rate the writer has set on its side of the pseudo-terminal. A terminal
// pair shares one set of line settings, so the master reads what the slave set,
// including rates without a Bxxx constant (termios2 on Linux).
#include <cstdint>

#ifdef __linux__
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <termios.h>
#endif

namespace k2sim::detail {

uint32_t PtyLineRate(int fd) {
    if (fd < 0) return 0;
#ifdef __linux__
    struct termios2 t2 {};
    if (ioctl(fd, TCGETS2, &t2) != 0) return 0;
    return static_cast<uint32_t>(t2.c_ospeed);
#else
    struct termios t {};
    if (tcgetattr(fd, &t) != 0) return 0;
    // On the BSDs and macOS speed_t is the rate itself.
    return static_cast<uint32_t>(cfgetospeed(&t));
#endif
}

}  // namespace k2sim::detail
