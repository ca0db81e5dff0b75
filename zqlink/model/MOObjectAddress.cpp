/*
 * Splits an address text into its three names, joins names back into a text, and moves addresses
 * over the portable streams as one string. An address stores both forms, so each constructor that
 * is given one form derives the other: names go through BuildText, a text goes through Parse.
 * Comparisons look at the names alone, while Save writes the stored text.
 */
#include "zqlink/model/MOObjectAddress.h"

#include "foundation/PortableStream.h"

MOObjectAddress::MOObjectAddress() = default;

MOObjectAddress::MOObjectAddress(const FNCString& serverType, const FNCString& system,
                                 const FNCString& object)
    : serverType_(serverType), system_(system), object_(object)
{
    BuildText();
}

MOObjectAddress::MOObjectAddress(const FNCString& text) { Parse(text); }

MOObjectAddress MOObjectAddress::Null() { return MOObjectAddress(kDummyName, "", kDummyName); }

bool MOObjectAddress::IsNull() const
{
    return serverType_ == kDummyName && system_.IsNull() && object_ == kDummyName;
}

bool MOObjectAddress::operator==(const MOObjectAddress& other) const
{
    return serverType_ == other.serverType_ && system_ == other.system_ && object_ == other.object_;
}

bool MOObjectAddress::operator<(const MOObjectAddress& other) const
{
    // A later name counts only when all earlier ones tie, so two addresses that are equal by
    // operator== share one key in a sorted table.
    if (int c = serverType_.CompareTo(other.serverType_))
        return c < 0;
    if (int c = system_.CompareTo(other.system_))
        return c < 0;
    return object_.CompareTo(other.object_) < 0;
}

void MOObjectAddress::Parse(const FNCString& text)
{
    // The text is kept exactly as given, not rebuilt from the names: "A" stays "A", though
    // BuildText would give the same names two trailing backslashes.
    text_ = text;
    const char* p = text.Data();
    const FNSize n = text.Length();
    FNSize first = FN_NPOS, second = FN_NPOS;
    // The scan stops at the second backslash because object names contain backslashes themselves.
    // For "T\h:1\\\.\p" first is 1 and second is 5, which gives "T", "h:1" and "\\.\p".
    for (FNSize i = 0; i < n; ++i) {
        if (p[i] != '\\')
            continue;
        if (first == FN_NPOS) {
            first = i;
        } else {
            second = i;
            break;
        }
    }
    if (first == FN_NPOS) {
        serverType_ = text;
        system_ = FNCString();
        object_ = FNCString();
        return;
    }
    serverType_ = FNCString(p, first);
    if (second == FN_NPOS) {
        system_ = FNCString(p + first + 1, n - first - 1);
        object_ = FNCString();
        return;
    }
    system_ = FNCString(p + first + 1, second - first - 1);
    object_ = FNCString(p + second + 1, n - second - 1);
}

void MOObjectAddress::BuildText()
{
    text_ = serverType_ + "\\" + system_ + "\\" + object_;
}

PortableTextOutStream& MOObjectAddress::Save(PortableTextOutStream& out) const
{
    return WriteString(out, text_);
}

PortableTextInStream& MOObjectAddress::Restore(PortableTextInStream& in)
{
    FNCString text;
    if (ReadString(in, text))
        Parse(text);
    return in;
}

PortableTextOutStream& WriteObjectAddress(PortableTextOutStream& out, const MOObjectAddress& address)
{
    return address.Save(out);
}

PortableTextOutStream& WriteObjectAddress(PortableTextOutStream& out, const MOObjectAddress* address)
{
    return address ? address->Save(out) : MOObjectAddress::Null().Save(out);
}

PortableTextInStream& ReadObjectAddress(PortableTextInStream& in, MOObjectAddress& address)
{
    return address.Restore(in);
}
