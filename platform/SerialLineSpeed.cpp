// This file is separate because it needs the kernel's termios2 (<asm/termbits.h>), whose struct
// and constants clash with glibc's <termios.h> used by the rest of the serial device. termios2
// with BOTHER sets any speed, which the B* constants cannot (14400, 56000, 128000, 256000, custom).
#include "platform/SerialLineSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform {

bool SetLineSpeed(int fd, unsigned baud)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_cflag &= ~(CBAUD << IBSHIFT); // input speed follows the output speed
    tio.c_ospeed = baud;
    tio.c_ispeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

bool GetLineSpeed(int fd, unsigned &baud)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    baud = tio.c_ospeed;
    return true;
}

} // namespace platform
