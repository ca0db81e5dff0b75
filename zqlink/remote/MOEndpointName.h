#pragma once
// MOEndpointName: where an object server listens, as one text: the host name,
// ":" and the port number ("alpha:4997"). The system name of every object
// address is one.
#include "foundation/FNCString.h"

#include <cstdint>

class MOEndpointName {
public:
    MOEndpointName() = default;
    explicit MOEndpointName(const FNCString& text) : text_(text) {}
    MOEndpointName(const FNCString& host, int port);

    const FNCString& Text() const { return text_; }
    // Everything before the first ":" (the whole text when there is none).
    FNCString GetHost() const;
    // The number after the first ":"; 0 when there is none or it is not a
    // port number (1 to 65535).
    std::uint32_t GetPort() const;

private:
    FNCString text_;
};
