// The function the client library calls with every batch of event records. Its
// context is the EventProcessor it was registered with. Runs on the library's
// delivery thread; see EventProcessor::ProcessEventRecords.
#pragma once

#include "client/EventRec.h"

void EventCallback(void* context, VymDataTypes::EventRec* records, int count, const wchar_t* name);
