/*
 * Fills two gaps in the registry, an applet type and an OLE server program, and leaves alone what
 * is already there. Each of the two steps answers one line of text when it did something or
 * failed, and an empty string when there is nothing to tell. RegisterDefaults runs them in order
 * and keeps the lines that are not empty.
 */
#include "qelm/DefaultRegistration.h"

#include "platform/process/Process.h"
#include "platform/registry/RegistryTools.h"
#include "platform/win32/Module.h"
#include "qelm/DefaultAppletTypeText.h"
#include "qelm/ToolsMenu.h"

#include <unistd.h>

#include <filesystem>

namespace qelm {
namespace {

constexpr const char* kDefaultType = "ZQ410";
constexpr const char* kAppletHostProgId = "Zq410.Document";
constexpr DWORD kRegistrationWaitMs = 60000;

bool KeyExists(HKEY hive, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::string RegisterAppletType()
{
    // The key's presence alone decides, so a type that was changed or has other tools is not
    // overwritten.
    if (KeyExists(HKEY_LOCAL_MACHINE, ProductKey() + "\\Navdesk\\" + kDefaultType))
        return {};
    std::vector<hd::registry::TextOp> ops;
    std::string error;
    if (!hd::registry::ParseRegText(::kDefaultAppletTypeText, ops, error) || !hd::registry::ApplyRegText(ops, error))
        return std::string("qelm: could not register the default applet type ") + kDefaultType + ": " + error;
    return std::string("qelm: registered the default applet type ") + kDefaultType +
           " (tool \"ZQ410 Storage\" over the agent text protocol on \"spagent\")";
}

// The program that the registry names as the applet host's server, or empty.
std::string RegisteredAppletHost()
{
    const auto clsid = hd::registry::ReadString(HKEY_CLASSES_ROOT, std::string(kAppletHostProgId) + "\\CLSID", "");
    if (!clsid || clsid->empty())
        return {};
    const auto server = hd::registry::ReadString(HKEY_CLASSES_ROOT, "CLSID\\" + *clsid + "\\LocalServer32", "");
    if (!server)
        return {};
    const std::vector<std::string> words = hd::process::SplitCommandLine(*server);
    return words.empty() ? std::string() : words.front();
}

std::string RegisterAppletHost()
{
    std::error_code ec;
    const std::string registered = RegisteredAppletHost();
    // A registered program whose file is gone counts as not registered. The error code argument
    // keeps a failed file check from throwing.
    if (!registered.empty() && std::filesystem::is_regular_file(registered, ec))
        return {};
    char program[4096] = {};
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    // A length that reaches the buffer size means the path was cut short, and its folder could not
    // be relied on.
    if (n == 0 || n >= sizeof program)
        return {};
    const std::filesystem::path host = std::filesystem::path(program).parent_path() / "zqview";
    if (::access(host.c_str(), X_OK) != 0)
        return {};
    // Quoted so that a folder with blanks stays one argument. CreateProcessA takes a writable
    // command line, hence a string of its own.
    std::string commandLine = hd::process::QuoteArgument(host.string()) + " -Regserver";
    STARTUPINFOA startup{};
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(host.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return "qelm: could not start " + host.string() + " -Regserver to register the applet host";
    DWORD code = STILL_ACTIVE;
    // After 60000 ms the program is ended with exit code 1, which is told below as a failure. The
    // second wait lets it really end, so that the code read next is not STILL_ACTIVE.
    if (WaitForSingleObject(started.hProcess, kRegistrationWaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(started.hProcess, 1);
        WaitForSingleObject(started.hProcess, INFINITE);
    }
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    if (code != 0)
        return "qelm: " + host.string() + " -Regserver failed (exit " + std::to_string(code) +
               "): the storage windows of ZQ410 subsystems cannot be opened";
    return "qelm: registered the applet host " + host.string() + " (" + kAppletHostProgId + ")";
}

} // namespace

std::vector<std::string> RegisterDefaults()
{
    std::vector<std::string> told;
    for (std::string line : {RegisterAppletType(), RegisterAppletHost()}) {
        if (!line.empty())
            told.push_back(std::move(line));
    }
    return told;
}

} // namespace qelm
