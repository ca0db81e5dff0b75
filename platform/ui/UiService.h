#pragma once
// The one way the system talks to the user outside its own windows: message
// boxes, beeps and help. Programs use the Qt service installed by default;
// tests install a RecordingUiService that answers from a script.
#include "platform/ui/AfxDrawing.h"
#include "platform/ui/WinUser.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hd::ui {

class UiService {
public:
    virtual ~UiService() = default;
    // Returns the ID* of the button chosen (IDOK, IDCANCEL, IDYES, IDNO, ...).
    virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) = 0;
    virtual void Beep(UINT type) = 0;
    // Opens a help file at a topic; FALSE when no help can be shown.
    virtual BOOL Help(HWND owner, const std::string& helpFile, UINT command, ULONG_PTR data) = 0;
    // The file chosen in an open (open true) or save-file dialog; empty on cancel.
    virtual std::string FileDialog(HWND owner, bool open, const std::string& defaultExt,
                                   const std::string& fileName, DWORD flags, const std::string& filter) = 0;
    // A printer DC for the printer chosen (the caller deletes it with DeleteDC); null on cancel.
    virtual HDC PrintDialog(HWND owner, DWORD flags) = 0;
    // Asked before a modal dialog or property sheet runs: TRUE lets it run,
    // FALSE answers it IDCANCEL at once.
    virtual BOOL BeginModal(HWND owner, const std::string& caption) = 0;
};

// TRUE when the Qt platform has no screen to show windows on (the offscreen
// and minimal platforms), or when there is no application. There the default
// service shows nothing that would wait for a user: a message box writes its
// caption and text as one line to standard error and answers its default
// button, and modal dialogs, file and print dialogs answer Cancel and say so.
bool NoScreen();

// The service in use (the Qt one unless replaced; a FileRecordingUiService on
// the file named by HELMDECK_UI_RECORD when that is set). Safe from any
// thread; a message box asked for by another thread runs on the
// user-interface thread while the asking thread waits.
std::shared_ptr<UiService> GetUiService();
// Replaces the service; null puts the default back. Returns the previous one.
std::shared_ptr<UiService> SetUiService(std::shared_ptr<UiService> service);

// A test double that records every request and answers message boxes from a
// script (on any platform: it takes precedence over the answers without a
// screen): each box takes the next scripted answer, or, when the script is
// empty, the box's default button (the first, second or third of its type).
class RecordingUiService : public UiService {
public:
    struct Call {
        enum Kind { Box, Beep, Help, File, Print, Dialog } kind = Box;
        std::string text;    // message text, or the help file
        std::string caption; // caption of a box or modal dialog
        UINT type = 0;       // box type, beep type or help command
        ULONG_PTR data = 0;  // help data
        int answer = 0;      // what the box answered
    };

    void Answer(int id);
    // The next file dialog chooses this path ("" cancels); without a scripted
    // path file dialogs are cancelled.
    void AnswerFile(std::string path);
    // The next print dialog is confirmed (a recording printer DC) or cancelled.
    // Without a scripted answer print dialogs are cancelled.
    void AnswerPrint(bool confirm);
    // The next print dialog is confirmed with a recording DC whose calls fail
    // as the fault says.
    void AnswerPrint(const PrinterFault& fault);
    // The next print dialog is confirmed with a printer DC that writes a PDF file.
    void AnswerPrintToPdf(std::string path);
    // What the recording DCs given so far printed, in order (kept after the
    // DCs are deleted).
    std::vector<std::shared_ptr<const PrintRecording>> PrintJobs() const;
    std::vector<Call> Calls() const;
    std::vector<Call> Boxes() const;
    void Clear();

    int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
    void Beep(UINT type) override;
    BOOL Help(HWND owner, const std::string& helpFile, UINT command, ULONG_PTR data) override;
    std::string FileDialog(HWND owner, bool open, const std::string& defaultExt, const std::string& fileName,
                           DWORD flags, const std::string& filter) override;
    HDC PrintDialog(HWND owner, DWORD flags) override;
    // Records the dialog and lets it run: the test drives it.
    BOOL BeginModal(HWND owner, const std::string& caption) override;

    // The default answer of a box of this type.
    static int DefaultAnswer(UINT type);

private:
    mutable std::mutex m_mutex;
    std::deque<int> m_script;
    std::deque<std::string> m_files;
    struct PrintAnswer {
        bool confirm = false;
        std::string pdfPath;
        PrinterFault fault;
    };
    std::deque<PrintAnswer> m_prints;
    std::vector<std::shared_ptr<const PrintRecording>> m_jobs;
    std::vector<Call> m_calls;
};

// The recorder of a whole program, for tests that run it as a process
// (HELMDECK_UI_RECORD=<file>): each request is appended to <file> as one line
// of tab-separated fields (tabs, line ends and backslashes escaped as \t, \n,
// \r and \\), and each request that needs an answer takes the next line of
// <file>.answers, read afresh each time:
//   box     <type> <caption> <text> <answer>         answer: a button id; "-" or none: the default button
//   file    <open 1|0> <flags> <name> <ext> <filter> <path>   answer: the path; "-" or none: cancel
//   print   <flags> <1|0>                            answer: "1" confirms (a recording DC); else cancel
//   dialog  <caption> <1|0>                          answer: "run" lets the dialog run; else cancel
//   beep    <type>
//   help    <command> <data> <file>
class FileRecordingUiService : public UiService {
public:
    explicit FileRecordingUiService(std::string path);

    int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
    void Beep(UINT type) override;
    BOOL Help(HWND owner, const std::string& helpFile, UINT command, ULONG_PTR data) override;
    std::string FileDialog(HWND owner, bool open, const std::string& defaultExt, const std::string& fileName,
                           DWORD flags, const std::string& filter) override;
    HDC PrintDialog(HWND owner, DWORD flags) override;
    BOOL BeginModal(HWND owner, const std::string& caption) override;

private:
    // The next answer line ("" when there is none).
    std::string NextAnswer();
    void Append(const std::vector<std::string>& fields);

    std::mutex m_mutex;
    std::string m_path;
    std::size_t m_answered = 0;
};

// Installs a RecordingUiService for the life of this object.
class ScopedRecordingUi {
public:
    ScopedRecordingUi();
    ~ScopedRecordingUi();
    RecordingUiService& operator*() { return *m_recorder; }
    RecordingUiService* operator->() { return m_recorder.get(); }

private:
    std::shared_ptr<RecordingUiService> m_recorder;
    std::shared_ptr<UiService> m_previous;
};

} // namespace hd::ui
