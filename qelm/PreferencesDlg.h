#pragma once
// "Event Notification Preferences": how often the event service polls the
// agents, and the modem port and speed it pages through. The values live in
// the event service's "EVW" key; the console is their only writer.
#include "qelm/HelpTopic.h"

#include "platform/ui/Afx.h"

#include <string>

namespace qelm {

class CPreferencesDlg : public CHelpTopicWnd<CDialog> {
public:
    explicit CPreferencesDlg(CWnd* parent = nullptr);

    // Reads the key into the fields; a missing key is created with the
    // defaults first.
    void LoadSettings();
    // Writes the fields into the key; nothing when it cannot be opened.
    void SaveSettings() const;
    // The whole command: load, run, and save after OK.
    static std::intptr_t Run(CWnd* parent);

    // An interval text the dialog takes: "HH:MM" of digits, not zero.
    static bool IntervalIsValid(const std::string& text);

    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    std::string m_strInterval;
    std::string m_strComPort = "COM2";
    std::string m_strBaudRate = "9600";
};

} // namespace qelm
