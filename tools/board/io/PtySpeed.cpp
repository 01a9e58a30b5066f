// Kept apart from <termios.h>, whose struct termios clashes with the kernel's headers.
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace vboard {

// The output speed of a terminal as the kernel keeps it, in baud: a custom speed set through
// BOTHER too, which tcgetattr() cannot tell. 0 when it cannot be read.
unsigned int TerminalOutputSpeed(int fd) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}

} // namespace vboard
