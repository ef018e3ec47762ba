// zelvane: the experiment-control window.
//   zelvane [--record FILE]
// --record writes the session record (JSON Lines, docs/session-record.md).
//
// The process-wide objects are created here, before the window, and passed down.
// The client is created before the event table because the table's response
// workers send through it, and the session record before the table because they
// report to it: destruction in reverse order stops every worker (the table's
// destructor) before the record and the client go.
#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "core/WaitTable.h"
#include "record/SessionRecord.h"
#include "script/CommandProcessor.h"
#include "text/Utf8.h"
#include "ui/ZelvaneApp.h"
#include "zelvane/Version.h"

#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    // Room for one sleeping worker per event before any thread starts.
    ReserveWaitTable();
    // Qt takes its own options out of argc and argv first.
    ZelvaneApp application(argc, argv);
    CLI::App options{"The Zelvane experiment-control window."};
    options.name("zelvane");
    options.set_version_flag("--version", "zelvane " + ToUtf8(ZelvaneVersion::kLabel));
    std::string recordPath;
    options.add_option("--record", recordPath, "write the session record (JSON Lines) to FILE");
    try {
        options.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return options.exit(error) == 0 ? 0 : 2;
    }

    VymWirelace::WirelaceClient client;
    SessionRecord record;
    EventProcessor eventTable(client);
    CommandProcessor commandProcessor(eventTable);
    return application.InitInstance(client, eventTable, commandProcessor, record,
                                    FromUtf8(recordPath));
}
