#pragma once
// MOObjectAddress: the identity of a managed object. Three names:
//   - the server-type name, the class that serves the object
//     ("CMOSocketControllerServer");
//   - the system name, the object server that holds it: "host:port";
//   - the object name, the object's path ("\\.\scsi0:\chn1tgt3").
// Its text is the three joined by backslashes, server-type\system\object. An
// address travels as that text, one string on the portable streams.
#include "foundation/FNCString.h"

class PortableTextInStream;
class PortableTextOutStream;

class MOObjectAddress {
public:
    // The names of the null reference: "CMODummy", "", "CMODummy".
    static constexpr const char* kDummyName = "CMODummy";

    MOObjectAddress();
    MOObjectAddress(const FNCString& serverType, const FNCString& system, const FNCString& object);
    // Parses a full text: the server-type name is everything before the first
    // backslash (the whole text when there is none), the system name what lies
    // between the first and the second, and the object name everything after the
    // second, further backslashes included.
    explicit MOObjectAddress(const FNCString& text);

    // The address that stands for "no object".
    static MOObjectAddress Null();
    bool IsNull() const;

    FNCString GetServerTypeName() const { return serverType_; }
    FNCString GetSystemName() const { return system_; }
    FNCString GetObjectName() const { return object_; }
    const FNCString& Text() const { return text_; }
    const char* GetText() const { return text_.Data(); }

    // Equal when all three names are equal.
    bool operator==(const MOObjectAddress& other) const;
    bool operator!=(const MOObjectAddress& other) const { return !(*this == other); }
    // An order over the three names, for keyed tables.
    bool operator<(const MOObjectAddress& other) const;

    // Writes the text as one string.
    PortableTextOutStream& Save(PortableTextOutStream& out) const;
    // Reads one string and parses it; a failed read leaves the address as it was.
    PortableTextInStream& Restore(PortableTextInStream& in);

private:
    void Parse(const FNCString& text);
    void BuildText();

    FNCString serverType_;
    FNCString system_;
    FNCString object_;
    FNCString text_;
};

// An address as one string on a stream (a null pointer writes the null address).
PortableTextOutStream& WriteObjectAddress(PortableTextOutStream& out, const MOObjectAddress& address);
PortableTextOutStream& WriteObjectAddress(PortableTextOutStream& out, const MOObjectAddress* address);
PortableTextInStream& ReadObjectAddress(PortableTextInStream& in, MOObjectAddress& address);
