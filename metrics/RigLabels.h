// RigLabels holds the words the metrics put next to the numbers: the setup file,
// the server, and the event string of every table position. The owner (the
// window or zelvane-run) sets them on its own thread whenever they change; the
// metrics read a copy at scrape time. The event table itself is never read from
// another thread: it may be edited while monitoring is off.
//
// Threads: safe from any thread; one lock, held only to copy. Copying is deleted.
#pragma once

#include "core/EventProcessor.h"

#include <mutex>
#include <string>
#include <vector>

class RigLabels {
  public:
    // A copy of the labels, in UTF-8.
    struct Reading {
        std::string setup;
        std::string server;
        std::vector<std::string> eventStrings;  // by table position; "" for any
    };

    RigLabels() = default;
    RigLabels(const RigLabels&) = delete;
    RigLabels& operator=(const RigLabels&) = delete;

    void SetSetup(const std::wstring& path);
    void SetServer(const std::wstring& name);
    // Copies the event strings of table, on the thread that may change it.
    void SetEvents(const EventProcessor& table);

    Reading Read() const;

  private:
    mutable std::mutex lock;
    Reading labels;  // guarded by lock
};
