/*
 * Passes the client library's deliveries to the event table registered as context.
 */
#include "core/EventCallback.h"

#include "core/EventProcessor.h"

void EventCallback(void* context, VymDataTypes::EventRec* records, int count, const wchar_t*) {
    if (!context || !records) return;
    auto* eventTable = static_cast<EventProcessor*>(context);
    // Taken before the records are processed, so that processing does not delay the time.
    if (eventTable->GetRunObserver()) eventTable->SetBatchReceivedTime(RunObserver::Now());
    eventTable->ProcessEventRecords(records, count);
}

void EventsMissedCallback(void* context, std::uint64_t count) {
    if (!context) return;
    static_cast<EventProcessor*>(context)->EventsMissed(count);
}
