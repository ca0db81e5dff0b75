#pragma once
// The pager service: the pager thread sends one page at a time through the
// modem on the pager's COM port (numeric pages as touch tones, alphanumeric
// ones over TAP), and the retry thread puts failed pages back on the pager
// queue at their retry time. The run loop makes one for its whole life,
// starts it with the worker threads and stops it before them.
//
// Everything sent to the modem is made safe first: page texts and pager ids
// keep printable 7-bit characters only, dial strings and PINs dialling
// characters only, so no text of an event can break a TAP block or slip a
// command to the modem.
#include "eventwarden/EventQueue.h"
#include "platform/win32/WinTypes.h"
#include "qelm/comm/SerialChannel.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// One page to send, as a notification profile asks for it.
class CPageRequest {
public:
    LONG m_PageCode = 0;
    LONG m_SubsystemNumber = 0; // 0 when not known
    LONG m_HostNumber = 0;      // 0 when not known
    LONG m_RetryCount = 0;
    LONG m_RetryTime = 0; // seconds since midnight
    bool m_Alphanumeric = false;
    std::string m_DialString;
    std::string m_PagerId;
    std::string m_Schedule;
    std::string m_Message;
    std::string m_ProfileName;
};

namespace warden {

// The TAP block of one page (at most 255 characters: the text is cut to fit).
std::string TapBlock(const std::string& pagerId, const std::string& text);
// The pages of an alphanumeric message: at most three of `maxMsg` characters.
std::vector<std::string> SplitPages(const std::string& message, LONG maxMsg);
std::string PrintableText(const std::string& text);
std::string DialCharacters(const std::string& text);
// Seconds to wait until a retry time (seconds since midnight), brought into
// half a day either way.
long RetryWait(long retryTime, long now);

} // namespace warden

class CPagerService {
public:
    CPagerService();
    ~CPagerService();
    CPagerService(const CPagerService&) = delete;
    CPagerService& operator=(const CPagerService&) = delete;

    // Starts the pager and retry threads (requests queued before wait for it).
    void Start();
    // Ends both threads; requests still queued are dropped.
    void Stop();

    // Takes the request over.
    void QueuePage(CPageRequest* request) { m_queue.Put(request); }
    CWardenQueue<CPageRequest>& Queue() { return m_queue; }

    // The port for the next open: name, speed (7 data bits, even parity, one stop bit).
    void ConfigurePort(const std::string& port, DWORD baud);
    // The port the next open takes.
    std::pair<std::string, DWORD> ConfiguredPort() const;

    // True when the request went onto the retry queue.
    bool ScheduleRetry(CPageRequest* request, long delaySeconds);
    // Sends one page; true when the request was queued for a retry.
    bool SendPage(CPageRequest* request);

    // Reads the settings below from the registry (at construction, and again
    // on SIGHUP): each takes effect with the next page.
    void ReadSettings();

    std::atomic<LONG> m_MaxRetries{2};
    std::atomic<LONG> m_MaxMsg{80};
    std::atomic<DWORD> m_ComFlags{24};
    std::atomic<LONG> m_NttMode{0};

private:
    void PagerThread();
    void RetryThread();
    bool Stopped() const;
    bool OpenPort(CPageRequest* request, bool& queued);
    enum class Answer { Ok, Error, None };
    // Reads lines until one holds "OK" or "ERROR", or none comes in time.
    Answer AwaitAnswer(int seconds);
    bool DefaultModemSetup();
    std::optional<std::string> ReadLine(int seconds);
    bool InitialiseModem(bool& noResponse);
    bool SendNumeric(CPageRequest* request);
    bool SendAlphanumeric(CPageRequest* request);
    void ResetAndSetup();

    CWardenQueue<CPageRequest> m_queue;
    CWardenQueue<CPageRequest> m_retries;
    qelm::comm::CSerialChannel m_port;
    HANDLE m_stop = nullptr;
    std::thread m_pager;
    std::thread m_retry;
    bool m_reset = false;
    mutable std::mutex m_settingsLock;
    std::string m_portName = "COM2";
    DWORD m_baud = 9600;
};
