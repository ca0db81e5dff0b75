// EventWarden: the event service of the storage management system.
#include "eventwarden/EventWarden.h"
#include "platform/service/Program.h"
#include "platform/service/Service.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (const int answered = hd::program::AnswerHelpOrVersion(
            argc, argv, warden::kProgramName,
            warden::UsageText() + "EventWarden                  (no argument) runs as the service under systemd\n"
                                  "EventWarden --help | --version\n"
                                  "SIGHUP reads the settings again (trap profiles, pager settings, database\n"
                                  "path, monitor list, the \"vodiz\" port); SIGTERM stops the service.\n",
            std::string("event service Version ") + warden::kVersionText);
        answered >= 0)
        return answered;
    // Before any thread starts: one thread takes SIGTERM, SIGINT and SIGHUP.
    hd::service::TakeSignals();
    if (warden::StampsOwnOutput(argc, argv))
        hd::program::StampOutput();
    // The run loop writes what it printed for a batch of events at once; the
    // service's threads see to it that no line waits for long.
    std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
    const int status = warden::WardenMain(argc, argv);
    // No signal's handler runs while the service's objects are taken down.
    hd::service::RetireSignals();
    return status;
}
