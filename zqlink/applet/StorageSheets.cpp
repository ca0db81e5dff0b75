// The state word the Storage Page's virtual disk sheets ask for.
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MOControllerBoard.h"

// Answers 1 without a controller, 2 when the boards cannot be listed, there are none or the flag
// read fails, and otherwise the first board's startup flag unchanged. Other boards are not
// consulted.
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
