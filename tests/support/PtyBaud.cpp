// Kept apart from <termios.h>, whose struct termios clashes with the kernel's headers.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <QtGlobal>

extern "C" int ioctl(int fd, unsigned long request, ...);

quint32 slaveOutputSpeed(int fd) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}
