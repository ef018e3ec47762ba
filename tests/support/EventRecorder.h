// Keeps every event record a client's callback received, with the name the
// library passed along; optionally runs a hook inside the callback. Register it
// with SetCallbackFunctionEV(EventRecorder::Callback, &recorder). The callback
// runs on the library's delivery thread; the accessors take a snapshot under a lock.
#pragma once

#include "client/EventRec.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct EventRecorder {
    std::mutex lock;
    std::vector<VymDataTypes::EventRec> records;  // guarded by lock
    std::vector<std::wstring> names;              // guarded by lock
    std::atomic<int> calls{0};
    std::function<void(const VymDataTypes::EventRec&)> hook;  // set before delivery starts

    static void Callback(void* context, VymDataTypes::EventRec* delivered, int count,
                         const wchar_t* name) {
        auto* self = static_cast<EventRecorder*>(context);
        {
            std::lock_guard guard(self->lock);
            for (int i = 0; i < count; ++i) {
                self->records.push_back(delivered[i]);
                self->names.emplace_back(name);
            }
        }
        self->calls += 1;
        if (self->hook) {
            for (int i = 0; i < count; ++i) self->hook(delivered[i]);
        }
    }
    std::size_t Count() {
        std::lock_guard guard(lock);
        return records.size();
    }
    std::vector<VymDataTypes::EventRec> Records() {
        std::lock_guard guard(lock);
        return records;
    }
};

// A copy of a field of the packed record: the test macros take references, which
// a packed field cannot give.
template <typename T>
T Value(T field) {
    return field;
}
