#pragma once
// COM ports: "COMn" or "\\.\COMn" (case ignored) open $HELMDECK_HOME/dev/COMn,
// a link to a terminal device (tests link a pseudo-terminal). A port opens
// once at a time: a second open fails with ERROR_ACCESS_DENIED, a port
// without its link with ERROR_FILE_NOT_FOUND.
//
// The device control block maps to the terminal's settings (rates that have
// no Bxxx constant go through BOTHER) and reads back as it was set. Reads
// with an OVERLAPPED on a handle opened with FILE_FLAG_OVERLAPPED pend until a
// byte comes (ERROR_IO_PENDING, the event is set when they end); CancelIo or
// closing the handle ends them with ERROR_OPERATION_ABORTED. Writes complete
// before the call returns. DTR is kept by the port; a terminal without modem
// lines (a pseudo-terminal) takes the change and does nothing with it. A read
// on a line whose other side has gone (a pseudo-terminal's master closed)
// fails with ERROR_GEN_FAILURE.
#include "platform/win32/FileIo.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;

struct DCB {
    DWORD DCBlength = sizeof(DCB);
    DWORD BaudRate = 9600;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved = 0;
    WORD XonLim = 0;
    WORD XoffLim = 0;
    BYTE ByteSize = 8;
    BYTE Parity = NOPARITY;
    BYTE StopBits = ONESTOPBIT;
    char XonChar = 0x11;
    char XoffChar = 0x13;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    WORD wReserved1 = 0;
    DCB()
        : fBinary(1), fParity(0), fOutxCtsFlow(0), fOutxDsrFlow(0), fDtrControl(0), fDsrSensitivity(0),
          fTXContinueOnXoff(0), fOutX(0), fInX(0), fErrorChar(0), fNull(0), fRtsControl(0), fAbortOnError(0),
          fDummy2(0)
    {
    }
};
using LPDCB = DCB*;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout = 0;
    DWORD ReadTotalTimeoutMultiplier = 0;
    DWORD ReadTotalTimeoutConstant = 0;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct COMSTAT {
    DWORD flags = 0;
    DWORD cbInQue = 0;
    DWORD cbOutQue = 0;
};
using LPCOMSTAT = COMSTAT*;

BOOL GetCommState(HANDLE file, LPDCB dcb);
BOOL SetCommState(HANDLE file, LPDCB dcb);
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue);
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status);
BOOL EscapeCommFunction(HANDLE file, DWORD function);

namespace hd::serial {

// The number n of "COMn" / "\\.\COMn" (case ignored), or -1.
int ParsePortName(std::string_view name);
// $HELMDECK_HOME/dev/COMn.
std::filesystem::path PortLinkPath(int port);
// The DTR line as the port keeps it (tests).
bool DtrIsSet(HANDLE file);

} // namespace hd::serial
