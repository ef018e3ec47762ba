/*
 * Text gathers in pending until an LF completes it, so a line may arrive over several calls to
 * Feed.
 */
#include "bridge/LineSplitter.h"

std::vector<DeviceLine> LineSplitter::Feed(std::string_view bytes) {
    std::vector<DeviceLine> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        if (!skipping) {
            // With 4096 bytes and a CR, pending holds 4097 and passes; 4097 bytes without the CR
            // are dropped at the LF.
            pending.append(piece);
            // One byte more than the limit may be the CR of a CR LF.
            if (pending.size() > kMaxLine + 1 ||
                (end != std::string_view::npos && pending.size() == kMaxLine + 1 &&
                 pending.back() != '\r')) {
                lines.push_back({{}, true});
                pending.clear();
                skipping = true;
            }
        }
        if (end == std::string_view::npos) break;
        // This LF ends a line already reported as too long, so it adds no entry.
        if (skipping) {
            skipping = false;
            continue;
        }
        if (!pending.empty() && pending.back() == '\r') pending.pop_back();
        lines.push_back({std::move(pending), false});
        pending.clear();
    }
    return lines;
}

void LineSplitter::Reset() {
    pending.clear();
    skipping = false;
}
