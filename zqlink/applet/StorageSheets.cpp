// The Storage Page's open property sheets and the state word its virtual
// disk sheets ask for.
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOControllerBoard.h"

void StoragePage::AddSheetPresenter(SheetObjectRef* presenter) { sheets_.Add(presenter); }

bool StoragePage::RemoveSheetPresenter(SheetObjectRef* presenter) { return sheets_.Remove(presenter); }

std::vector<SheetObjectRef*> StoragePage::CopySheetPresenters() const { return sheets_.Copy(); }

void StoragePage::ReleaseSheetPresenters(const std::vector<SheetObjectRef*>& copy)
{
    SheetPresenterList::ReleaseUses(copy);
}

int StoragePage::RefreshSheets(std::uintptr_t)
{
    sheets_.RequestRefreshAll();
    return 0;
}

void StoragePage::DestroySheetPresenters() { sheets_.RetireAll(); }

std::size_t StoragePage::OpenSheetCount() const { return sheets_.Count(); }

std::uint32_t StoragePage::GetNodeStateWord() const
{
    CMOController* controller = node_.GetController();
    if (!controller)
        return 1;
    MOStatusHandle status;
    CMOControllerBoardList boards = controller->GetControllerBoards(status);
    if (status.HasError() || boards.Entries() == 0)
        return 2;
    MOStatusHandle boardStatus;
    const std::uint8_t flag = boards.At(0)->GetStartupFlag(boardStatus);
    return boardStatus.HasError() ? 2 : flag;
}
