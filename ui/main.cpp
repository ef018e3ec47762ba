// zelvane: the experiment-control window. It takes no arguments of its own.
//
// The process-wide objects are created here, before the window, and passed down.
// The client is created before the event table because the table's response
// workers send through it: destruction in reverse order stops every worker (the
// table's destructor) before the client goes.
#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "script/CommandProcessor.h"
#include "ui/ZelvaneApp.h"

int main(int argc, char** argv) {
    ZelvaneApp application(argc, argv);
    VymWirelace::WirelaceClient client;
    EventProcessor eventTable(client);
    CommandProcessor commandProcessor(eventTable);
    return application.InitInstance(client, eventTable, commandProcessor);
}
