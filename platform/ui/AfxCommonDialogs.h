#pragma once
// The open and save-file dialog and the print dialog.
#include "platform/ui/AfxWindow.h"

#include <cstdint>

// ---------------------------------------------------------------- common dialogs

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD PD_ALLPAGES = 0x00000000;
constexpr DWORD PD_RETURNDC = 0x00000100;

// The open or save-file dialog, through the UI service. The filter is MFC's:
// "Name (*.ext)|*.ext|...||".
class CFileDialog {
public:
    CFileDialog(BOOL openFileDialog, LPCSTR defaultExt = nullptr, LPCSTR fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr, CWnd* parent = nullptr);
    virtual ~CFileDialog() = default;
    virtual std::intptr_t DoModal();
    CString GetPathName() const { return m_path; }
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;

    struct {
        DWORD Flags = 0;
    } m_ofn;

private:
    BOOL m_bOpen;
    CString m_defaultExt, m_fileName, m_filter, m_path;
    CWnd* m_pParent;
};

// The print dialog, through the UI service; on OK GetPrinterDC gives a printer
// DC that the caller deletes (DeleteDC).
class CPrintDialog {
public:
    explicit CPrintDialog(BOOL printSetupOnly, DWORD flags = PD_ALLPAGES, CWnd* parent = nullptr);
    virtual ~CPrintDialog();
    virtual std::intptr_t DoModal();
    HDC GetPrinterDC() const { return m_hDC; }
    // Hands the DC over to the caller (the dialog no longer deletes it).
    HDC DetachPrinterDC();

    struct {
        DWORD Flags = 0;
    } m_pd;

private:
    BOOL m_bSetupOnly;
    CWnd* m_pParent;
    HDC m_hDC = nullptr;
};
