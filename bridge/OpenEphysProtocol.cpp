/*
 * Turns Event Broadcaster frames into SimEvent records and sorts command replies into success or
 * failure, keeping nothing between calls. ReadEvent checks from the outside in: frame count, type
 * bytes, JSON size, JSON syntax, then whether both type fields agree; after that ReadTtl or
 * ReadSpike takes the fields. A check that fails fills why and returns false. The caller's event
 * is assigned only just before returning true, so a failed read leaves it as it was.
 */
#include "bridge/OpenEphysProtocol.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <limits>

namespace {

using Json = nlohmann::json;

// An integer member of object in 0..max; false with why when missing or not one.
bool ReadCount(const Json& object, const char* key, std::int64_t max, std::int64_t& value,
               std::string& why) {
    const auto found = object.find(key);
    if (found == object.end()) {
        why = std::string("JSON without \"") + key + "\"";
        return false;
    }
    // is_number_integer holds for signed and unsigned JSON integers, not for 3.0 or "3". An
    // unsigned number too big for int64 turns negative in get, so the test for < 0 refuses it too.
    if (!found->is_number_integer() || found->get<std::int64_t>() < 0 ||
        found->get<std::int64_t>() > max) {
        why = std::string("\"") + key + "\" is not a whole number from 0 to " + std::to_string(max);
        return false;
    }
    value = found->get<std::int64_t>();
    return true;
}

bool ReadTtl(const Json& object, SimEvent& event, std::string& why) {
    std::int64_t line = 0;
    // The record's ID is line + 1, which must fit 16 bits.
    if (!ReadCount(object, "line", std::numeric_limits<std::uint16_t>::max() - 1, line, why))
        return false;
    const auto state = object.find("state");
    if (state == object.end()) {
        why = "JSON without \"state\"";
        return false;
    }
    // The state may come as a JSON boolean or as 0 or 1; 2 or "1" is refused rather than taken as
    // true.
    bool rising = false;
    if (state->is_boolean()) {
        rising = state->get<bool>();
    } else if (state->is_number_integer() &&
               (state->get<std::int64_t>() == 0 || state->get<std::int64_t>() == 1)) {
        rising = state->get<std::int64_t>() == 1;
    } else {
        why = "\"state\" is neither true nor false";
        return false;
    }
    event = {"TTL", static_cast<std::uint16_t>(line + 1), static_cast<std::uint16_t>(rising)};
    return true;
}

bool ReadSpike(const Json& object, SimEvent& event, std::string& why) {
    const auto electrode = object.find("electrode");
    if (electrode == object.end() || !electrode->is_string()) {
        why = "JSON without the electrode's name";
        return false;
    }
    std::int64_t sorted = 0;
    if (!ReadCount(object, "sorted_id", std::numeric_limits<std::uint16_t>::max(), sorted, why))
        return false;
    // A name without a usable number still gives an event, with ID 0, while a missing sorted_id
    // has already failed the read.
    event = {"Spike", OpenEphysProtocol::ElectrodeNumber(electrode->get<std::string>()),
             static_cast<std::uint16_t>(sorted)};
    return true;
}

}  // namespace

bool OpenEphysProtocol::ReadEvent(const std::vector<std::string>& frames, SimEvent& event,
                                  std::string& why) {
    if (frames.size() != 2) {
        why = std::to_string(frames.size()) + " frames, not 2";
        return false;
    }
    const std::string& type = frames[0];
    if (type.size() != 2) {
        why = "an event type of " + std::to_string(type.size()) + " bytes, not 2";
        return false;
    }
    // The casts to unsigned char keep a byte above 127 from being sign-extended. Bytes 01 00 give
    // 1, a spike; 00 01 give 256, which is refused as unknown.
    const unsigned typeValue =
        static_cast<unsigned char>(type[0]) | (static_cast<unsigned char>(type[1]) << 8);
    if (typeValue != kTtlType && typeValue != kSpikeType) {
        why = "unknown event type " + std::to_string(typeValue);
        return false;
    }
    const std::string& text = frames[1];
    // Tested before parsing, so an oversized frame costs no parser work or memory.
    if (text.size() > kMaxJsonBytes) {
        why = "an event of " + std::to_string(text.size()) + " bytes, over " +
              std::to_string(kMaxJsonBytes);
        return false;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
    // turns into an ordinary false.
    const Json object = Json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        why =
            "not JSON (the bridge reads Event Broadcaster's JSON format only: set its format "
            "to JSON)";
        return false;
    }
    // The type is carried twice, in the first frame and in the JSON; when they disagree the
    // message is refused instead of one being believed.
    const auto eventType = object.find("event_type");
    const char* expected = typeValue == kTtlType ? "ttl" : "spike";
    if (eventType == object.end() || !eventType->is_string() ||
        eventType->get<std::string>() != expected) {
        why = std::string("event type ") + std::to_string(typeValue) +
              " without \"event_type\": \"" + expected + "\"";
        return false;
    }
    return typeValue == kTtlType ? ReadTtl(object, event, why) : ReadSpike(object, event, why);
}

bool OpenEphysProtocol::IsSuccess(std::string_view reply) {
    return !reply.empty() && !reply.starts_with("NotHandled") &&
           !reply.starts_with("InvalidChannel");
}

std::uint16_t OpenEphysProtocol::ElectrodeNumber(std::string_view name) {
    // Walks back from the end over the digits, so only the last run counts: "TT3" stops at index 2
    // and leaves "3", and "A1B" leaves nothing.
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    const std::string_view number = name.substr(digits);
    // The length limit comes before stoul, which throws on no digits or on overflow. Five digits
    // can still exceed 16 bits: 70000 passes here and becomes 0 below.
    if (number.empty() || number.size() > 5) return 0;
    const unsigned long value = std::stoul(std::string(number));
    return value > std::numeric_limits<std::uint16_t>::max() ? 0
                                                             : static_cast<std::uint16_t>(value);
}

std::string OpenEphysProtocol::NoReplyText(std::chrono::milliseconds timeout) {
    return "ERROR: no reply from Open Ephys within " + std::to_string(timeout.count()) + " ms";
}
