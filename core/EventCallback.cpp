#include "core/EventCallback.h"

#include "core/EventProcessor.h"

void EventCallback(void* context, VymDataTypes::EventRec* records, int count, const wchar_t*) {
    if (!context || !records) return;
    static_cast<EventProcessor*>(context)->ProcessEventRecords(records, count);
}
