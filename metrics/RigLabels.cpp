/*
 * Converts the setup path, the server name and the event strings to UTF-8 and hands out copies of
 * them. Each setter converts before it takes the lock, so a scrape in Read does not wait for a
 * conversion.
 */
#include "metrics/RigLabels.h"

#include "text/Utf8.h"

void RigLabels::SetSetup(const std::wstring& path) {
    std::string text = ToUtf8(path);
    std::lock_guard guard(lock);
    labels.setup = std::move(text);
}

void RigLabels::SetServer(const std::wstring& name) {
    std::string text = ToUtf8(name);
    std::lock_guard guard(lock);
    labels.server = std::move(text);
}

void RigLabels::SetEvents(const EventProcessor& table) {
    std::vector<std::string> strings(static_cast<size_t>(table.GetEventCount()));
    // The index in the vector is the event's table position.
    for (size_t index = 0; index < strings.size(); ++index) {
        std::wstring eventString;
        table.GetEventString(static_cast<int>(index), eventString);
        strings[index] = ToUtf8(eventString);
    }
    std::lock_guard guard(lock);
    labels.eventStrings = std::move(strings);
}

RigLabels::Reading RigLabels::Read() const {
    std::lock_guard guard(lock);
    return labels;
}
