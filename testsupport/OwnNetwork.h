#pragma once
// A test that needs a fixed port (a program's default, such as 4998 or 4999)
// where this machine has it taken runs again in a network of its own: a
// process of its own in a new user and network namespace, with only the
// loopback, brought up, where every port is free.
#include <cstdint>
#include <string>

namespace hdtest {

// Whether `port` (TCP) can be listened on at this host's loopback now.
bool TcpPortFree(std::uint16_t port);

// True in the process that RunTestInOwnNetwork started.
bool InOwnNetwork();

// Runs the current test again (this test program, filtered to the test) in a
// network of its own and waits for its end: its exit status (0: it passed;
// its output is this one's). -1 when the machine gives no such network,
// with `why` saying so. A `resolvConf` given (a file's path) is also the
// system's /etc/resolv.conf there, in a mount namespace of the test's own:
// the name service its programs ask is then the one that file names.
int RunTestInOwnNetwork(std::string& why, const std::string& resolvConf = {});

} // namespace hdtest
