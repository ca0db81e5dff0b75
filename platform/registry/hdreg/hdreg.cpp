// hdreg: reads and sets the registry values that the system's programs share.
//
//   hdreg get KEY [NAME]                 print a value (the default value without NAME)
//   hdreg set KEY NAME sz TEXT           write a text value (the key is created)
//   hdreg set KEY NAME dword NUMBER      write a number (decimal, or hexadecimal with 0x)
//   hdreg list KEY                       the key, its values and everything below it
//   hdreg delete KEY [NAME]              delete a value, or the key with everything below it
//   hdreg import FILE                    carry out a file in the list format ("-": standard input)
//
// KEY starts with its hive: HKLM (HKEY_LOCAL_MACHINE), HKCU or HKCR.
// Exit status: 0 done, 1 failed, 2 wrong usage.
#include "platform/service/Program.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hd::registry::Value;

// Shared by Usage, which prints it as an error, and Help, which prints it as the answer asked for.
// The tests compare its first line word for word.
const char* const kUsage = "usage: hdreg get KEY [NAME]\n"
                           "       hdreg set KEY NAME sz TEXT\n"
                           "       hdreg set KEY NAME dword NUMBER\n"
                           "       hdreg list KEY\n"
                           "       hdreg delete KEY [NAME]\n"
                           "       hdreg import FILE|-\n"
                           "KEY begins with HKLM, HKCU or HKCR (or HKEY_LOCAL_MACHINE, ...).\n";

// Returns the exit status for wrong usage, so a command can end with "return Usage()".
int Usage()
{
    std::cerr << kUsage;
    return 2;
}

int Help()
{
    std::cout << kUsage
              << "\n"
                 "  get     prints a value: text as it is, a number in decimal; without NAME the\n"
                 "          key's default value\n"
                 "  set     writes a value, making the key and the keys above it as needed;\n"
                 "          NUMBER is decimal or hexadecimal with 0x, from 0 to 4294967295\n"
                 "  list    prints the key, its values and every key below it in the form that\n"
                 "          import reads\n"
                 "  delete  deletes a value, or without NAME the key with everything below it\n"
                 "  import  carries out a file in the list form; a file with a fault anywhere\n"
                 "          changes nothing\n"
                 "\n"
                 "The registry is the data root's registry.db ($HELMDECK_HOME, by default\n"
                 "~/.local/share/helmdeck). Names of keys and values are compared without case.\n"
                 "Exit status: 0 done, 1 failed, 2 wrong usage.\n";
    return 0;
}

// Works on the code that a registry call returned, not on errno. A code without a text of its own
// still shows its number, so no failure is reported without a cause.
std::string ErrorText(LONG rc)
{
    switch (rc) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_PARAMETER: return "invalid name or data";
    case ERROR_BAD_PATHNAME: return "bad key path";
    case ERROR_DISK_FULL: return "disk full";
    case ERROR_BUSY: return "registry busy";
    case ERROR_BADDB: return "registry file damaged";
    default: return "error " + std::to_string(rc);
    }
}

// The text in front is the key as the user typed it, with the value's name added once the key
// itself could be opened or was written to. Returns 1 so that callers can return it directly.
int Fail(const std::string& what, LONG rc)
{
    std::cerr << "hdreg: " << what << ": " << ErrorText(rc) << "\n";
    return 1;
}

// Prints its own message on failure, so callers just return 2. A bare hive passes with an empty
// sub, which Delete has to look out for.
bool ParseKey(const std::string& text, HKEY& hive, std::string& sub)
{
    if (hd::registry::SplitKeyPath(text, hive, sub))
        return true;
    std::cerr << "hdreg: " << text << ": a key begins with HKLM, HKCU or HKCR\n";
    return false;
}

bool ParseNumber(const std::string& text, DWORD& out)
{
    // strtoull would take an empty text as 0 with nothing left over, and would accept a minus sign
    // by wrapping: "-18446744073709551615" would come out as 1. Both are refused before it runs.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // strtoull sets errno on overflow but never clears it, so an older error would make a good
    // number fail the test below.
    errno = 0;
    char* end = nullptr;
    // The base is picked here because base 0 would read a leading zero as octal; "010" is ten.
    // "0x2580" is read as hexadecimal and gives 9600, while a bare "0x" is read as decimal, stops
    // at the x and is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    // Text left after the digits, as in "12ab", is a fault. The range is checked while the number
    // is still wide, since the cast would turn 4294967296 into 0.
    if (errno || !end || *end || v > 0xFFFFFFFFull)
        return false;
    out = static_cast<DWORD>(v);
    return true;
}

int Get(const std::vector<std::string>& args)
{
    if (args.size() < 1 || args.size() > 2)
        return Usage();
    HKEY hive;
    std::string sub;
    if (!ParseKey(args[0], hive, sub))
        return 2;
    // An empty name stands for the key's default value, both for ReadValue and for the message on
    // failure.
    const std::string name = args.size() > 1 ? args[1] : std::string();
    HKEY key = nullptr;
    if (LONG rc = RegOpenKeyExA(hive, sub.c_str(), 0, KEY_QUERY_VALUE, &key))
        return Fail(args[0], rc);
    Value v;
    const LONG rc = hd::registry::ReadValue(key, name, v);
    // Closed before the result is looked at, so the failing path releases the handle too.
    RegCloseKey(key);
    if (rc)
        return Fail(args[0] + (name.empty() ? std::string(" (default)") : " " + name), rc);
    // The stored bytes may hold a closing NUL, several, or none. The copy is cut at its first NUL,
    // so "AB", NUL, "C" prints AB; c_str() ends the copy itself, which keeps strlen inside it when
    // the data has no NUL.
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ)) {
        std::string text(v.data.begin(), v.data.end());
        text.resize(std::strlen(text.c_str()));
        std::cout << text << "\n";
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d;
        // Copied rather than cast, because a byte vector promises no DWORD alignment. The size
        // test in the branch keeps the copy within the data; a REG_DWORD of another length goes to
        // the last branch.
        std::memcpy(&d, v.data.data(), 4);
        std::cout << d << "\n";
    } else {
        // Other types print as they would be imported.
        const std::string line = hd::registry::FormatValueLine(v);
        std::cout << line.substr(line.find('=') + 1) << "\n";
    }
    return 0;
}

int Set(const std::vector<std::string>& args)
{
    if (args.size() != 4)
        return Usage();
    HKEY hive;
    std::string sub;
    if (!ParseKey(args[0], hive, sub))
        return 2;
    const std::string& name = args[1];
    const std::string& type = args[2];
    const std::string& data = args[3];
    LONG rc;
    if (type == "sz") {
        rc = hd::registry::WriteString(hive, sub, name, data);
    } else if (type == "dword") {
        DWORD v = 0;
        // The number is checked before anything is written, so a bad one leaves no new key behind.
        // A bad number or type is wrong usage (2); a failing write is a failure (1).
        if (!ParseNumber(data, v)) {
            std::cerr << "hdreg: " << data << ": not a number from 0 to 4294967295\n";
            return 2;
        }
        rc = hd::registry::WriteDword(hive, sub, name, v);
    } else {
        std::cerr << "hdreg: " << type << ": the type is sz or dword\n";
        return 2;
    }
    return rc ? Fail(args[0] + " " + name, rc) : 0;
}

int List(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return Usage();
    HKEY hive;
    std::string sub;
    if (!ParseKey(args[0], hive, sub))
        return 2;
    std::string out;
    // The listing is gathered whole before printing, so an export that fails halfway puts no
    // partial text on standard output.
    if (LONG rc = hd::registry::ExportRegText(hive, sub, out))
        return Fail(args[0], rc);
    std::cout << out;
    return 0;
}

int Delete(const std::vector<std::string>& args)
{
    if (args.size() < 1 || args.size() > 2)
        return Usage();
    HKEY hive;
    std::string sub;
    if (!ParseKey(args[0], hive, sub))
        return 2;
    // The number of arguments decides, not whether the name is empty: "delete KEY ''" goes on to
    // delete a value. Testing for an empty name instead would make that call remove the whole
    // tree.
    if (args.size() == 1) {
        // DeleteKeyTree refuses a hive as well, but only with "access denied"; this says why.
        if (sub.empty()) {
            std::cerr << "hdreg: a hive cannot be deleted\n";
            return 1;
        }
        const LONG rc = hd::registry::DeleteKeyTree(hive, sub);
        return rc ? Fail(args[0], rc) : 0;
    }
    HKEY key = nullptr;
    // The key is opened, not created, so deleting from a missing key reports "not found" and makes
    // nothing.
    if (LONG rc = RegOpenKeyExA(hive, sub.c_str(), 0, KEY_SET_VALUE, &key))
        return Fail(args[0], rc);
    const LONG rc = RegDeleteValueA(key, args[1].c_str());
    RegCloseKey(key);
    return rc ? Fail(args[0] + " " + args[1], rc) : 0;
}

int Import(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return Usage();
    std::stringstream text;
    // Both sources are read to their end before parsing, since the parser wants the whole text at
    // once.
    if (args[0] == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(args[0], std::ios::binary);
        if (!in) {
            std::cerr << "hdreg: " << args[0] << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        text << in.rdbuf();
    }
    std::vector<hd::registry::TextOp> ops;
    std::string error;
    // Nothing is changed unless the whole file reads well.
    if (!hd::registry::ParseRegText(text.str(), ops, error)) {
        std::cerr << "hdreg: " << args[0] << ": " << error << "\n";
        return 1;
    }
    // A failure here comes from the registry, not from the text, and operations ahead of the
    // failing one may already have been carried out.
    if (!hd::registry::ApplyRegText(ops, error)) {
        std::cerr << "hdreg: " << args[0] << ": " << error << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    // The check of argc above must come first: with no command, argv + 2 would lie beyond argv +
    // argc.
    const std::vector<std::string> args(argv + 2, argv + argc);
    // Only these commands need a usable data root; help, the version and the unknown-command
    // message work without one. A new command that touches the registry belongs both here and in
    // the chain below.
    const bool known = command == "get" || command == "set" || command == "list" || command == "delete" ||
                       command == "import";
    if (known) {
        if (const std::string problem = hd::program::DataRootProblem(); !problem.empty()) {
            std::cerr << "hdreg: " << problem << "\n";
            return 1;
        }
    }
    if (command == "get")
        return Get(args);
    if (command == "set")
        return Set(args);
    if (command == "list")
        return List(args);
    if (command == "delete")
        return Delete(args);
    if (command == "import")
        return Import(args);
    if (command == "--help" || command == "-h" || command == "help")
        return Help();
    if (command == "--version")
        return hd::program::AnswerHelpOrVersion(argc, argv, "hdreg", {});
    std::cerr << "hdreg: unknown command '" << command << "'\n";
    return Usage();
}
