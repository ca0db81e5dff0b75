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

#include <vector>

// Server side, on the first request of a connection: the peer's host name must
// start with a client-list entry's name; the entry (a copy) is then kept with
// the connection. Refusals: (7, 2) no host name, (7, 1) no entry, (7, 5) flag 0.
void CheckPeerHost(MOSocket& socket, MOStatusHandle& status);
// The same for a peer whose name was looked up already (it resolves to the
// peer's address): (7, 1) no entry, (7, 5) flag 0.
void CheckPeerName(MOSocket& socket, const char* name, MOStatusHandle& status);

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
// The provider is asked (and told of refusals) outside the socket's lock, so
// a password dialog never holds up the other exchanges of the connection.
int ExchangeWithLogin(MOSocket& socket, MORequestMessage*& message, HostCredential& provider,
                      MOStatusHandle& status);

// One attempt of a login exchange, under the socket's lock: the answer that
// `password` gives for the challenge the socket holds when the frame goes
// (returned in `used`) is written at `answerAt` (the request's length before
// its answer), the request is sent and its reply received and checked (its
// challenge read into the socket). Returns the reply's body length with the
// body, or -1 with a status.
int ExchangeLoginAttempt(MOSocket& socket, MORequestMessage& request, std::size_t answerAt, const FNCString& password,
                         MOChallenge& used, std::vector<char>& body, MOStatusHandle& status);

// A received reply body as a message, its challenge word read past (the
// socket took it when the reply came); null when the header or the challenge
// is missing.
MORequestMessage* ParseReplyBody(const std::vector<char>& body);

// True when a refusal is the one a connection's first answer always gets: a
// wrong passkey over the starting challenge 0, with a real challenge now
// held. The attempt is then made again at once.
bool IsFirstLoginRefusal(const MOStatusHandle& refusal, MOChallenge used, const MOSocket& socket);
