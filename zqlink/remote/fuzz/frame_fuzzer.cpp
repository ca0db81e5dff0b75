// libFuzzer target: a received frame body through the parser, the reply-status
// reader and the login-answer check.
#include "zqlink/remote/ClientHostList.h"
#include "zqlink/remote/MOLogin.h"
#include "zqlink/remote/MORequestMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The password is set once for the process, when the first input arrives, and not again for
    // each input.
    static const bool configured = [] {
        SetAgentPassword("scrambled");
        return true;
    }();
    (void)configured;

    MOSocket socket;
    socket.SetChallenge(12345);
    socket.SetReceivedChallenge(777);
    ClientHostEntry peer;
    peer.name = "fuzz";
    peer.flag = 4;
    socket.SetPeerEntry(peer);

    MORequestMessage request(reinterpret_cast<const char*>(data), size, &socket);
    if (!request.HeaderIsValid())
        return 0;
    MOStatusHandle status;
    CheckLoginAnswer(request, status);

    // A second message over the same bytes starts reading at the front again, whatever the login
    // check has consumed of the first one.
    MORequestMessage again(reinterpret_cast<const char*>(data), size, &socket);
    std::uint32_t challenge = 0;
    // This takes the leading number off the stream, so that the error record is read from behind
    // it.
    again.GetInStream()->Get(challenge);
    MOStatusHandle reply;
    ReadReplyError(again.GetInStream(), reply);
    FNCString text;
    while (again.GetInStream()->Good() && !again.GetInStream()->Eof())
        ReadString(*again.GetInStream(), text);

    // The first message is used again as a reply, so writing a status and the length prefix is
    // exercised too.
    request.ResetRequestBuffer();
    status.Write(*request.GetOutStream());
    request.WriteLengthPrefix();
    return 0;
}
