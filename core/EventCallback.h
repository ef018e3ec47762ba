// The function the client library calls with every batch of event records. Its
// context is the EventProcessor it was registered with. Runs on the library's
// delivery thread; see EventProcessor::ProcessEventRecords.
#pragma once

#include "client/EventRec.h"

#include <cstdint>

void EventCallback(void* context, VymDataTypes::EventRec* records, int count, const wchar_t* name);

// The function the client library calls with the events a server did not
// deliver; the same context. See EventProcessor::EventsMissed.
void EventsMissedCallback(void* context, std::uint64_t count);
