#pragma once
// The printed configuration report of one controller, as the storage form's
// print command uses it. The dialogs library fills the factory slot when it
// loads; while it is empty Create answers null and nothing is printed.
#include "zqlink/applet/StoragePresenters.h"

class ControllerNode;

// Create(printer DC, controller node): the report set up on the DC (text
// mode, its margin, text at the current position).
class ConfigReportPresenter : public PresenterFactorySlot<ConfigReportPresenter, HDC, ControllerNode&> {
public:
    virtual ~ConfigReportPresenter() = default;
    // Prints the whole report into the document the caller started, page by
    // page: 1, or 0 as soon as a page cannot be started or ended or a line
    // cannot be drawn (nothing more is printed then).
    virtual int Print() = 0;
};
