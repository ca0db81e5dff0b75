/*
 * Converts registry keys to and from a line-based text form, and wraps the raw Reg calls in
 * helpers that return C++ values. Exporting walks a key tree parent first, reading through
 * ListValues and ReadValue and turning values into lines with FormatValueLine. Importing takes two
 * steps: ParseRegText builds a list of operations without touching the registry, and ApplyRegText
 * then carries them out in order. Formatter and parser share one syntax, so a change to the
 * escapes, prefixes or hex layout has to be made on both sides.
 */
#include "platform/registry/RegistryTools.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace hd::registry {

namespace {

// Both spellings are accepted on input; HiveName writes the long one.
struct HiveSpelling {
    const char* longName;
    const char* shortName;
};

// The order must match HiveAt, because SplitKeyPath and HiveName use a position in this table as
// its index. A new entry needs its own case there, or it falls into the default.
constexpr HiveSpelling kHives[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM"},
    {"HKEY_CURRENT_USER", "HKCU"},
    {"HKEY_CLASSES_ROOT", "HKCR"},
};

// The HKEY constants are built with reinterpret_cast, which a constant expression may not contain,
// so they cannot sit in the constexpr table above.
HKEY HiveAt(std::size_t i)
{
    switch (i) {
    case 0: return HKEY_LOCAL_MACHINE;
    case 1: return HKEY_CURRENT_USER;
    default: return HKEY_CLASSES_ROOT;
    }
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter: toupper is undefined for negative values other than EOF, which bytes above
    // 127 would be where char is signed.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Closes a key handle at the end of a scope.
struct KeyCloser {
    // Null means no handle is held. Callers pass this field's address straight to the open or
    // create call, so their early returns need no cleanup.
    HKEY key = nullptr;
    ~KeyCloser()
    {
        if (key)
            RegCloseKey(key);
    }
};

// A text in double quotes, with \\ \" \n \r \t escaped.
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        // ParseQuoted undoes exactly these escapes. A raw quote would end the text early and a raw
        // newline would end the line; C:\a"b is written as "C:\\a\"b".
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    out += '"';
    return out;
}

// Bytes 1 and 255 give "01,ff". Empty data gives an empty string, which ParseHexList reads back as
// zero bytes.
std::string HexBytes(const std::vector<std::uint8_t>& data)
{
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        if (i)
            out += ',';
        out += buf;
    }
    return out;
}

// Appends this key's section, then recurses into its subkeys, holding one open handle per level.
// The handle needs both query and enumerate rights, which KEY_READ includes. After an error, out
// keeps the text appended so far.
LONG ExportKey(HKEY key, const std::string& fullPath, std::string& out)
{
    std::vector<Value> values;
    if (LONG rc = ListValues(key, values))
        return rc;
    out += "[" + fullPath + "]\n";
    for (const Value& v : values)
        out += FormatValueLine(v) + "\n";
    out += "\n";
    std::vector<std::string> subKeys;
    if (LONG rc = ListSubKeys(key, subKeys))
        return rc;
    for (const std::string& name : subKeys) {
        // Declared inside the loop so that each child is closed before the next one is opened.
        KeyCloser sub;
        LONG rc = RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, &sub.key);
        if (rc == ERROR_FILE_NOT_FOUND)
            continue; // deleted meanwhile by another program
        if (rc)
            return rc;
        if ((rc = ExportKey(sub.key, fullPath + "\\" + name, out)))
            return rc;
    }
    return ERROR_SUCCESS;
}

// A tiny cursor over one logical line of the text format.
struct Cursor {
    // Only a view: the line it points into must outlive the cursor.
    std::string_view s;
    std::size_t i = 0;
    bool AtEnd() const { return i >= s.size(); }
    // Returning NUL at the end lets callers compare with an expected character without a bounds
    // check. A NUL in the text looks the same, so loops test AtEnd instead.
    char Peek() const { return AtEnd() ? '\0' : s[i]; }
    void SkipBlanks()
    {
        while (!AtEnd() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
    }
};

// Expects the cursor on the opening quote and, on success, leaves it just past the closing one. On
// failure, out may hold part of the text and why holds the reason.
bool ParseQuoted(Cursor& c, std::string& out, std::string& why)
{
    if (c.Peek() != '"') {
        why = "expected a quoted text";
        return false;
    }
    ++c.i;
    out.clear();
    while (!c.AtEnd()) {
        char ch = c.s[c.i++];
        if (ch == '"')
            return true;
        if (ch == '\\') {
            if (c.AtEnd())
                break;
            // Taking the escaped character here keeps \" from ending the text: a\"b between quotes
            // yields a"b.
            ch = c.s[c.i++];
            if (ch == 'n')
                ch = '\n';
            else if (ch == 't')
                ch = '\t';
            else if (ch == 'r')
                ch = '\r';
            else if (ch != '\\' && ch != '"') {
                why = std::string("unknown escape \\") + ch;
                return false;
            }
        }
        out += ch;
    }
    why = "missing closing quote";
    return false;
}

// Reads bytes of one or two hex digits separated by commas, with blanks allowed around them: "1,
// ff" gives 1 and 255. An empty list is a valid zero-length value, but a trailing comma is refused
// because a byte must follow it.
bool ParseHexList(std::string_view text, std::vector<std::uint8_t>& out, std::string& why)
{
    out.clear();
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    skip();
    if (i == text.size())
        return true;
    for (;;) {
        skip();
        std::size_t start = i;
        while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])))
            ++i;
        // This also guarantees stoul one or two valid digits, so it cannot throw and the result
        // fits a byte.
        if (i == start || i - start > 2) {
            why = "bad byte in hex list";
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(start, i - start)), nullptr, 16)));
        // Checked after each byte, so an oversized list stops as soon as it passes the limit.
        if (out.size() > HD_REG_MAX_DATA) {
            why = "value too large";
            return false;
        }
        skip();
        if (i == text.size())
            return true;
        if (text[i] != ',') {
            why = "expected ',' in hex list";
            return false;
        }
        ++i;
    }
}

// Fills in op.kind and op.value; the caller sets keyPath and line. The delete form is tried first,
// then quoted text, dword and hex.
bool ParseValueLine(std::string_view line, TextOp& op, std::string& why)
{
    Cursor c{line};
    std::string name;
    // A bare @ leaves the name empty, which is the key's default value.
    if (c.Peek() == '@') {
        ++c.i;
    } else if (!ParseQuoted(c, name, why)) {
        return false;
    }
    c.SkipBlanks();
    if (c.Peek() != '=') {
        why = "expected '=' after the value name";
        return false;
    }
    ++c.i;
    c.SkipBlanks();
    // Taken before the cursor moves on: the delete, dword and hex forms examine this whole
    // remainder, while quoted text continues with the cursor.
    const std::string_view rest = line.substr(c.i);
    op.value = Value{};
    op.value.name = name;
    auto trimmedEnd = [](std::string_view v) {
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
            v.remove_suffix(1);
        return v;
    };
    // Only an unquoted dash deletes; "-" in quotes still has its quotes here and becomes ordinary
    // text.
    if (trimmedEnd(rest) == "-") {
        op.kind = TextOp::DeleteValue;
        return true;
    }
    op.kind = TextOp::SetValue;
    if (c.Peek() == '"') {
        std::string text;
        if (!ParseQuoted(c, text, why))
            return false;
        c.SkipBlanks();
        if (!c.AtEnd() && c.Peek() != '\r') {
            why = "unexpected text after the quoted value";
            return false;
        }
        // Quoted form is for text without inner NULs; FormatValueLine writes REG_SZ data that has
        // them as hex(1): instead.
        if (text.find('\0') != std::string::npos) {
            why = "text holds a NUL";
            return false;
        }
        op.value.type = REG_SZ;
        op.value.data.assign(text.begin(), text.end());
        // The stored data includes the terminator, so "ab" becomes 3 bytes.
        op.value.data.push_back(0);
        return true;
    }
    const std::string_view r = trimmedEnd(rest);
    if (r.substr(0, 6) == "dword:") {
        const std::string digits(r.substr(6));
        // stoul alone would accept signs, blanks and a 0x prefix and would throw on empty input.
        // Eight digits are the most that fit 32 bits; "dword:1f" gives 31.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            why = "a dword needs 1 to 8 hexadecimal digits";
            return false;
        }
        const DWORD v = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
        op.value.type = REG_DWORD;
        op.value.data.resize(4);
        // Copied in the machine's byte order, matching the copy back in FormatValueLine.
        std::memcpy(op.value.data.data(), &v, 4);
        return true;
    }
    if (r.substr(0, 4) == "hex:" || r.substr(0, 4) == "hex(") {
        std::size_t colon = r.find(':');
        DWORD type = REG_BINARY;
        if (r[3] == '(') {
            const std::size_t close = r.find(')');
            // In "hex(2):41,00" close is 5 and colon is 6, so the type is the single character at
            // 4. An empty "hex():" has close at 4 and is refused, as is a missing colon or
            // anything between ')' and ':'.
            if (close == std::string_view::npos || close + 1 != colon || close == 4) {
                why = "bad hex(type)";
                return false;
            }
            const std::string t(r.substr(4, close - 4));
            if (t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos || t.size() > 8) {
                why = "bad hex(type)";
                return false;
            }
            type = static_cast<DWORD>(std::stoul(t, nullptr, 16));
        }
        if (!ParseHexList(r.substr(colon + 1), op.value.data, why))
            return false;
        // Other type numbers are stored as given, with no check of their data against the type.
        if (type == REG_DWORD && op.value.data.size() != 4) {
            why = "a dword is 4 bytes";
            return false;
        }
        op.value.type = type;
        return true;
    }
    why = "unknown value form (expected \"text\", dword:, hex: or -)";
    return false;
}

} // namespace

// "hklm\Software\Foo\" gives HKEY_LOCAL_MACHINE and "Software\Foo". A hive alone gives an empty
// subKey, and on an unknown hive both outputs are left untouched.
bool SplitKeyPath(std::string_view full, HKEY& hive, std::string& subKey)
{
    const std::size_t slash = full.find('\\');
    const std::string_view head = full.substr(0, slash);
    for (std::size_t i = 0; i < std::size(kHives); ++i) {
        if (EqualNoCase(head, kHives[i].longName) || EqualNoCase(head, kHives[i].shortName)) {
            hive = HiveAt(i);
            subKey = slash == std::string_view::npos ? std::string() : std::string(full.substr(slash + 1));
            while (!subKey.empty() && subKey.back() == '\\')
                subKey.pop_back();
            return true;
        }
    }
    return false;
}

// Gives an empty string for a handle that is not one of the three hives.
std::string HiveName(HKEY hive)
{
    for (std::size_t i = 0; i < std::size(kHives); ++i)
        if (HiveAt(i) == hive)
            return kHives[i].longName;
    return std::string();
}

// Asks for the size, then reads into a buffer of that size. out is written only on success, and
// after 8 attempts the result is ERROR_MORE_DATA.
LONG ReadValue(HKEY key, const std::string& name, Value& out)
{
    // The value may grow between the size query and the read (another program
    // writing it); ask again until it fits.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (rc)
            return rc;
        // At least one byte, because an empty vector's data() may be null, and a null pointer
        // would turn the read into another size query.
        std::vector<std::uint8_t> data(size ? size : 1);
        DWORD got = static_cast<DWORD>(data.size());
        rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &got);
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc)
            return rc;
        // The value may also have shrunk since the size query, so the length actually read
        // decides.
        data.resize(got);
        out.name = name;
        out.type = type;
        out.data = std::move(data);
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

// A missing key, a missing value and a non-text type all give nullopt. REG_EXPAND_SZ text is
// returned without expanding it.
std::optional<std::string> ReadString(HKEY key, const std::string& subKey, const std::string& name)
{
    KeyCloser k;
    if (RegOpenKeyExA(key, subKey.c_str(), 0, KEY_QUERY_VALUE, &k.key))
        return std::nullopt;
    Value v;
    if (ReadValue(k.key, name, v) || (v.type != REG_SZ && v.type != REG_EXPAND_SZ))
        return std::nullopt;
    std::string text(v.data.begin(), v.data.end());
    // Drops the stored terminator and anything after the first NUL: the 3 bytes of "ab" become 2
    // characters.
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::optional<DWORD> ReadDword(HKEY key, const std::string& subKey, const std::string& name)
{
    KeyCloser k;
    if (RegOpenKeyExA(key, subKey.c_str(), 0, KEY_QUERY_VALUE, &k.key))
        return std::nullopt;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // A value longer than 4 bytes fails the call with ERROR_MORE_DATA; the size check rejects
    // shorter ones, which would fill only part of the number.
    if (RegQueryValueExA(k.key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ||
        type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return value;
}

LONG WriteString(HKEY key, const std::string& subKey, const std::string& name, const std::string& text)
{
    KeyCloser k;
    if (LONG rc = RegCreateKeyExA(key, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k.key, nullptr))
        return rc;
    // The extra byte is the terminator that c_str() supplies, so an empty text is stored as one
    // byte.
    return RegSetValueExA(k.key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

LONG WriteDword(HKEY key, const std::string& subKey, const std::string& name, DWORD value)
{
    KeyCloser k;
    if (LONG rc = RegCreateKeyExA(key, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k.key, nullptr))
        return rc;
    return RegSetValueExA(k.key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG ListValues(HKEY key, std::vector<Value>& out)
{
    out.clear();
    // Room for the longest name plus its NUL, so a name within the limit cannot give
    // ERROR_MORE_DATA.
    std::vector<char> name(HD_REG_MAX_VALUE_NAME + 1);
    for (DWORD i = 0;; ++i) {
        // Reset on each pass, since the call overwrites it with the length of the name it
        // returned.
        DWORD chars = static_cast<DWORD>(name.size());
        // Fetches the name only; ReadValue gets the data, as it copes with a size that changes
        // between calls.
        LONG rc = RegEnumValueA(key, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (rc)
            return rc;
        Value v;
        rc = ReadValue(key, std::string(name.data(), chars), v);
        // The value was deleted between the enumeration and the read, so it is left out rather
        // than failing the whole list.
        if (rc == ERROR_FILE_NOT_FOUND)
            continue;
        if (rc)
            return rc;
        out.push_back(std::move(v));
    }
}

LONG ListSubKeys(HKEY key, std::vector<std::string>& out)
{
    out.clear();
    char name[HD_REG_MAX_KEY_NAME + 1];
    for (DWORD i = 0;; ++i) {
        // The buffer size counts the NUL, but on return chars does not, so it is the exact length
        // for the string built below.
        DWORD chars = sizeof name;
        LONG rc = RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (rc)
            return rc;
        out.emplace_back(name, chars);
    }
}

std::string FormatValueLine(const Value& v)
{
    std::string line = v.name.empty() ? std::string("@") : Quote(v.name);
    line += '=';
    // Quoted form needs exactly one NUL, at the very end. The search stops before the last byte,
    // so reaching that position means no earlier NUL was found. Empty or unterminated REG_SZ data
    // falls through to hex(1):, which keeps its bytes exact.
    const bool textual = v.type == REG_SZ && !v.data.empty() && v.data.back() == 0 &&
                         std::find(v.data.begin(), v.data.end() - 1, std::uint8_t{0}) == v.data.end() - 1;
    if (textual) {
        line += Quote(std::string(v.data.begin(), v.data.end() - 1));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d;
        std::memcpy(&d, v.data.data(), 4);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        line += buf;
    } else if (v.type == REG_BINARY) {
        line += "hex:" + HexBytes(v.data);
    } else {
        char buf[24];
        // The type is written in hexadecimal, as the parser reads it: REG_MULTI_SZ becomes
        // "hex(7):".
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        line += buf + HexBytes(v.data);
    }
    return line;
}

// Appends to out without clearing it, so several exports can be gathered in one string. An empty
// subKey exports the whole hive.
LONG ExportRegText(HKEY hive, const std::string& subKey, std::string& out)
{
    KeyCloser k;
    if (LONG rc = RegOpenKeyExA(hive, subKey.c_str(), 0, KEY_READ, &k.key))
        return rc;
    std::string path = HiveName(hive);
    if (!subKey.empty())
        path += "\\" + subKey;
    return ExportKey(k.key, path, out);
}

// Works on a local list and hands it over only at the end, so a failed parse leaves ops empty.
// Errors carry the number of the first physical line of the logical line at fault.
bool ParseRegText(std::string_view text, std::vector<TextOp>& ops, std::string& error)
{
    ops.clear();
    std::vector<TextOp> result;
    bool haveKey = false;
    std::string currentKey;
    int lineNo = 0;
    std::size_t pos = 0;
    auto fail = [&](int n, const std::string& why) {
        error = "line " + std::to_string(n) + ": " + why;
        return false;
    };
    while (pos < text.size()) {
        // One logical line: a trailing backslash after a hex list joins the next one.
        const int first = ++lineNo;
        std::string line;
        for (;;) {
            const std::size_t nl = text.find('\n', pos);
            std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            pos = nl == std::string_view::npos ? text.size() : nl + 1;
            if (!raw.empty() && raw.back() == '\r')
                raw.remove_suffix(1);
            std::string_view trimmed = raw;
            while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
                trimmed.remove_suffix(1);
            // The text gathered so far is searched too, because from the second physical line on
            // "=hex" is no longer in the new piece.
            const bool inHex = line.find("=hex") != std::string::npos ||
                               std::string_view(trimmed).find("=hex") != std::string_view::npos;
            if (inHex && !trimmed.empty() && trimmed.back() == '\\' && pos < text.size()) {
                trimmed.remove_suffix(1);
                line.append(trimmed);
                ++lineNo;
                continue;
            }
            line.append(raw);
            break;
        }
        std::string_view l = line;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
            l.remove_prefix(1);
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t'))
            l.remove_suffix(1);
        if (l.empty() || l.front() == ';' || l.front() == '#')
            continue;
        // The heading is optional and accepted only on the first line; whatever follows "Version"
        // is not examined.
        if (first == 1 && (l == "REGEDIT4" || l.substr(0, 31) == "Windows Registry Editor Version"))
            continue;
        if (l.front() == '[') {
            if (l.back() != ']')
                return fail(first, "missing ']'");
            std::string_view inner = l.substr(1, l.size() - 2);
            const bool remove = !inner.empty() && inner.front() == '-';
            if (remove)
                inner.remove_prefix(1);
            HKEY hive = nullptr;
            std::string sub;
            if (!SplitKeyPath(inner, hive, sub))
                return fail(first, "unknown hive in \"" + std::string(inner) + "\"");
            std::vector<std::string> names;
            // The NUL test comes first because sub is later passed on as a C string, which would
            // end at the NUL and name a different key.
            if (sub.find('\0') != std::string::npos || SplitSubKeyPath(sub, names) != ERROR_SUCCESS)
                return fail(first, "bad key name in \"" + std::string(inner) + "\"");
            if (remove && sub.empty())
                return fail(first, "a hive cannot be deleted");
            TextOp op;
            op.kind = remove ? TextOp::DeleteKey : TextOp::CreateKey;
            // Rebuilt with the long hive name and without trailing backslashes, so "[hklm\Foo\]"
            // gives HKEY_LOCAL_MACHINE\Foo.
            op.keyPath = HiveName(hive) + (sub.empty() ? "" : "\\" + sub);
            op.line = first;
            result.push_back(op);
            // After a [-key] line there is no current key, so value lines are refused until the
            // next [key].
            haveKey = !remove;
            currentKey = op.keyPath;
            continue;
        }
        if (l.front() == '"' || l.front() == '@') {
            if (!haveKey)
                return fail(first, "a value line needs a [key] line before it");
            TextOp op;
            std::string why;
            if (!ParseValueLine(l, op, why))
                return fail(first, why);
            if (op.value.name.size() > HD_REG_MAX_VALUE_NAME)
                return fail(first, "value name too long");
            if (op.value.name.find('\0') != std::string::npos)
                return fail(first, "value name holds a NUL");
            // The size includes the terminator added to quoted text, so such a text may have at
            // most 1048575 characters.
            if (op.value.data.size() > HD_REG_MAX_DATA)
                return fail(first, "value too large");
            op.keyPath = currentKey;
            op.line = first;
            result.push_back(std::move(op));
            continue;
        }
        return fail(first, "expected [key], \"name\"=value or a comment");
    }
    ops = std::move(result);
    return true;
}

// Stops at the first failure and reports its line, key and error code; operations before it stay
// applied.
bool ApplyRegText(const std::vector<TextOp>& ops, std::string& error)
{
    auto fail = [&](const TextOp& op, LONG rc) {
        error = "line " + std::to_string(op.line) + ": " + op.keyPath + ": error " + std::to_string(rc);
        return false;
    };
    for (const TextOp& op : ops) {
        HKEY hive = nullptr;
        std::string sub;
        SplitKeyPath(op.keyPath, hive, sub);
        if (op.kind == TextOp::DeleteKey) {
            const LONG rc = DeleteKeyTree(hive, sub);
            // A key that is already gone counts as deleted, so the same text can be applied twice.
            if (rc && rc != ERROR_FILE_NOT_FOUND)
                return fail(op, rc);
            continue;
        }
        KeyCloser k;
        // Creates the key if needed and otherwise opens it. For a plain CreateKey operation this
        // is all the work there is.
        if (LONG rc = RegCreateKeyExA(hive, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.key, nullptr))
            return fail(op, rc);
        if (op.kind == TextOp::SetValue) {
            if (LONG rc = RegSetValueExA(k.key, op.value.name.c_str(), 0, op.value.type, op.value.data.data(),
                                         static_cast<DWORD>(op.value.data.size())))
                return fail(op, rc);
        } else if (op.kind == TextOp::DeleteValue) {
            const LONG rc = RegDeleteValueA(k.key, op.value.name.c_str());
            // As with keys, deleting a value that does not exist is a success.
            if (rc && rc != ERROR_FILE_NOT_FOUND)
                return fail(op, rc);
        }
    }
    return true;
}

} // namespace hd::registry
