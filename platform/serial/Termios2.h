#pragma once
// The line settings of a terminal, read and written through termios2.
namespace hd::serial::detail {

struct LineSettings {
    unsigned baud = 9600;
    int byteSize = 8;
    int parity = 0; // as the device control block counts it
    bool twoStopBits = false;
    bool outX = false;
    bool inX = false;
    bool cts = false;
};

bool ReadLine(int fd, LineSettings& line);
// raw: also puts the terminal in raw mode (on open).
bool WriteLine(int fd, const LineSettings& line, bool raw);

} // namespace hd::serial::detail
