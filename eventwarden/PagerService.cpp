/*
 * Sends pages through a modem and brings failed ones back later. A request travels as an owning
 * raw pointer: from m_queue to the pager thread, perhaps through ScheduleRetry to m_retries, and
 * from there back to m_queue by the retry thread once it is due. The bool handed back through
 * SendPage and OpenPort says whether the retry queue took the request; if not, the pager thread
 * deletes it. The m_stop event and a null item on each queue together end both threads. Modem and
 * pager service replies are recognised by the text they contain.
 */
#include "eventwarden/PagerService.h"

#include "eventwarden/EventProcedures.h"
#include "eventwarden/EventWarden.h"
#include "platform/registry/Registry.h"
#include "platform/serial/Serial.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace warden {

namespace {

constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06, NAK = 0x15, RS = 0x1E, ESC = 0x1B;
// Counts the whole block, framing and checksum included.
constexpr std::size_t kMaxBlock = 255;
// V1 and Q0 matter to the code below: they make the modem answer, and in words, which is what
// AwaitAnswer searches for.
constexpr const char* kDefaultSetup = "ATV1 X4 Q0 S8=2 S7=50 S11=150 T\r";
const char* const kGenericSettings[] = {
    "AT&C1&D2&K0&Q0S48=128Q0V1\r", "AT&C0&D0\\J0\\N0W0Q0V1\r", "AT&FB1&D0&Q0&C0%C0N0Q0V1\r",
    "AT&F\\N0\\Q0\\J1\\V0\"H0-J0\r", "AT&C1&D2&K0&M0Q0V1\r",    "AT&F&K0&Q0\\N0\r",
};

bool Has(const std::string& line, const std::string& what)
{
    return line.find(what) != std::string::npos;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void Log(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The fallback also covers a null key, a value of another type and one too long for a DWORD.
DWORD ReadSetting(HKEY key, const char* name, DWORD fallback)
{
    DWORD value = 0, type = 0, size = sizeof value;
    if (key && RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD)
        return value;
    return fallback;
}

} // namespace

// Replaces one character by one, so the length stays: control characters become spaces, 0x7F and
// above become '?'. The unsigned cast keeps bytes from 0x80 up from comparing as negative.
std::string PrintableText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out += u >= 0x20 && u < 0x7F ? c : u < 0x20 ? ' ' : '?';
    }
    return out;
}

// Leaves out what does not dial instead of replacing it: "1-800 555" becomes "1800555". A carriage
// return or semicolon, which would end the dial command early, is dropped as well.
std::string DialCharacters(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) || std::string("*#,Ww@!").find(c) != std::string::npos)
            out += c;
    return out;
}

std::string TapBlock(const std::string& pagerId, const std::string& text)
{
    std::string id = PrintableText(pagerId);
    std::string body = PrintableText(text);
    // The frame takes 8 characters, so 247 remain for id and text. The id has priority: with 10
    // characters of id, the text is cut at 237.
    const std::size_t frame = 1 + 1 + 1 + 1 + 3 + 1; // STX, two CRs, ETX, checksum, CR
    if (id.size() > kMaxBlock - frame)
        id.resize(kMaxBlock - frame);
    if (id.size() + body.size() > kMaxBlock - frame)
        body.resize(kMaxBlock - frame - id.size());
    std::string block;
    block += STX;
    block += id + "\r" + body + "\r";
    block += ETX;
    // The checksum covers everything from STX to ETX, so it must be taken before anything else is
    // appended. Its low 12 bits go out as three characters from 0x30 to 0x3F. For id "123" and
    // text "ABC" the sum is 379, or 0x17B, sent as "17;".
    int sum = 0;
    for (char c : block)
        sum += static_cast<signed char>(c);
    block += static_cast<char>(0x30 + ((sum >> 8) & 0x0F));
    block += static_cast<char>(0x30 + ((sum >> 4) & 0x0F));
    block += static_cast<char>(0x30 + (sum & 0x0F));
    block += '\r';
    return block;
}

std::vector<std::string> SplitPages(const std::string& message, LONG maxMsg)
{
    const std::size_t max = maxMsg > 0 ? static_cast<std::size_t>(maxMsg) : 80; // 0 would divide by zero
    if (message.size() <= max)
        return {message};
    std::vector<std::string> pages;
    // With a limit of 80, 200 characters give pages of 80, 80 and 40; of 300 characters, those
    // after the 240th are not sent. A message within the limit, even an empty one, has already
    // been returned as a single page.
    for (std::size_t at = 0; at < message.size() && pages.size() < 3; at += max)
        pages.push_back(message.substr(at, max));
    return pages;
}

// Allows for midnight between the two times. A retry at 30 seen at 86390 gives -86360, corrected
// to 40 seconds ahead; one at 86390 seen at 30 gives 86360, corrected to -40, so it is already
// due.
long RetryWait(long retryTime, long now)
{
    long d = retryTime - now;
    if (d > 43200)
        d -= 86400;
    else if (d < -43200)
        d += 86400;
    return d;
}

} // namespace warden

using namespace warden;

CPagerService::CPagerService()
{
    ReadSettings();
    // Manual reset: once set, the event stays set for both threads and every later check, until
    // Start clears it.
    m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void CPagerService::ReadSettings()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW", 0, KEY_READ, &key) != ERROR_SUCCESS)
        key = nullptr;
    m_MaxRetries = static_cast<LONG>(ReadSetting(key, "PagerMaxRetries", 2));
    const LONG maxMsg = static_cast<LONG>(ReadSetting(key, "PagerMaxMsg", 80));
    // A registry DWORD above the LONG range turns negative in the cast and gets the default here,
    // as zero does.
    m_MaxMsg = maxMsg > 0 ? maxMsg : 80;
    m_ComFlags = ReadSetting(key, "PagerComFlg", 24);
    m_NttMode = static_cast<LONG>(ReadSetting(key, "PagerNTTmode", 0));
    if (key)
        RegCloseKey(key);
}

CPagerService::~CPagerService()
{
    Stop();
    if (m_stop)
        CloseHandle(m_stop);
}

void CPagerService::Start()
{
    if (m_pager.joinable())
        return;
    // Must come before the threads are made: with the event still set from an earlier Stop they
    // would end at once.
    ResetEvent(m_stop);
    m_pager = std::thread([this] { PagerThread(); });
    m_retry = std::thread([this] { RetryThread(); });
}

void CPagerService::Stop()
{
    // Set before the null items go in, so that a thread woken by one finds Stopped() true and
    // returns. The nulls are needed because a thread waiting on its queue does not watch the
    // event.
    SetEvent(m_stop);
    m_queue.Put(nullptr);
    m_retries.Put(nullptr);
    if (m_pager.joinable())
        m_pager.join();
    if (m_retry.joinable())
        m_retry.join();
    // Only after the joins, as the pager thread uses the port without a lock.
    if (m_port.IsOpen())
        m_port.Close();
    // The queues hold owning pointers, so what is left is deleted here. Null items may be among
    // them, and deleting null does nothing.
    while (!m_queue.Empty())
        delete m_queue.Get(0);
    while (!m_retries.Empty())
        delete m_retries.Get(0);
}

void CPagerService::ConfigurePort(const std::string& port, DWORD baud)
{
    std::lock_guard<std::mutex> hold(m_settingsLock);
    m_portName = port;
    m_baud = baud;
}

std::pair<std::string, DWORD> CPagerService::ConfiguredPort() const
{
    std::lock_guard<std::mutex> hold(m_settingsLock);
    return {m_portName, m_baud};
}

bool CPagerService::Stopped() const
{
    return WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0;
}

// An empty result means either silence for the whole time or a stop; a caller that must tell them
// apart asks Stopped().
std::optional<std::string> CPagerService::ReadLine(int seconds)
{
    // In one-second slices, so that a stop ends the wait soon.
    for (int i = 0; i < seconds; ++i) {
        if (Stopped())
            return std::nullopt;
        if (auto line = m_port.NextLine(1))
            return line;
    }
    return std::nullopt;
}

CPagerService::Answer CPagerService::AwaitAnswer(int seconds)
{
    for (;;) {
        // The time starts afresh with each line, so echoes and other chatter prolong the wait.
        const auto line = ReadLine(seconds);
        if (!line)
            return Answer::None;
        if (Has(*line, "OK"))
            return Answer::Ok;
        if (Has(*line, "ERROR"))
            return Answer::Error;
    }
}

bool CPagerService::DefaultModemSetup()
{
    m_port.Write(kDefaultSetup);
    switch (AwaitAnswer(30)) {
    case Answer::Ok: return true;
    case Answer::Error: Log(">> Error: Modem rejected default modem initialization"); return false;
    case Answer::None: break;
    }
    Log(">> Error: No response from modem");
    return false;
}

// On false, `queued` tells the caller whether the retry queue now owns the request. A stop while
// waiting for the port leaves it false, and the caller deletes the request.
bool CPagerService::OpenPort(CPageRequest* request, bool& queued)
{
    {
        // Keeps the name and speed of one ConfigurePort call together.
        std::lock_guard<std::mutex> hold(m_settingsLock);
        m_port.SetPortParameters(m_portName, m_baud, 7, EVENPARITY, ONESTOPBIT);
    }
    DWORD error = m_port.OpenWithFlowControl(m_ComFlags);
    // Access denied usually means that another program holds the port, so this is tried again
    // every 5 seconds, for up to 200 seconds, while a stop ends the wait at once. Other errors go
    // straight to the retry below.
    for (int attempt = 0; error == ERROR_ACCESS_DENIED && attempt < 40; ++attempt) {
        if (WaitForSingleObject(m_stop, 5000) == WAIT_OBJECT_0)
            return false;
        error = m_port.OpenWithFlowControl(m_ComFlags);
    }
    if (error == 0) {
        if (!DefaultModemSetup()) {
            m_port.Close();
            queued = ScheduleRetry(request, 10); // a modem that did not answer: as after a silent one
        }
    } else {
        Log(">> Error - Can't open COM port to send page to " + request->m_ProfileName);
        queued = ScheduleRetry(request, 120);
    }
    if (!m_port.IsOpen()) {
        ReportServiceEvent("Page send failure - Can't open COM port or modem init failed");
        return false;
    }
    return true;
}

void CPagerService::PagerThread()
{
    for (;;) {
        // An open port is kept for a minute after the last page, so that pages close together
        // share one opening. The timeout then yields null, which closes the port; with the port
        // closed there is nothing to time, and the wait is endless.
        std::unique_ptr<CPageRequest> request(m_queue.Get(m_port.IsOpen() ? 60000 : INFINITE));
        if (!request) {
            if (m_port.IsOpen())
                m_port.Close();
            if (Stopped())
                return;
            continue;
        }
        if (Stopped())
            return;
        if (!m_port.IsOpen()) {
            bool queued = false;
            if (!OpenPort(request.get(), queued)) {
                if (queued)
                    request.release(); // the retry queue has it
                if (Stopped())
                    return;
                continue;
            }
        }
        const bool queued = SendPage(request.get());
        // Set when the modem stayed silent. Closing the port makes the next page go through
        // OpenPort and its default setup again.
        if (m_reset) {
            Log(">> Closing COM port to reset the modem");
            m_port.Close();
            m_reset = false;
        }
        if (queued)
            request.release();
    }
}

// With m_MaxRetries at 2, the first and second failures are queued and the third returns false,
// leaving the request with the caller. After true the caller must no longer delete it.
bool CPagerService::ScheduleRetry(CPageRequest* request, long delaySeconds)
{
    if (++request->m_RetryCount > m_MaxRetries) {
        Log(">> Error : Too many retries for page to " + request->m_ProfileName);
        request->m_RetryCount = 0;
        return false;
    }
    Log(">> Queue page retry request " + std::to_string(request->m_RetryCount));
    long when = LocalSecondsOfDay() + delaySeconds;
    // Past midnight the time wraps: 86350 plus 120 becomes 70, which RetryWait understands.
    if (when >= 86400)
        when -= 86400;
    // Set before Put, since the retry thread may read it as soon as the request is on the queue.
    request->m_RetryTime = when;
    m_retries.Put(request);
    return true;
}

void CPagerService::RetryThread()
{
    for (;;) {
        // Peek rather than Get: during the wait the request stays on the queue, where Stop finds
        // and deletes it if the service ends first.
        CPageRequest* head = m_retries.Peek(INFINITE);
        if (!head) {
            if (Stopped())
                return;
            delete m_retries.Get(0); // a null item from a stop that has not come yet
            continue;
        }
        for (;;) {
            const long d = RetryWait(head->m_RetryTime, LocalSecondsOfDay());
            // Zero or less means due or overdue, and the request moves on without waiting.
            if (d > 0 && WaitForSingleObject(m_stop, static_cast<DWORD>(d) * 1000u) == WAIT_OBJECT_0)
                return;
            if (Stopped())
                return;
            m_queue.Put(m_retries.Get(0));
            // Null, whether from the timeout or from Stop's item, leads back to the outer loop,
            // which checks for a stop.
            head = m_retries.Peek(10000);
            if (!head)
                break;
        }
    }
}

// False covers a page sent as well as one given up: either way the request is finished and the
// caller deletes it.
bool CPagerService::SendPage(CPageRequest* request)
{
    std::string line = std::string(">> Sending ") + (request->m_Alphanumeric ? "Alphanumeric" : "Numeric") +
                       " Page to " + request->m_ProfileName;
    if (request->m_RetryCount != 0)
        line += " (Retry " + std::to_string(request->m_RetryCount) + ")";
    Log(line);
    return request->m_Alphanumeric ? SendAlphanumeric(request) : SendNumeric(request);
}

bool CPagerService::SendNumeric(CPageRequest* request)
{
    const std::string dial = DialCharacters(request->m_DialString);
    const std::string pin = DialCharacters(request->m_PagerId);
    std::string dialSuffix = ",,,,";
    std::string pinSuffix = ",,";
    // A dial string with its own pauses is taken to be timed already, so none are added. Otherwise
    // "5551234" goes out as "ATDT5551234,,,,;".
    if (Has(dial, ",,"))
        dialSuffix = pinSuffix = "";
    Log(">> Dialing pager " + dial);
    // The semicolon returns the modem to command mode with the call still up, so the later ATDT
    // commands send their digits as tones into the same call.
    m_port.Write("ATDT" + dial + dialSuffix + ";\r");
    for (;;) {
        const auto reply = ReadLine(60);
        // A minute without a reply is treated like OK, and the digits are sent.
        if (!reply || Has(*reply, "OK"))
            break;
        if (Has(*reply, "NO CARRIER")) {
            Log(">> Error: Pager service phone did not answer");
            return false;
        }
        if (Has(*reply, "BUSY")) {
            Log(">> Error: Pager service number busy");
            return ScheduleRetry(request, 120);
        }
        if (Has(*reply, "NO DIAL")) {
            Log(">> Error: No dial tone on modem phone line");
            return ScheduleRetry(request, 120);
        }
        if (Has(*reply, "ERROR")) {
            Log(">> Error: Modem rejected the dial string");
            return false;
        }
    }
    // Returns the first of `ends` found in a line, or an empty string after silence or a stop.
    auto until = [this](std::initializer_list<const char*> ends, int seconds) -> std::string {
        for (;;) {
            const auto reply = ReadLine(seconds);
            if (!reply)
                return std::string();
            for (const char* e : ends)
                if (Has(*reply, e))
                    return e;
        }
    };
    // X0 stops the modem from waiting for a dial tone, which would not come in the middle of a
    // call. The ATX4H0 at the end restores X4 and hangs up.
    m_port.Write("ATX0\r");
    until({"OK", "ERROR"}, 30);
    if (!pin.empty()) {
        Log(">> Sending pager PIN");
        // A PIN without '#' gets one to close it, then a pause: "1234" goes out as "ATDT1234#,,;".
        if (!Has(pin, "#"))
            pinSuffix = "#,,";
        m_port.Write("ATDT" + pin + pinSuffix + ";\r");
        if (until({"OK", "ERROR"}, 30) == "ERROR")
            Log(">> Error: Modem rejected the PIN string");
    }
    Log(">> Sending event code");
    char code[96];
    // Host 7, subsystem 12 and page code 5 make "0070125#"; the fixed widths let the reader split
    // the digits. NTT mode ends with "##".
    std::snprintf(code, sizeof code, m_NttMode ? "ATDT%03ld%03ld%ld##;\r" : "ATDT%03ld%03ld%ld#;\r",
                  static_cast<long>(request->m_HostNumber), static_cast<long>(request->m_SubsystemNumber),
                  static_cast<long>(request->m_PageCode));
    m_port.Write(code);
    until({"OK"}, 30);
    Log(">> Hang up modem");
    m_port.Write("ATX4H0\r");
    until({"OK", "ERROR"}, 30);
    // A two-second pause that a stop cuts short.
    WaitForSingleObject(m_stop, 2000);
    return false;
}

// `noResponse` separates a silent modem from one that rejected the settings. SendAlphanumeric
// gives up the attempt only for silence; after a rejection it dials all the same.
bool CPagerService::InitialiseModem(bool& noResponse)
{
    noResponse = false;
    HKEY key = nullptr;
    std::string init;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavimor\\Helmdeck\\EVW", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char value[65] = {};
        // One byte is held back so that the text ends in a zero even if the stored string has
        // none. A value longer than 64 bytes fails to read, and the generic settings are used.
        DWORD size = sizeof value - 1, type = 0;
        if (RegQueryValueExA(key, "ModemInit", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ)
            init = PrintableText(std::string(value, strnlen(value, sizeof value)));
        RegCloseKey(key);
    }
    if (!init.empty()) {
        m_port.Write(init + "\r");
        switch (AwaitAnswer(30)) {
        case Answer::Ok: Log(">> Initialize modem with user settings "); return true;
        case Answer::Error: Log(">> Modem rejected user settings "); return false;
        case Answer::None: break;
        }
        Log(">> Error: No response from modem");
        noResponse = true;
        return false;
    }
    // Tried in order until one is accepted. A rejection moves on to the next, while silence ends
    // the search, as the others would each wait 30 seconds too.
    for (std::size_t i = 0; i < std::size(kGenericSettings); ++i) {
        m_port.Write(kGenericSettings[i]);
        const Answer answer = AwaitAnswer(30);
        if (answer == Answer::Ok) {
            Log(">> Initialize modem with generic settings " + std::to_string(i));
            return true;
        }
        if (answer == Answer::None) {
            Log(">> Error: No response from modem");
            noResponse = true;
            return false;
        }
        Log(">> Modem rejected generic settings " + std::to_string(i));
    }
    return false;
}

// Sends the default setup again because InitialiseModem changed the settings, and the next page
// may use the port without reopening it.
void CPagerService::ResetAndSetup()
{
    m_port.ResetModem();
    DefaultModemSetup();
}

bool CPagerService::SendAlphanumeric(CPageRequest* request)
{
    // Read once, since ReadSettings may change it meanwhile and the split and the log line must
    // agree.
    const LONG maxMsg = m_MaxMsg;
    const std::vector<std::string> pages = SplitPages(request->m_Message, maxMsg);
    if (pages.size() > 1)
        Log(">> Alpha message split into " + std::to_string(pages.size()) + " " + std::to_string(maxMsg) +
            " character pages.");
    bool noResponse = false;
    InitialiseModem(noResponse);
    if (noResponse) {
        m_reset = true;
        return ScheduleRetry(request, 10);
    }
    // Written by the exchange below through its reference capture: a false result with `queued`
    // true means the page will be tried again.
    bool queued = false;
    // Dial and wait for the carrier.
    m_port.Write("ATDT" + DialCharacters(request->m_DialString) + "\r");
    for (;;) {
        const auto reply = ReadLine(60);
        if (!reply)
            return false;
        const std::string line = Upper(*reply);
        if (Has(line, "CONNECT")) {
            Log(">> Connected to pager service modem");
            break;
        }
        if (Has(line, "NO CARRIER")) {
            Log(">> Error: Timeout waiting for carrier from pager service modem. Modem may not have answered");
            return ScheduleRetry(request, 120);
        }
        if (Has(line, "BUSY")) {
            Log(">> Error: Pager service number busy");
            return ScheduleRetry(request, 120);
        }
        if (Has(line, "NO DIAL")) {
            Log(">> Error: No dial tone on local modem phone line");
            return ScheduleRetry(request, 120);
        }
        if (Has(line, "ERROR")) {
            Log(">> Error: Modem rejected the dial string");
            return false;
        }
    }
    auto exchange = [&]() -> bool {
        // Wake the service until it asks for the id.
        bool woken = false;
        // Up to ten carriage returns, each followed by listening until 2 seconds pass without a
        // line: about 20 seconds on a quiet line.
        for (int sent = 0; sent < 10 && !woken && !Stopped(); ++sent) {
            m_port.Write("\r");
            for (;;) {
                const auto reply = ReadLine(2);
                if (!reply)
                    break;
                if (Has(Upper(*reply), "ID=")) {
                    woken = true;
                    break;
                }
            }
        }
        if (!woken) {
            Log(">> Error: Timeout waiting for the pager service to start the TAP protocol");
            return false;
        }
        m_port.Write(std::string(1, ESC) + "PG1\r");
        for (;;) {
            const auto reply = ReadLine(30);
            if (!reply)
                return false;
            if (Has(*reply, std::string(1, NAK))) {
                Log(">> Error: TAP login failure or parity error");
                queued = ScheduleRetry(request, 120);
                return false;
            }
            if (Has(*reply, std::string{ESC, EOT})) {
                Log(">> Error: TAP login rejected by pager service");
                return false;
            }
            if (Has(Upper(*reply), "[P")) {
                Log(">> TAP login OK");
                break;
            }
        }
        // Each block must be acknowledged before the next is sent. The request does not record
        // which were accepted, so a retry sends the message from its first page.
        for (const std::string& page : pages) {
            m_port.Write(TapBlock(request->m_PagerId, page));
            for (;;) {
                const auto reply = ReadLine(30);
                if (!reply)
                    return false;
                if (Has(*reply, std::string(1, NAK))) {
                    Log(">> Error: TAP message block checksum error");
                    // A bad checksum is not answered by resending the block; the call ends and the
                    // whole page is queued for 120 seconds later.
                    queued = ScheduleRetry(request, 120);
                    return false;
                }
                if (Has(*reply, std::string{ESC, EOT})) {
                    Log(">> Error: TAP message block rejected by pager service");
                    return false;
                }
                if (Has(*reply, std::string(1, RS))) {
                    Log(">> Error: TAP message block rejected by pager service. Check pager ID");
                    return false;
                }
                if (Has(*reply, std::string(1, ACK))) {
                    Log(">> TAP message block OK");
                    break;
                }
            }
        }
        m_port.Write(std::string(1, EOT) + "\r");
        for (;;) {
            const auto reply = ReadLine(30);
            if (!reply)
                return false;
            if (Has(*reply, std::string(1, RS))) {
                Log(">> Error: Pager message rejected by pager service. Check pager ID");
                return false;
            }
            // ESC EOT meant rejection in the earlier steps; after our own EOT it is the normal end
            // of the session, and the only reply that counts as success.
            if (Has(*reply, std::string{ESC, EOT})) {
                Log(">> Pager message OK - pager service disconnecting");
                return true;
            }
        }
    };
    if (exchange()) {
        Log(">> Hang up modem");
        m_port.Write("+++ATH\r");
    } else {
        Log(">> Hang up modem");
    }
    // Skipped on a stop, when ReadLine returns at once and no answer to the setup could be read.
    if (!Stopped())
        ResetAndSetup();
    return queued;
}
