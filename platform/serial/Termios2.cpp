// The terminal's line settings through termios2, which takes any rate
// (BOTHER). Kept apart: the kernel's termbits header and the C library's
// termios header do not live in one file.
#include "platform/serial/Termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

// Declared by hand because the asm headers supply the request codes and kernel types but not the
// function.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace hd::serial::detail {

namespace {

// Bxxx constants are codes, not rates, so reading needs this table. Writing does not, as it goes
// through BOTHER.
const struct {
    unsigned rate;
    unsigned code;
} kRates[] = {{50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
              {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
              {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
              {57600, B57600}, {115200, B115200}, {230400, B230400}};

} // namespace

bool ReadLine(int fd, LineSettings& line)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // With BOTHER, c_ospeed is the rate itself, for example 12345. A code found in the table
    // replaces it, and an unlisted code leaves it standing.
    line.baud = t.c_ospeed;
    if ((t.c_cflag & CBAUD) != BOTHER)
        for (const auto& r : kRates)
            if ((t.c_cflag & CBAUD) == r.code)
                line.baud = r.rate;
    switch (t.c_cflag & CSIZE) {
    case CS5: line.byteSize = 5; break;
    case CS6: line.byteSize = 6; break;
    case CS7: line.byteSize = 7; break;
    default: line.byteSize = 8; break;
    }
    // CMSPAR makes the parity bit constant, so PARODD then chooses mark (3) or space (4) instead
    // of odd (1) or even (2).
    if (!(t.c_cflag & PARENB))
        line.parity = 0;
    else if (t.c_cflag & CMSPAR)
        line.parity = (t.c_cflag & PARODD) ? 3 : 4;
    else
        line.parity = (t.c_cflag & PARODD) ? 1 : 2;
    line.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    line.outX = (t.c_iflag & IXON) != 0;
    line.inX = (t.c_iflag & IXOFF) != 0;
    line.cts = (t.c_cflag & CRTSCTS) != 0;
    return true;
}

// Changes the current settings in place, so flags not named here survive.
bool WriteLine(int fd, const LineSettings& line, bool raw)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    if (raw) {
        t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // With a minimum of 0, an empty terminal would return 0 bytes instead of EAGAIN, and a
        // read would end without data.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    }
    // CLOCAL ignores the modem status lines, so a missing carrier does not matter.
    t.c_cflag |= CREAD | CLOCAL;
    // These fields must be cleared first, since OR-ing a new size or rate onto old bits would mix
    // the two.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= BOTHER;
    t.c_ispeed = line.baud;
    t.c_ospeed = line.baud;
    switch (line.byteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (line.parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (line.twoStopBits)
        t.c_cflag |= CSTOPB;
    if (line.cts)
        t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    if (line.outX)
        t.c_iflag |= IXON;
    if (line.inX)
        t.c_iflag |= IXOFF;
    return ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace hd::serial::detail
