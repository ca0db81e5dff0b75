#pragma once
// The two bad block table dialogs: one row per entry of the controller's
// reconstruction or write-back bad block table, under the system and
// controller they concern. Their presenters read the table and add the rows.
#include "foundation/FNCString.h"
#include "platform/ui/Afx.h"
#include "zqlink/dialogs/DialogSupport.h"
#include "zqlink/model/MOValueTypes.h"

#include <cstdint>
#include <string>

class CMOController;
class BadBlockTableDialog;

// Adds the rows of a table to its dialog while the dialog initialises.
class BadBlockRowSource {
public:
    virtual ~BadBlockRowSource() = default;
    virtual void FillEntries(BadBlockTableDialog& dialog) = 0;
};

// The controls and texts that tell the twin dialogs apart.
struct BadBlockDialogLayout {
    UINT templateId;
    UINT titleId;
    const char* titleBuiltIn;
    int list, ok, help, header, systemName, systemLabel, controllerName, controllerLabel;
};

// Its DoModal answers IDOK or IDCANCEL.
class BadBlockTableDialog : public CLibraryDialog {
public:
    BadBlockTableDialog(const BadBlockDialogLayout& layout, BadBlockRowSource* source, const FNCString& systemName,
                        const FNCString& controllerName, CWnd* parent);
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // Appends a row: the virtual disk with its state image, the starting
    // block and the number of bad blocks.
    void AddRow(const FNCString& virtualDisk, std::uint32_t startingBlock, std::int16_t count, int image);

    const BadBlockDialogLayout& Layout() const { return layout_; }
    CListCtrl& List() { return list_; }
    const CString& GetHeader() const { return header_; }

private:
    LRESULT OnHelpRequest(const HELPINFO* info);

    BadBlockDialogLayout layout_;
    BadBlockRowSource* source_;
    CListCtrl list_;
    CString controllerName_;
    CString controllerLabel_;
    CString header_;
    CString systemName_;
    CString systemLabel_;
};

class RebuildBadBlockTableDialog : public BadBlockTableDialog {
public:
    static const BadBlockDialogLayout kLayout;
    RebuildBadBlockTableDialog(BadBlockRowSource* source, const FNCString& systemName,
                               const FNCString& controllerName, CWnd* parent)
        : BadBlockTableDialog(kLayout, source, systemName, controllerName, parent)
    {
    }
};

class WriteBackBadBlockDialog : public BadBlockTableDialog {
public:
    static const BadBlockDialogLayout kLayout;
    WriteBackBadBlockDialog(BadBlockRowSource* source, const FNCString& systemName, const FNCString& controllerName,
                            CWnd* parent)
        : BadBlockTableDialog(kLayout, source, systemName, controllerName, parent)
    {
    }
};

// Adds a row for each entry of the table (at most its 100) and each virtual
// disk of the controller whose number the entry names; an entry for no
// virtual disk adds none.
void FillBadBlockRows(CMOController* controller, const MOBadBlockTable& table, BadBlockTableDialog& dialog);
