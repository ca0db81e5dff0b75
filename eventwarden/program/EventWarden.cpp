// EventWarden: the event service of the storage management system.
#include "eventwarden/EventWarden.h"
#include "platform/service/Service.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Before any thread starts: one thread takes SIGTERM and SIGINT.
    hd::service::TakeSignals();
    // The run loop writes what it printed for a batch of events at once; the
    // service's threads see to it that no line waits for long.
    std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
    return warden::WardenMain(argc, argv);
}
