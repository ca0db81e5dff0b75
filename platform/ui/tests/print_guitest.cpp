/*
 * Checks printing and the file dialog with a recorder answering in place of the user. Each dialog
 * runs through DoModal and returns Cancel until an answer has been queued for it. Pages drawn on a
 * printer context are then read back, either from an in-memory recording or as text extracted from
 * a written PDF. Drawing has to follow the order StartDoc, StartPage, TextOut, EndPage, EndDoc.
 */
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include "Programs.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace hd::ui;

namespace {

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
};

TEST_F(PrintTest, PrintDialogCancelledOrConfirmed)
{
    ScopedRecordingUi ui;
    {
        // No print answer is queued yet, so the dialog cancels and has no context to hand out.
        CPrintDialog cancelled(FALSE);
        EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
        EXPECT_EQ(cancelled.GetPrinterDC(), nullptr);
    }
    ui->AnswerPrint(true);
    CPrintDialog dialog(FALSE, 0);
    ASSERT_EQ(dialog.DoModal(), IDOK);
    // Detaching makes the test the owner of the context, hence the DeleteDC at the end.
    HDC hdc = dialog.DetachPrinterDC();
    CDC* dc = CDC::FromHandle(hdc);
    ASSERT_NE(dc, nullptr);
    EXPECT_TRUE(dc->IsPrinting());
    // Refused because no page is open; page 0 later holds exactly two texts, so this one left no
    // trace.
    EXPECT_EQ(dc->TextOut(0, 0, "before any page"), FALSE);
    const int saved = dc->SaveDC();
    EXPECT_EQ(dc->StartDoc("Controller Configuration"), 1);
    EXPECT_EQ(dc->StartDoc("again"), SP_ERROR); // one document at a time
    TEXTMETRIC tm;
    ASSERT_TRUE(dc->GetTextMetrics(&tm));
    EXPECT_GT(tm.tmHeight, 0);
    dc->StartPage();
    dc->TextOut(100, 100, "*****");
    dc->TextOut(100, 100 + tm.tmHeight, "Controller 0");
    dc->EndPage();
    dc->StartPage();
    dc->TextOut(100, 100, "END Controller configuration");
    dc->EndPage();
    EXPECT_EQ(dc->EndDoc(), 1);
    // The state saved before StartDoc can still be restored once the document has ended.
    EXPECT_TRUE(dc->RestoreDC(saved));
    const PrintRecording* record = PrintRecordingOf(hdc);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->documents, 1);
    EXPECT_EQ(record->documentName, "Controller Configuration");
    EXPECT_TRUE(record->ended);
    ASSERT_EQ(record->pages.size(), 2u);
    ASSERT_EQ(record->pages[0].size(), 2u);
    EXPECT_EQ(record->pages[0][1].text, "Controller 0");
    EXPECT_EQ(record->pages[1][0].text, "END Controller configuration");
    EXPECT_GT(dc->GetDeviceCaps(VERTRES), dc->GetDeviceCaps(HORZRES));
    EXPECT_TRUE(DeleteDC(hdc));
}

TEST_F(PrintTest, PdfPrinterWritesTheDocument)
{
    const auto pdf = hdtest::TestHome() / "report.pdf";
    HDC hdc = MakePdfPrinterDC(pdf.string());
    CDC* dc = CDC::FromHandle(hdc);
    ASSERT_EQ(dc->StartDoc("Controller Configuration"), 1);
    dc->StartPage();
    // LOGPIXELSX and LOGPIXELSY are dots per inch, so the text starts one inch from the left and
    // top.
    dc->TextOut(dc->GetDeviceCaps(LOGPIXELSX), dc->GetDeviceCaps(LOGPIXELSY), "Strovix (tm) Helmdeck");
    dc->EndPage();
    ASSERT_EQ(dc->EndDoc(), 1);
    DeleteDC(hdc);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    std::string text;
    // Needs pdftotext on the machine; the "-" sends the text to standard output, where it is
    // captured.
    ASSERT_EQ(hdtest::RunCommand("pdftotext " + hdtest::ShellQuote(pdf.string()) + " - 2>/dev/null", &text), 0);
    EXPECT_NE(text.find("Strovix (tm) Helmdeck"), std::string::npos) << text;
}

TEST_F(PrintTest, FileDialogAnswersFromTheScript)
{
    ScopedRecordingUi ui;
    CFileDialog save(FALSE, nullptr, nullptr, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST,
                     "All Files (*.*)|*.*||");
    EXPECT_EQ(save.DoModal(), IDCANCEL);
    ui->AnswerFile("/data/configs/CONFIG.CFG");
    // The same dialog object runs a second time, now with a path queued.
    ASSERT_EQ(save.DoModal(), IDOK);
    EXPECT_EQ(save.GetPathName(), "/data/configs/CONFIG.CFG");
    EXPECT_EQ(save.GetFileName(), "CONFIG.CFG");
    EXPECT_EQ(save.GetFileExt(), "CFG");
    EXPECT_EQ(save.GetFileTitle(), "CONFIG");
    const auto calls = ui->Calls();
    // The cancelled run was recorded too, so the answered one is at index 1.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, RecordingUiService::Call::File);
    EXPECT_EQ(calls[1].text, "All Files (*.*)|*.*||");
    EXPECT_EQ(calls[1].type, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST);
    EXPECT_EQ(calls[1].data, 0u); // a save dialog
}

} // namespace
