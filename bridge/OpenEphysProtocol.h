// OpenEphysProtocol holds the rules of the bridge's link to Open Ephys GUI: how a
// message of its Event Broadcaster plugin becomes an event record, how a reply of
// its Network Events plugin becomes a command's status, and the reply texts the
// bridge gives for its own failures. docs/open-ephys.md describes both for the
// lab. Stateless; safe from any thread.
//
// A message is two frames: a 2-byte event type in little-endian order (0 TTL,
// 1 spike) and the event as JSON. A TTL becomes string "TTL", ID line + 1 (the
// GUI's own line numbers start at 1), TTL value the state (1 rising, 0 falling).
// A spike becomes string "Spike", ID the number at the end of its electrode's
// name (0 when there is none), TTL value its sorted id.
#pragma once

#include "simulator/SimEventParser.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class OpenEphysProtocol {
  public:
    static constexpr unsigned kTtlType = 0;
    static constexpr unsigned kSpikeType = 1;
    // A JSON frame longer than this is not read (an event's JSON is a few hundred bytes).
    static constexpr std::size_t kMaxJsonBytes = 64 * 1024;
    // Network Events reads requests up to this long.
    static constexpr std::size_t kMaxCommandBytes = 64000;

    static constexpr const char* kTooLong =
        "ERROR: command over 64000 bytes, not sent to Open Ephys";
    static constexpr const char* kNotReachable =
        "ERROR: Open Ephys not reachable (is the GUI running with Network Events in its signal "
        "chain?)";
    static constexpr const char* kGoneBeforeReply =
        "ERROR: Open Ephys closed the connection before replying";
    static constexpr const char* kStopping = "ERROR: the bridge is stopping";
    static constexpr const char* kLinkFailed = "ERROR: the bridge's link to Open Ephys failed";

    // "ERROR: no reply from Open Ephys within N ms".
    static std::string NoReplyText(std::chrono::milliseconds timeout);

    // Reads one Event Broadcaster message. True with event filled; false with why
    // the message cannot be read (for a note to the operator).
    static bool ReadEvent(const std::vector<std::string>& frames, SimEvent& event,
                          std::string& why);
    // True when a Network Events reply says the command was carried out:
    // "TTLHandled...", "Started...", "Stopped..." or a value. "NotHandled",
    // "InvalidChannel" and an empty reply are failures.
    static bool IsSuccess(std::string_view reply);
    // The number at the end of an electrode's name ("Electrode 12", "TT3"), 0 when
    // none or above 65535.
    static std::uint16_t ElectrodeNumber(std::string_view name);
};
