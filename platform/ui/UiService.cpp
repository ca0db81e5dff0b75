/*
 * Sends the program's message boxes, file and print dialogs, beeps and help calls to one UiService
 * shared by the process. The service is chosen on first use, either Qt's real dialogs or a
 * recorder that writes to a file, and SetUiService can swap it at run time. The Qt service shows
 * dialogs on the GUI thread inside a ModalLoop, and answers at once where there is no screen. The
 * recorders show nothing: they take prepared answers in order, from queues or from a file, and
 * note the calls made.
 */
#include "platform/ui/UiService.h"

#include "platform/ui/UiInternal.h"

#include <QApplication>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace hd::ui {

HDC MakeQtPrinterDC(std::unique_ptr<QPrinter> printer);

namespace {

// The buttons in the order they are shown. The order carries meaning: the default-button bits of
// the type index into this list, and Cancel stands last wherever it occurs. The list is never
// empty, since unknown types get a lone OK, so callers may use front() and back() freely.
std::vector<int> ButtonsOf(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}

// One line on standard error: line breaks of the text become single blanks.
void SayOnStandardError(const std::string& caption, const std::string& text)
{
    std::string line = caption + ": ";
    bool lastBlank = false;
    for (char c : text) {
        // A run of breaks gives one blank, so "a\r\nb" becomes "a b". The flag follows breaks
        // alone, so blanks that belong to the text are kept.
        const bool brk = c == '\r' || c == '\n';
        if (brk && lastBlank)
            continue;
        line += brk ? ' ' : c;
        lastBlank = brk;
    }
    // Also removes the blank after the colon when the text is empty.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// What a box answers when it is ended from outside: Cancel where it has one,
// else No, else Abort, else its only button.
int CancelAnswer(UINT type)
{
    const std::vector<int> ids = ButtonsOf(type);
    // Tried in order of preference: MB_RETRYCANCEL gives IDCANCEL, MB_YESNO gives IDNO,
    // MB_ABORTRETRYIGNORE gives IDABORT, and a plain OK box falls through to IDOK.
    for (int id : {IDCANCEL, IDNO, IDABORT})
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            return id;
    return ids.front();
}

void SayAnsweredCancel(const std::string& caption, const char* what)
{
    SayOnStandardError(caption, std::string(what) + " answered Cancel (no screen to show it on)");
}

// The three dialog methods pass the same gates in the same order: no screen, wrong thread, owner
// closing. Only then is the owner looked up and a Qt dialog built. Keep that order when adding
// another, because the thread hop needs an application object, which the first gate has checked.
class QtUiService : public UiService {
public:
    int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override
    {
        if (NoScreen()) {
            SayOnStandardError(caption, text);
            return RecordingUiService::DefaultAnswer(type);
        }
        if (!OnGuiThread()) {
            int answer = 0;
            // The call repeats itself on the GUI thread, where this check passes. The lambda
            // writes to a local by reference, so this depends on RunOnGuiThread returning only
            // after the lambda has run.
            RunOnGuiThread([&] { answer = MessageBox(owner, text, caption, type); });
            return answer;
        }
        // A box closed from outside (its window closing) answers as its Cancel would.
        const int cancelAnswer = CancelAnswer(type);
        if (detail::ModalLoopRefused(nullptr, owner))
            return cancelAnswer;
        CWnd* ownerWnd = CWnd::FromHandle(owner);
        QMessageBox box(ownerWnd ? ownerWnd->Widget() : nullptr);
        box.setWindowTitle(QString::fromLatin1(caption.c_str()));
        box.setText(QString::fromLatin1(text.c_str()));
        switch (type & MB_ICONMASK) {
        case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
        }
        static const std::map<int, std::pair<const char*, QMessageBox::ButtonRole>> names = {
            {IDOK, {"OK", QMessageBox::AcceptRole}},          {IDCANCEL, {"Cancel", QMessageBox::RejectRole}},
            {IDABORT, {"&Abort", QMessageBox::RejectRole}},   {IDRETRY, {"&Retry", QMessageBox::AcceptRole}},
            {IDIGNORE, {"&Ignore", QMessageBox::AcceptRole}}, {IDYES, {"&Yes", QMessageBox::YesRole}},
            {IDNO, {"&No", QMessageBox::NoRole}}};
        const std::vector<int> ids = ButtonsOf(type);
        // Maps the buttons back to their ids, since clickedButton() returns a pointer to the
        // button.
        std::map<QAbstractButton*, int> answers;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto& [label, role] = names.at(ids[i]);
            QPushButton* b = box.addButton(QString::fromLatin1(label), role);
            answers[b] = ids[i];
            // MB_DEFBUTTON2 is 0x100, which shifts down to index 1: the No of an MB_YESNO box. An
            // index past the last button matches nothing here and leaves the choice to Qt.
            if (i == ((type & MB_DEFMASK) >> 8))
                box.setDefaultButton(b);
            // Escape and closing the box count as this button: Cancel where there is one, or the
            // sole button of an OK box.
            if (ids[i] == IDCANCEL || (ids.size() == 1))
                box.setEscapeButton(b);
        }
        bool cancelled = false;
        {
            // The loop entry lives in its own block so that it is gone before the answer is worked
            // out, and the box is declared earlier so that it outlives the entry. Ending the box
            // with done(0) clicks no button, so the flag is what tells an outside close from a
            // press.
            detail::ModalLoop loop(&box, owner, [&box, &cancelled] {
                cancelled = true;
                box.done(0);
            });
            box.exec();
        }
        if (cancelled)
            return cancelAnswer;
        auto it = answers.find(box.clickedButton());
        // When no known button was clicked, Cancel is the answer if the box has it, otherwise the
        // first button's id.
        return it != answers.end() ? it->second : (ids.back() == IDCANCEL ? IDCANCEL : ids.front());
    }

    void Beep(UINT) override
    {
        // Beeping needs the application object; without one the call does nothing.
        if (QCoreApplication::instance())
            QApplication::beep();
    }

    BOOL Help(HWND, const std::string&, UINT, ULONG_PTR) override
    {
        return FALSE; // no help viewer is installed with the system
    }

    std::string FileDialog(HWND owner, bool open, const std::string& defaultExt, const std::string& fileName,
                           DWORD flags, const std::string& filter) override
    {
        if (NoScreen()) {
            SayAnsweredCancel(open ? "Open" : "Save As", "file dialog");
            return {};
        }
        if (!OnGuiThread()) {
            std::string answer;
            RunOnGuiThread([&] { answer = FileDialog(owner, open, defaultExt, fileName, flags, filter); });
            return answer;
        }
        if (detail::ModalLoopRefused(nullptr, owner))
            return {};
        CWnd* ownerWnd = CWnd::FromHandle(owner);
        QFileDialog dialog(ownerWnd ? ownerWnd->Widget() : nullptr);
        dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        // AnyFile lets the user type a name that does not exist yet. The must-exist flag therefore
        // counts for opening alone, and a save dialog ignores it.
        dialog.setFileMode(open && (flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        // Qt asks before overwriting unless told not to, while here the question has to be
        // requested by flag, so the option is the flag turned round.
        if (!(flags & OFN_OVERWRITEPROMPT))
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (!defaultExt.empty())
            dialog.setDefaultSuffix(QString::fromLatin1(defaultExt.c_str()));
        if (!fileName.empty())
            dialog.selectFile(QString::fromLatin1(fileName.c_str()));
        const QStringList filters = QtFilters(filter);
        if (!filters.isEmpty())
            dialog.setNameFilters(filters);
        int result = QDialog::Rejected;
        {
            detail::ModalLoop loop(&dialog, owner, [&dialog] { dialog.reject(); });
            result = dialog.exec();
        }
        // An empty string is how callers learn of Cancel, so a dialog accepted without a file is
        // reported the same way.
        if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().front().toStdString();
    }

    HDC PrintDialog(HWND owner, DWORD flags) override
    {
        if (NoScreen()) {
            SayAnsweredCancel("Print", "print dialog");
            return nullptr;
        }
        if (!OnGuiThread()) {
            HDC answer = nullptr;
            RunOnGuiThread([&] { answer = PrintDialog(owner, flags); });
            return answer;
        }
        if (detail::ModalLoopRefused(nullptr, owner))
            return nullptr;
        CWnd* ownerWnd = CWnd::FromHandle(owner);
        // The dialog stores the user's choices in this printer through a raw pointer, so the
        // printer is made first. On acceptance its ownership moves into the DC; on Cancel it is
        // freed here.
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        QPrintDialog dialog(printer.get(), ownerWnd ? ownerWnd->Widget() : nullptr);
        int result = QDialog::Rejected;
        {
            detail::ModalLoop loop(&dialog, owner, [&dialog] { dialog.reject(); });
            result = dialog.exec();
        }
        if (result != QDialog::Accepted)
            return nullptr;
        return MakeQtPrinterDC(std::move(printer));
    }

    // Shows nothing itself. It tells the caller whether a dialog may run: FALSE means it counts as
    // cancelled, which is noted on standard error because there is no screen.
    BOOL BeginModal(HWND, const std::string& caption) override
    {
        if (!NoScreen())
            return TRUE;
        SayAnsweredCancel(caption, "dialog");
        return FALSE;
    }

private:
    // "All Files (*.*)|*.*||" -> {"All Files (*)"}
    static QStringList QtFilters(const std::string& filter)
    {
        // The filter holds pairs of label and patterns. "Text (*.txt;*.log)|*.txt;*.log||" splits
        // into the label, the patterns and two empty parts, and comes out as "Text (*.txt *.log)".
        // The empty label ends the list, and an empty filter yields no entries.
        QStringList parts = QString::fromLatin1(filter.c_str()).split('|');
        QStringList out;
        for (int i = 0; i + 1 < parts.size(); i += 2) {
            if (parts[i].isEmpty())
                break;
            QString patterns = parts[i + 1];
            patterns.replace(';', ' ');
            // To Qt "*.*" would match only names with a dot in them, while "*" takes every file.
            patterns.replace("*.*", "*");
            QString label = parts[i];
            const int open = label.indexOf('(');
            // Qt reads the patterns from the brackets, so the label's own bracketed part is cut
            // before the converted patterns are added.
            if (open >= 0)
                label = label.left(open).trimmed();
            out << label + " (" + patterns + ")";
        }
        return out;
    }
};

struct ServiceSlot {
    std::mutex mutex;
    std::shared_ptr<UiService> service;
};

// Built on the first call, so it can be used from other static initialisers whatever their order.
ServiceSlot& Slot()
{
    static ServiceSlot slot;
    return slot;
}

// Returns a shared pointer rather than a reference, so a service stays alive through a call even
// if SetUiService replaces it meanwhile. The lock covers just the lookup: a message box runs
// events for a long time, and these may ask for the service again.
std::shared_ptr<UiService> Current()
{
    ServiceSlot& s = Slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.service) {
        // Read whenever the slot is empty, so also after SetUiService was given null. A variable
        // that is set but empty counts as not set.
        const char* record = std::getenv("HELMDECK_UI_RECORD");
        if (record && *record)
            s.service = std::make_shared<FileRecordingUiService>(record);
        else
            s.service = std::make_shared<QtUiService>();
    }
    return s.service;
}

} // namespace

std::shared_ptr<UiService> GetUiService() { return Current(); }

bool NoScreen()
{
    if (!QCoreApplication::instance())
        return true;
    // These Qt platforms run normally but display nothing, so a dialog would wait for a press that
    // no user can make.
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// Hands back the former service so that the caller can restore it. That is null when none had been
// chosen yet, and passing null empties the slot, which makes the next call choose afresh.
std::shared_ptr<UiService> SetUiService(std::shared_ptr<UiService> service)
{
    ServiceSlot& s = Slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<UiService> old = std::move(s.service);
    s.service = std::move(service);
    return old;
}

int RecordingUiService::DefaultAnswer(UINT type)
{
    const std::vector<int> ids = ButtonsOf(type);
    // MB_DEFBUTTON3 is 0x200 and gives index 2: IDCANCEL for MB_YESNOCANCEL. In an MB_OKCANCEL box
    // index 2 is past the end, so the first button, IDOK, is taken.
    const std::size_t def = (type & MB_DEFMASK) >> 8;
    return ids[def < ids.size() ? def : 0];
}

// Answers are used up in the order they were queued, one for each message box; once the queue is
// empty, boxes get their default answer.
void RecordingUiService::Answer(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back(id);
}

// A copy taken under the lock, so a test can examine it while other threads go on adding calls.
std::vector<RecordingUiService::Call> RecordingUiService::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<RecordingUiService::Call> RecordingUiService::Boxes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Call> boxes;
    for (const Call& c : m_calls) {
        if (c.kind == Call::Box)
            boxes.push_back(c);
    }
    return boxes;
}

void RecordingUiService::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_script.clear();
    m_files.clear();
    m_prints.clear();
}

int RecordingUiService::MessageBox(HWND, const std::string& text, const std::string& caption, UINT type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call;
    call.kind = Call::Box;
    call.text = text;
    call.caption = caption;
    call.type = type;
    // A queued id is returned as it stands, without checking that the box has such a button.
    if (!m_script.empty()) {
        call.answer = m_script.front();
        m_script.pop_front();
    } else {
        call.answer = DefaultAnswer(type);
    }
    m_calls.push_back(call);
    return call.answer;
}

// An empty path makes the file dialog answer Cancel, as does an empty queue.
void RecordingUiService::AnswerFile(std::string path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.push_back(std::move(path));
}

void RecordingUiService::AnswerPrint(bool confirm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    PrintAnswer answer;
    answer.confirm = confirm;
    m_prints.push_back(answer);
}

// A confirmed print whose recording DC is given this fault before the caller receives it.
void RecordingUiService::AnswerPrint(const PrinterFault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    PrintAnswer answer;
    answer.confirm = true;
    answer.fault = fault;
    m_prints.push_back(answer);
}

void RecordingUiService::AnswerPrintToPdf(std::string path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    PrintAnswer answer;
    answer.confirm = true;
    answer.pdfPath = std::move(path);
    m_prints.push_back(answer);
}

// Holds the recordings of confirmed prints, in the order their DCs were handed out. Cancelled
// prints and those sent to a PDF add nothing.
std::vector<std::shared_ptr<const PrintRecording>> RecordingUiService::PrintJobs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs;
}

std::string RecordingUiService::FileDialog(HWND, bool open, const std::string& defaultExt,
                                           const std::string& fileName, DWORD flags, const std::string& filter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call;
    call.kind = Call::File;
    call.text = filter;
    // The name and extension share one field: "report" with "txt" is recorded as "report|txt", and
    // without an extension the name stands alone.
    call.caption = fileName + (defaultExt.empty() ? "" : "|" + defaultExt);
    call.type = flags;
    call.data = open ? 1 : 0;
    std::string answer;
    if (!m_files.empty()) {
        answer = m_files.front();
        m_files.pop_front();
    }
    call.answer = answer.empty() ? IDCANCEL : IDOK;
    m_calls.push_back(call);
    return answer;
}

HDC RecordingUiService::PrintDialog(HWND, DWORD flags)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call;
    call.kind = Call::Print;
    call.type = flags;
    PrintAnswer answer;
    if (!m_prints.empty()) {
        answer = m_prints.front();
        m_prints.pop_front();
    }
    call.answer = answer.confirm ? IDOK : IDCANCEL;
    if (!answer.pdfPath.empty())
        call.text = answer.pdfPath;
    // Noted before the DC is made, so cancelled and PDF prints appear among the calls too.
    m_calls.push_back(call);
    if (!answer.confirm)
        return nullptr;
    if (!answer.pdfPath.empty())
        return MakePdfPrinterDC(answer.pdfPath);
    HDC dc = MakeRecordingPrinterDC();
    SetPrinterFault(dc, answer.fault);
    m_jobs.push_back(SharePrintRecording(dc));
    return dc;
}

// Lets every dialog run, unlike the file recorder, which refuses unless its answers say "run".
BOOL RecordingUiService::BeginModal(HWND, const std::string& caption)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call;
    call.kind = Call::Dialog;
    call.caption = caption;
    m_calls.push_back(call);
    return TRUE;
}

void RecordingUiService::Beep(UINT type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call;
    call.kind = Call::Beep;
    call.type = type;
    m_calls.push_back(call);
}

BOOL RecordingUiService::Help(HWND, const std::string& helpFile, UINT command, ULONG_PTR data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call;
    call.kind = Call::Help;
    call.text = helpFile;
    call.type = command;
    call.data = data;
    m_calls.push_back(call);
    return TRUE;
}

namespace {

// Keeps a record to one line with tabs as separators, whatever the text contains. The backslash is
// doubled so that a backslash followed by n in the text can be told from an escaped line break.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

FileRecordingUiService::FileRecordingUiService(std::string path) : m_path(std::move(path)) {}

// Takes the next line of the answers file beside the record. The file is read from the top each
// time: with m_answered at 2 the loop reads three lines and keeps the third. A missing file or
// line gives an empty string. Callers hold m_mutex, which guards the counter.
std::string FileRecordingUiService::NextAnswer()
{
    std::ifstream in(m_path + ".answers");
    std::string line;
    for (std::size_t i = 0; i <= m_answered; ++i) {
        if (!std::getline(in, line)) {
            line.clear();
            break;
        }
    }
    // Counts even when no line was found, so the nth question always belongs to line n. Message
    // boxes, file dialogs, print dialogs and modal dialogs each use a line; beeps and help calls
    // do not.
    ++m_answered;
    // Accepts answer files with CR LF line ends.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Writes one record with its fields parted by tabs. The file is opened and closed for each record,
// so earlier ones survive if the program ends abruptly. When it cannot be opened the record is
// dropped and the program goes on. Callers hold m_mutex, which keeps the records in call order.
void FileRecordingUiService::Append(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += '\t';
        line += Escaped(fields[i]);
    }
    line += '\n';
    if (FILE* f = std::fopen(m_path.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

int FileRecordingUiService::MessageBox(HWND, const std::string& text, const std::string& caption, UINT type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string given = NextAnswer();
    int answer = RecordingUiService::DefaultAnswer(type);
    // "-" fills a line while keeping the default answer. Otherwise the line is the button's
    // number, such as 6 for IDYES.
    if (!given.empty() && given != "-")
        answer = std::atoi(given.c_str());
    Append({"box", std::to_string(type), caption, text, std::to_string(answer)});
    return answer;
}

void FileRecordingUiService::Beep(UINT type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Append({"beep", std::to_string(type)});
}

BOOL FileRecordingUiService::Help(HWND, const std::string& helpFile, UINT command, ULONG_PTR data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Append({"help", std::to_string(command), std::to_string(data), helpFile});
    return TRUE;
}

std::string FileRecordingUiService::FileDialog(HWND, bool open, const std::string& defaultExt,
                                               const std::string& fileName, DWORD flags, const std::string& filter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string answer = NextAnswer();
    // "-" means Cancel, the same as an empty or missing line.
    if (answer == "-")
        answer.clear();
    Append({"file", open ? "1" : "0", std::to_string(flags), fileName, defaultExt, filter, answer});
    return answer;
}

HDC FileRecordingUiService::PrintDialog(HWND, DWORD flags)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a line that is exactly "1" confirms; anything else, a missing line included, cancels
    // and returns a null DC.
    const bool confirm = NextAnswer() == "1";
    Append({"print", std::to_string(flags), confirm ? "1" : "0"});
    return confirm ? MakeRecordingPrinterDC() : nullptr;
}

BOOL FileRecordingUiService::BeginModal(HWND, const std::string& caption)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nobody drives a dialog of a program under test unless told to.
    const bool run = NextAnswer() == "run";
    Append({"dialog", caption, run ? "1" : "0"});
    return run ? TRUE : FALSE;
}

// Installs a fresh recorder for the life of the object and keeps the service it displaced. Nested
// scopes must end in reverse order, or an inner recorder would be put back after its scope is
// over.
ScopedRecordingUi::ScopedRecordingUi() : m_recorder(std::make_shared<RecordingUiService>())
{
    m_previous = SetUiService(m_recorder);
}

// The saved service may be null if none was in use before; the next call then chooses one afresh.
ScopedRecordingUi::~ScopedRecordingUi() { SetUiService(m_previous); }

} // namespace hd::ui

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    auto service = hd::ui::Current();
    // Null pointers are replaced here because a std::string cannot be made from null. A missing
    // caption reads "Error".
    return service->MessageBox(owner, text ? text : "", caption ? caption : "Error", type);
}

BOOL MessageBeep(UINT type)
{
    hd::ui::Current()->Beep(type);
    return TRUE;
}

// The result depends on the service: the Qt one answers FALSE because it has no viewer, while the
// recorders note the call and answer TRUE.
BOOL WinHelpA(HWND owner, LPCSTR helpFile, UINT command, ULONG_PTR data)
{
    return hd::ui::Current()->Help(owner, helpFile ? helpFile : "", command, data);
}
