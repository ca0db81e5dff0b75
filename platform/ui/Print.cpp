// Printer device contexts (PDF through Qt, or recording for tests).
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiService.h"

#include <QFontMetrics>
#include <QPageLayout>
#include <QPrinter>

using namespace hd::ui::detail;

namespace {

// Nine points is also what GetTextMetrics falls back to for a font without a point size.
QFont PrinterFont()
{
    QFont font("DejaVu Sans Mono");
    font.setPointSize(9);
    return font;
}

// Prints through Qt. The QPainter lives from a successful StartDoc until EndDoc or AbortDoc, and
// the DC merely borrows a raw pointer to it, so both ways out clear dc.painter before the painter
// goes. m_painter is declared after m_printer so that it is destroyed first: a painter must not
// outlive the device it paints on.
class QtPrinterBackend : public PrinterBackend {
public:
    explicit QtPrinterBackend(std::unique_ptr<QPrinter> printer) : m_printer(std::move(printer)) {}

    bool StartDoc(const std::string& name, DcImpl& dc) override
    {
        m_printer->setDocName(QString::fromLatin1(name.c_str()));
        m_painter = std::make_unique<QPainter>();
        // begin() also opens the first page, and fails for instance when the output file cannot be
        // written.
        if (!m_painter->begin(m_printer.get())) {
            m_painter.reset();
            return false;
        }
        dc.painter = m_painter.get();
        // A new painter starts with a default font, so a font chosen before StartDoc has to be
        // handed over here.
        dc.painter->setFont(dc.font);
        return true;
    }
    bool NewPage(DcImpl&) override { return m_printer->newPage(); }
    bool EndDoc(DcImpl& dc) override
    {
        dc.painter = nullptr;
        const bool ok = m_painter && m_painter->end();
        m_painter.reset();
        return ok;
    }
    void AbortDoc(DcImpl& dc) override
    {
        dc.painter = nullptr;
        if (m_painter)
            m_painter->end();
        m_painter.reset();
        m_printer->abort();
    }
    int Caps(int index) const override
    {
        // HORZRES and VERTRES give the area inside the margins, the PHYSICAL values the whole
        // sheet, both in pixels at the printer's resolution.
        const int dpi = m_printer->resolution();
        const QRect page = m_printer->pageLayout().paintRectPixels(dpi);
        const QRect full = m_printer->pageLayout().fullRectPixels(dpi);
        switch (index) {
        case HORZRES: return page.width();
        case VERTRES: return page.height();
        case LOGPIXELSX:
        case LOGPIXELSY: return dpi;
        case PHYSICALWIDTH: return full.width();
        case PHYSICALHEIGHT: return full.height();
        default: return 0;
        }
    }

private:
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<QPainter> m_painter;
};

// Keeps the text of each page instead of printing it. The record is held by a shared_ptr so that
// SharePrintRecording can hand it out and a test can still read it after the DC has been deleted.
class RecordingBackend : public PrinterBackend {
public:
    RecordingBackend(int width, int height, int dpi) : m_width(width), m_height(height), m_dpi(dpi) {}
    bool StartDoc(const std::string& name, DcImpl&) override
    {
        // The document count runs on, while name, pages and ended start afresh: the record
        // describes the last document started.
        ++m_record->documents;
        m_record->documentName = name;
        m_record->ended = false;
        m_record->pages.clear();
        return true;
    }
    // Adds no page itself, since CDC::StartPage appends one to the recording for each page, the
    // first included.
    bool NewPage(DcImpl&) override { return true; }
    bool EndDoc(DcImpl&) override
    {
        m_record->ended = true;
        return true;
    }
    // ended stays false, which tells an aborted document from a finished one.
    void AbortDoc(DcImpl&) override {}
    int Caps(int index) const override
    {
        switch (index) {
        case HORZRES:
        case PHYSICALWIDTH: return m_width;
        case VERTRES:
        case PHYSICALHEIGHT: return m_height;
        case LOGPIXELSX:
        case LOGPIXELSY: return m_dpi;
        default: return 0;
        }
    }
    void Text(int x, int y, const std::string& text) override
    {
        // Text drawn before a StartPage still gets a page to land on.
        if (m_record->pages.empty())
            m_record->pages.emplace_back();
        m_record->pages.back().push_back({x, y, text});
    }
    PrintRecording* Recording() override { return m_record.get(); }
    std::shared_ptr<PrintRecording> Shared() { return m_record; }

private:
    int m_width, m_height, m_dpi;
    std::shared_ptr<PrintRecording> m_record = std::make_shared<PrintRecording>();
};

// The handle is the address of the heap-allocated CDC, which stays alive until DeleteDC frees it.
HDC NewPrinterDC(std::unique_ptr<PrinterBackend> backend)
{
    auto* dc = new CDC;
    dc->Impl()->printer = std::move(backend);
    dc->Impl()->font = PrinterFont();
    dc->m_hDC = reinterpret_cast<HDC>(dc);
    return dc->m_hDC;
}

} // namespace

namespace hd::ui {

HDC MakeRecordingPrinterDC(int width, int height, int dpi)
{
    return NewPrinterDC(std::make_unique<RecordingBackend>(std::max(1, width), std::max(1, height), std::max(1, dpi)));
}

// The pointer belongs to the DC's backend and dies with it, unless a share taken through
// SharePrintRecording keeps the record alive.
const PrintRecording* PrintRecordingOf(HDC dc)
{
    CDC* cdc = CDC::FromHandle(dc);
    return cdc && cdc->Impl()->printer ? cdc->Impl()->printer->Recording() : nullptr;
}

std::shared_ptr<const PrintRecording> SharePrintRecording(HDC dc)
{
    CDC* cdc = CDC::FromHandle(dc);
    auto* backend = cdc ? dynamic_cast<RecordingBackend*>(cdc->Impl()->printer.get()) : nullptr;
    return backend ? backend->Shared() : nullptr;
}

void SetPrinterFault(HDC dc, const PrinterFault& fault)
{
    if (CDC* cdc = CDC::FromHandle(dc))
        cdc->Impl()->fault = fault;
}

HDC MakePdfPrinterDC(const std::string& path)
{
    EnsureApplication();
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString(path));
    return NewPrinterDC(std::make_unique<QtPrinterBackend>(std::move(printer)));
}

// A printer DC over a printer chosen in Qt's print dialog.
HDC MakeQtPrinterDC(std::unique_ptr<QPrinter> printer)
{
    return NewPrinterDC(std::make_unique<QtPrinterBackend>(std::move(printer)));
}

} // namespace hd::ui

BOOL DeleteDC(HDC dc)
{
    CDC* cdc = CDC::FromHandle(dc);
    if (!cdc)
        return FALSE;
    // An open document is aborted while the DC and its backend still exist to do it.
    if (cdc->Impl()->inDoc)
        cdc->AbortDoc();
    delete cdc;
    return TRUE;
}

// ---------------------------------------------------------------- printing on CDC

BOOL CDC::IsPrinting() const { return m_impl->printer != nullptr; }

int CDC::StartDoc(LPCSTR documentName)
{
    DOCINFOA info;
    info.lpszDocName = documentName;
    return StartDoc(&info);
}

int CDC::StartDoc(const DOCINFOA* info)
{
    if (!m_impl->printer || m_impl->inDoc)
        return SP_ERROR;
    // The DC's own state changes only once the backend has agreed, so a refused start leaves it
    // outside a document. A missing name is passed on as an empty one.
    if (!m_impl->printer->StartDoc(info && info->lpszDocName ? info->lpszDocName : "", *m_impl))
        return SP_ERROR;
    m_impl->inDoc = true;
    m_impl->inPage = false;
    m_impl->pagesStarted = 0;
    m_impl->startPages = m_impl->endPages = m_impl->textOuts = 0;
    return 1;
}

int CDC::StartPage()
{
    if (!m_impl->inDoc || m_impl->inPage)
        return SP_ERROR;
    // Attempts are counted from 1 in each document, failed ones included: with fault.startPage at
    // 2 the second call fails, and a third is let through.
    if (++m_impl->startPages == m_impl->fault.startPage)
        return SP_ERROR;
    // The first page is already open from the backend's StartDoc; asking for a new one there would
    // put a blank page in front.
    if (m_impl->pagesStarted > 0 && !m_impl->printer->NewPage(*m_impl))
        return SP_ERROR;
    if (PrintRecording* r = m_impl->printer->Recording())
        r->pages.emplace_back();
    ++m_impl->pagesStarted;
    m_impl->inPage = true;
    return 1;
}

int CDC::EndPage()
{
    if (!m_impl->inPage)
        return SP_ERROR;
    // The page counts as ended even when the fault is reported. The backend is not told here: it
    // turns the page in the next StartPage, so no blank page follows the last one.
    m_impl->inPage = false;
    if (++m_impl->endPages == m_impl->fault.endPage)
        return SP_ERROR;
    return 1;
}

int CDC::EndDoc()
{
    if (!m_impl->inDoc)
        return SP_ERROR;
    // The document is over whatever the backend answers, so an AbortDoc after a failed EndDoc
    // returns SP_ERROR.
    m_impl->inDoc = false;
    m_impl->inPage = false;
    return m_impl->printer->EndDoc(*m_impl) ? 1 : SP_ERROR;
}

int CDC::AbortDoc()
{
    if (!m_impl->inDoc)
        return SP_ERROR;
    m_impl->printer->AbortDoc(*m_impl);
    m_impl->inDoc = false;
    m_impl->inPage = false;
    return 1;
}

int CDC::SaveDC()
{
    // The result is the new depth, counted from 1, which RestoreDC accepts to come back to exactly
    // this state.
    m_impl->saved.push_back({m_impl->text, m_impl->back, m_impl->bkMode, m_impl->font, m_impl->mapMode,
                             m_impl->viewportOrg, m_impl->textAlign, m_impl->position});
    if (m_impl->painter)
        m_impl->painter->save();
    return static_cast<int>(m_impl->saved.size());
}

BOOL CDC::RestoreDC(int saved)
{
    const int count = static_cast<int>(m_impl->saved.size());
    // Negative numbers count back from the latest save: with three saved, -1 becomes 3 and -3
    // becomes 1, while -4 becomes 0 and is refused below.
    if (saved < 0)
        saved = count + 1 + saved;
    if (saved < 1 || saved > count)
        return FALSE;
    // The state asked for is popped too, along with those saved after it: restoring 2 of 3 pops
    // two and leaves one. The painter is restored once for each pop, matching the save made in
    // SaveDC.
    while (static_cast<int>(m_impl->saved.size()) >= saved) {
        const DcImpl::Saved s = m_impl->saved.back();
        m_impl->saved.pop_back();
        m_impl->text = s.text;
        m_impl->back = s.back;
        m_impl->bkMode = s.bkMode;
        m_impl->font = s.font;
        m_impl->mapMode = s.mapMode;
        m_impl->viewportOrg = s.viewportOrg;
        m_impl->textAlign = s.textAlign;
        m_impl->position = s.position;
        if (m_impl->painter)
            m_impl->painter->restore();
    }
    return TRUE;
}

int CDC::GetDeviceCaps(int index) const
{
    if (m_impl->printer)
        return m_impl->printer->Caps(index);
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
    }
}

BOOL CDC::GetTextMetrics(TEXTMETRICA* metrics) const
{
    if (!metrics)
        return FALSE;
    // This branch also serves a Qt printer outside a document, which has no painter yet.
    if (m_impl->printer && !m_impl->painter) {
        // A recording printer: the metrics of the font at the printer's resolution.
        const int dpi = m_impl->printer->Caps(LOGPIXELSY);
        const int points = m_impl->font.pointSize() > 0 ? m_impl->font.pointSize() : 9;
        // Height is 4/3 and width 3/5 of the point size in pixels. At 600 dpi and 9 points the
        // height is 100, the ascent 80, the descent 20 and the width 45. Descent is taken as the
        // remainder, so that rounding cannot break the sum.
        metrics->tmHeight = dpi * points * 4 / (72 * 3);
        metrics->tmAscent = metrics->tmHeight * 4 / 5;
        metrics->tmDescent = metrics->tmHeight - metrics->tmAscent;
        metrics->tmAveCharWidth = dpi * points * 3 / (72 * 5);
        metrics->tmMaxCharWidth = metrics->tmAveCharWidth;
        metrics->tmExternalLeading = 0;
        metrics->tmInternalLeading = 0;
        return TRUE;
    }
    // Measuring against the painter's device gives sizes in that device's pixels rather than the
    // screen's.
    const QFontMetrics fm = m_impl->painter ? QFontMetrics(m_impl->font, m_impl->painter->device())
                                            : QFontMetrics(m_impl->font);
    metrics->tmHeight = fm.height();
    metrics->tmAscent = fm.ascent();
    metrics->tmDescent = fm.descent();
    metrics->tmExternalLeading = fm.leading();
    metrics->tmInternalLeading = 0;
    metrics->tmAveCharWidth = fm.averageCharWidth();
    metrics->tmMaxCharWidth = fm.maxWidth();
    return TRUE;
}

// ---------------------------------------------------------------- coordinates

int CDC::SetMapMode(int mode)
{
    // A refused mode returns 0, which no caller can mistake for an old mode since MM_TEXT is 1,
    // and leaves the mode unchanged.
    const int old = m_impl->mapMode;
    if (mode != MM_TEXT)
        return 0; // only device units are known
    m_impl->mapMode = mode;
    return old;
}

int CDC::GetMapMode() const { return m_impl->mapMode; }

CPoint CDC::SetViewportOrg(int x, int y)
{
    const QPoint old = m_impl->viewportOrg;
    m_impl->viewportOrg = QPoint(x, y);
    return CPoint(old.x(), old.y());
}

CPoint CDC::GetViewportOrg() const { return CPoint(m_impl->viewportOrg.x(), m_impl->viewportOrg.y()); }

UINT CDC::SetTextAlign(UINT align)
{
    const UINT old = m_impl->textAlign;
    m_impl->textAlign = align;
    return old;
}

UINT CDC::GetTextAlign() const { return m_impl->textAlign; }

// Moves the stored position without drawing, and returns the old one so that a caller can put it
// back.
CPoint CDC::MoveTo(int x, int y)
{
    const QPoint old = m_impl->position;
    m_impl->position = QPoint(x, y);
    return CPoint(old.x(), old.y());
}

CPoint CDC::GetCurrentPosition() const { return CPoint(m_impl->position.x(), m_impl->position.y()); }
