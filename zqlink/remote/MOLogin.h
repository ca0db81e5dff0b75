#pragma once
// The login of the managed-object protocol. Every reply carries a fresh
// challenge; a request that needs rights ends with a login answer made from the
// host's password and the challenge of the previous reply on the connection.
// The client makes the passkey with passgen over the clear password, the server
// with CreatePasskey over the scrambled password of its password file.
// Refusals are statuses of category 7 (see MOAuthorizationCode).
#include "zqlink/remote/MORequestMessage.h"
#include "zqlink/remote/MOSocket.h"
#include "zqlink/remote/PasswordCache.h"

// Server side, on the first request of a connection: the peer's host name must
// start with a client-list entry's name; the entry (a copy) is then kept with
// the connection. Refusals: (7, 2) no host name, (7, 1) no entry, (7, 5) flag 0.
void CheckPeerHost(MOSocket& socket, MOStatusHandle& status);

// Server side: checks the login answer at the end of the request against the
// agent password and the challenge of the previous reply. Returns 0 or the
// category-7 code it reported.
int CheckLoginAnswer(MORequestMessage& request, MOStatusHandle& status);

// The answer that `password` (clear text) gives for `challenge`.
MOLoginAnswer MakeLoginAnswer(const char* password, MOChallenge challenge);

// Client side: sends the request with a login answer, retrying while the
// provider asks for it (and once by itself when the answer was made over the
// connection's starting challenge 0). Returns the reply body's length with the
// reply in place of the request (its challenge read), or -1 with a status.
int ExchangeWithLogin(MOSocket& socket, MORequestMessage*& message, HostCredential& provider,
                      MOStatusHandle& status);
