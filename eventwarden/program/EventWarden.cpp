// EventWarden: the event service of the storage management system.
#include "eventwarden/EventWarden.h"
#include "platform/service/Service.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Before any thread starts: one thread takes SIGTERM and SIGINT.
    hd::service::TakeSignals();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return warden::WardenMain(argc, argv);
}
