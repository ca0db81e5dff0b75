/*
 * Moves the event service's polling interval, modem port and baud rate between the registry and a
 * dialog. Run holds the whole sequence: LoadSettings fills three text fields, the dialog shows
 * them, OnOK checks the input and copies it back, and SaveSettings writes only after IDOK. The
 * interval is "HH:MM" on screen and a count of minutes in the registry, so the conversions in
 * FormatInterval and SaveSettings have to match.
 */
#include "qelm/PreferencesDlg.h"

#include "qelm/EventSetupResource.h"
#include "qelm/db/EventSettings.h"

#include "platform/registry/Registry.h"

#include <cstdio>
#include <cstdlib>

namespace qelm {

namespace {

const char* const kPorts[] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};
// "56700" stays as the list has always shown it; the serial layer sets a rate
// that the line discipline lacks as it is.
const char* const kRates[] = {"300", "1200", "2400", "9600", "14400", "19200", "28800", "33600", "56700", "115200"};

// 90 minutes gives "01:30". From 6000 minutes on the hours take three digits, as in "100:00", a
// text IntervalIsValid refuses.
std::string FormatInterval(DWORD minutes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return text;
}

void WriteDword(HKEY key, const char* name, DWORD value)
{
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void WriteString(HKEY key, const char* name, const std::string& text)
{
    // The size passed counts the terminating NUL, which belongs to the data of a REG_SZ value.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

CPreferencesDlg::CPreferencesDlg(CWnd* parent) : CHelpTopicWnd(HIDD_PREFERENCES, IDD_PREFERENCES, parent) {}

void CPreferencesDlg::LoadSettings()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, evw::kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, evw::kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) == ERROR_SUCCESS) {
            evw::WriteDefaultPreferences(key);
            RegCloseKey(key);
        }
        // The port and the rate are not set on this path: they keep the values of their member
        // initializers, COM2 and 9600. Even when the key cannot be created, the dialog still opens
        // with the default interval.
        m_strInterval = FormatInterval(evw::kDefaultMonitorRate);
        return;
    }
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(key, evw::kMonitorRate, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
        m_strInterval = FormatInterval(value);
    else
        m_strInterval = FormatInterval(evw::kDefaultMonitorRate);
    // The previous query stored the length it found in size, so it must be reset before each call.
    size = sizeof value;
    if (RegQueryValueExA(key, evw::kPagerBaudRate, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
        m_strBaudRate = std::to_string(value);
    else
        m_strBaudRate = std::to_string(evw::kDefaultPagerBaudRate);
    char port[64] = {};
    size = sizeof port - 1;
    if (RegQueryValueExA(key, "PagerCOMPort", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
        m_strComPort = port; // the buffer keeps a NUL past what was read
    else
        m_strComPort = evw::kDefaultPagerComPort;
    RegCloseKey(key);
}

void CPreferencesDlg::SaveSettings() const
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, evw::kKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    const std::string& t = m_strInterval;
    const auto colon = t.find(':');
    // Without a colon find returns npos, so substr yields the whole text and the minutes count as
    // 0. "01:30" becomes 1 * 60 + 30 = 90.
    const int hours = std::atoi(t.substr(0, colon).c_str());
    const int minutes = colon == std::string::npos ? 0 : std::atoi(t.substr(colon + 1).c_str());
    WriteDword(key, evw::kMonitorRate, static_cast<DWORD>(hours * 60 + minutes));
    WriteString(key, evw::kPagerComPort, m_strComPort);
    const int rate = std::atoi(m_strBaudRate.c_str());
    // atoi gives 0 for an empty or non-numeric rate, which then falls back to the default instead
    // of being stored.
    WriteDword(key, evw::kPagerBaudRate, rate > 0 ? static_cast<DWORD>(rate) : evw::kDefaultPagerBaudRate);
    RegCloseKey(key);
}

std::intptr_t CPreferencesDlg::Run(CWnd* parent)
{
    CPreferencesDlg dlg(parent);
    dlg.LoadSettings();
    const std::intptr_t result = dlg.DoModal();
    if (result == IDOK)
        dlg.SaveSettings();
    return result;
}

bool CPreferencesDlg::IntervalIsValid(const std::string& t)
{
    if (t.size() != 5 || !IsDigit(t[0]) || !IsDigit(t[1]) || t[2] != ':' || !IsDigit(t[3]) || !IsDigit(t[4]))
        return false;
    // A zero interval would have the service's monitor cycle without a pause.
    return t != "00:00";
}

BOOL CPreferencesDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_PREF_INTERVAL, m_strInterval.c_str());
    if (auto* ports = dynamic_cast<CComboBox*>(GetDlgItem(IDC_PREF_COMPORT))) {
        if (ports->GetCount() == 0)
            for (const char* p : kPorts)
                ports->AddString(p);
        const int at = ports->FindStringExact(-1, m_strComPort.c_str());
        // A stored port that is not in the list selects entry 1, COM2 when the list comes from
        // kPorts, and OK then saves that one.
        ports->SetCurSel(at >= 0 ? at : 1);
    }
    if (auto* rates = dynamic_cast<CComboBox*>(GetDlgItem(IDC_PREF_BAUDRATE))) {
        if (rates->GetCount() == 0)
            for (const char* r : kRates)
                rates->AddString(r);
        const int at = rates->FindStringExact(-1, m_strBaudRate.c_str());
        rates->SetCurSel(at >= 0 ? at : 2);
    }
    return TRUE;
}

void CPreferencesDlg::OnOK()
{
    CString text;
    GetDlgItemText(IDC_PREF_INTERVAL, text);
    // Nothing has been copied yet, so a refused interval leaves all three fields as they were and
    // the dialog open.
    if (!IntervalIsValid(text.str())) {
        MessageBeep(0xFFFFFFFF);
        if (CWnd* edit = GetDlgItem(IDC_PREF_INTERVAL))
            edit->SetFocus();
        return;
    }
    m_strInterval = text.str();
    // Returns the text of the selected entry, or of the fallback entry when none is selected. A
    // missing combo box gives an empty string, which for the rate SaveSettings turns into the
    // default.
    auto current = [this](UINT id, int fallback) {
        std::string out;
        if (auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(static_cast<int>(id)))) {
            int at = combo->GetCurSel();
            if (at < 0)
                at = fallback;
            CString item;
            combo->GetLBText(at, item);
            out = item.str();
        }
        return out;
    };
    m_strBaudRate = current(IDC_PREF_BAUDRATE, 2);
    m_strComPort = current(IDC_PREF_COMPORT, 1);
    CDialog::OnOK();
}

BOOL CPreferencesDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_EVENT_HELP) {
        ShowHelpTopic();
        return TRUE;
    }
    return CHelpTopicWnd::OnCommand(wParam, lParam);
}

} // namespace qelm
