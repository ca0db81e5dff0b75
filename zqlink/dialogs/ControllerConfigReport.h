#pragma once
// ControllerConfigReport: the controller's configuration as plain text on a
// printer: a boxed banner on every page, the controller's basics and
// parameters, its drive groups, virtual disks and physical devices as
// fixed-width tables, per-device details, and a page number at every foot.
#include "foundation/FNCString.h"
#include "zqlink/applet/ConfigReportPresenter.h"

#include <string>
#include <vector>

class CDC;
class CMOController;

class ControllerConfigReport : public ConfigReportPresenter {
public:
    static constexpr int kLinesPerPage = 61; // the banner's 5 and 56 of the body
    static constexpr int kFooterLine = 66;

    // Text mode with the origin 100 device units in, text drawn at the
    // current position; the line height is the font's height and leading.
    ControllerConfigReport(HDC printer, ControllerNode& node);

    int Print() override;

    int LineHeight() const { return lineHeight_; }

    // The five rows of the banner, for the date and time given.
    static std::vector<std::string> Banner(const std::string& dateTime);

private:
    void PrintLine(const std::string& text);
    void SkipLines(int count);
    void PageFooter();
    void StartPage();
    void EndPage();
    void NextPage();
    void MovePen();
    void Check(bool ok);

    void PrintHeader();
    void PrintBasics();
    void PrintParameters();
    void PrintDriveGroups();
    void PrintVirtualDisks();
    void PrintDevices();
    void PrintDetails();

    CDC* dc_;
    ControllerNode& node_;
    CMOController* controller_;
    std::vector<std::string> banner_;
    int page_ = 1;
    int line_ = 1;
    int x_ = 0;
    int y_ = 0;
    int lineHeight_ = 0;
};
