#include "platform/std_descriptors.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace k2 {

#ifdef _WIN32
// Windows hands a process without a standard handle none at all (no number
// to reuse): a serial port never lands in its place.
void EnsureStandardDescriptors() {}
#else
void EnsureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free descriptor, which is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened > 2) ::close(opened);
    }
}
#endif

}  // namespace k2
