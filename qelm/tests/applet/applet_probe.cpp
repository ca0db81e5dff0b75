// A recording applet server of the console's tests, two classes:
//   "Helmdeck.TestApplet"      automation as the applet host's: DISPID 1
//                              SetupCommunications (ten arguments) and DISPID 2
//                              SetViewStatus, both answering TRUE; DISPID 3
//                              CloseSelf closes the object as its user would
//   "Helmdeck.TestAppletMute"  no automation at all
// Every call and verb is appended to the file named by HD_APPLET_RECORD, one
// line each: "start <pid>", "setup <arguments joined by |>", "status <text>",
// "verb <n>", "close". Started with -Regserver it enters both classes.
#include "platform/ole/tests/support/ProbeServer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

constexpr CLSID CLSID_TestApplet = {0x4D7E2A30, 0x6C1B, 0x4F3A, {0x9E, 0x52, 0x1A, 0x33, 0x70, 0xC4, 0x8B, 0x02}};
constexpr CLSID CLSID_TestAppletMute = {0x4D7E2A31, 0x6C1B, 0x4F3A, {0x9E, 0x52, 0x1A, 0x33, 0x70, 0xC4, 0x8B, 0x02}};

void Record(const std::string& line)
{
    const char* path = std::getenv("HD_APPLET_RECORD");
    if (!path)
        return;
    if (FILE* out = std::fopen(path, "a")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
}

std::string Text(const VARIANT* v) { return v->vt == VT_BSTR ? hd::com::Utf8FromBstr(v->bstrVal) : "?"; }
std::string Number(const VARIANT* v) { return v->vt == VT_I4 ? std::to_string(v->lVal) : "?"; }

class Applet : public oleprobe::ClosableObject {
public:
    explicit Applet(bool automation) : m_automation(automation)
    {
        Record("start " + std::to_string(::getpid()));
        using Args = std::vector<const VARIANT*>;
        Add({"SetupCommunications", 1, {VT_I4, VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR, VT_I4, VT_I4, VT_I4, VT_I4},
             [](const Args& a, VARIANT* r) {
                 Record("setup " + Number(a[0]) + "|" + Text(a[1]) + "|" + Text(a[2]) + "|" + Text(a[3]) + "|" +
                        Text(a[4]) + "|" + Text(a[5]) + "|" + Number(a[6]) + "|" + Number(a[7]) + "|" +
                        Number(a[8]) + "|" + Number(a[9]));
                 *r = hd::com::VariantBool(true);
                 return S_OK;
             }});
        Add({"SetViewStatus", 2, {VT_BSTR}, [](const Args& a, VARIANT* r) {
                 Record("status " + Text(a[0]));
                 *r = hd::com::VariantBool(true);
                 return S_OK;
             }});
        Add({"CloseSelf", 3, {}, [this](const Args&, VARIANT*) {
                 CloseLater();
                 return S_OK;
             }});
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (!m_automation && IsEqualIID(iid, IID_IDispatch)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return ClosableObject::QueryInterface(iid, out);
    }

    HRESULT DoVerb(LONG verb) override
    {
        Record("verb " + std::to_string(verb));
        return S_OK;
    }

protected:
    void Closing() override { Record("close"); }

private:
    bool m_automation;
};

} // namespace

int main(int argc, char** argv)
{
    static COleObjectFactory applet(
        CLSID_TestApplet, [] { return static_cast<IUnknown*>(static_cast<IDispatch*>(new Applet(true))); }, FALSE,
        "Helmdeck.TestApplet", "Helmdeck Test Applet");
    static COleObjectFactory mute(
        CLSID_TestAppletMute, [] { return static_cast<IUnknown*>(static_cast<IDispatch*>(new Applet(false))); }, FALSE,
        "Helmdeck.TestAppletMute", "Helmdeck Test Applet without automation");
    return oleprobe::Serve(oleprobe::Mode(argc, argv));
}
