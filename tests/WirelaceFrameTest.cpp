/*
 * Checks the Wirelace wire format from both ends: splitting a byte stream into frames, and
 * building and parsing the payloads inside them. Small helpers assemble raw bytes by hand, so the
 * decoding and parsing tables don't depend on the encoder being right. The tables run through
 * parameterized tests, while the single tests cover what a table can't show: a decoder that stays
 * failed, size limits in encoding, and round trips. Each decoding test has its own decoder,
 * because a decoder carries buffered bytes and its failure from one call to the next.
 */
#include "wirelace/FrameDecoder.h"

#include "wirelace/FrameCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace VymWirelace;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a twelve-byte header with both numbers low byte first: id 0xA1B2C3D4 becomes D4 C3 B2 A1.
// The length is written as given and not checked against any payload, which lets a case declare
// ten bytes and supply three. The defaults give an accepted magic and version, so a case can spoil
// just one of them.
Bytes Header(std::uint8_t type, std::uint32_t id, std::uint32_t length, std::uint8_t magic0 = 'W',
             std::uint8_t version = 1) {
    return {magic0,
            'L',
            version,
            type,
            static_cast<std::uint8_t>(id),
            static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id >> 16),
            static_cast<std::uint8_t>(id >> 24),
            static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 24)};
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Adds no terminating zero, so "hello" gives exactly the five bytes its header must declare.
Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The frame count includes good frames that come before a refused header, so a malformed case can
// still expect one.
struct DecodeCase {
    const char* name;
    Bytes stream;
    int frames;             // complete frames before the end or the failure
    bool malformed;         // the stream ends in a refused header
    const char* errorPart;  // part of the error text when malformed
};

class FrameDecoderCases : public ::testing::TestWithParam<DecodeCase> {};

// Fed whole and byte by byte, every case gives the same frames and the same verdict.
TEST_P(FrameDecoderCases, DecodesWholeAndBytewise) {
    const DecodeCase& c = GetParam();
    // The first size exceeds the stream, so everything arrives in one Feed. Five-byte pieces split
    // a twelve-byte header over three calls, which tests resuming in the middle of a header.
    for (std::size_t piece : {c.stream.size() + 1, std::size_t(1), std::size_t(5)}) {
        FrameDecoder decoder;
        int frames = 0;
        bool malformed = false;
        for (std::size_t at = 0; at < c.stream.size() && !malformed; at += piece) {
            decoder.Feed(c.stream.data() + at, std::min(piece, c.stream.size() - at));
            Frame frame;
            // One Feed can complete several frames: TwoFramesBackToBack is 27 bytes and yields two
            // when fed whole. Next must therefore be called until it asks for more, or frames
            // would stay in the buffer and the count would fall short.
            for (;;) {
                auto result = decoder.Next(frame);
                if (result == FrameDecoder::Result::NeedMore) break;
                if (result == FrameDecoder::Result::Malformed) {
                    malformed = true;
                    break;
                }
                ++frames;
            }
        }
        EXPECT_EQ(frames, c.frames) << "piece " << piece;
        EXPECT_EQ(malformed, c.malformed) << "piece " << piece;
        if (c.malformed) {
            EXPECT_NE(decoder.Error().find(c.errorPart), std::string::npos) << decoder.Error();
        }
        // Never more than one frame waits in the buffer.
        EXPECT_LE(decoder.PendingBytes(), FrameCodec::kHeaderSize + FrameCodec::kMaxPayload);
    }
}

const std::uint32_t kMax = FrameCodec::kMaxPayload;

// Truncated streams are not malformed; the decoder just waits. The limit is tested on both sides:
// a header declaring kMax waits for its payload, while kMax + 1 is refused from the header alone,
// with no payload byte present. HugeLength guards the size arithmetic, since 0xFFFFFFFF plus a
// twelve-byte header would wrap to 11 in 32 bits. The garbage texts are longer than a header, so
// there are enough bytes for the magic to be judged.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameDecoderCases,
    ::testing::Values(
        DecodeCase{"Empty", {}, 0, false, ""},
        DecodeCase{"EmptyPayload", Header(0x03, 7, 0), 1, false, ""},
        DecodeCase{"TextPayload", Join({Header(0x06, 1, 5), TextBytes("hello")}), 1, false, ""},
        DecodeCase{"TwoFramesBackToBack",
                   Join({Header(0x06, 1, 2), TextBytes("ab"), Header(0x81, 1, 1), {0}}), 2, false,
                   ""},
        DecodeCase{"TruncatedHeader", Bytes{'W', 'L', 1, 0x06, 0}, 0, false, ""},
        DecodeCase{"TruncatedPayload", Join({Header(0x06, 1, 10), TextBytes("abc")}), 0, false, ""},
        DecodeCase{"LargestPayloadHeaderAccepted", Header(0x06, 1, kMax), 0, false, ""},
        DecodeCase{"OversizedLength", Header(0x06, 1, kMax + 1), 0, true, "oversized"},
        DecodeCase{"HugeLength", Header(0x83, 0, 0xFFFFFFFFu), 0, true, "oversized"},
        DecodeCase{"UnknownType", Header(0x42, 1, 0), 0, true, "unknown message type"},
        DecodeCase{"TypeZero", Header(0x00, 1, 0), 0, true, "unknown message type"},
        DecodeCase{"WrongMagic", Header(0x06, 1, 0, 'X'), 0, true, "magic"},
        DecodeCase{"WrongVersion", Header(0x06, 1, 0, 'W', 2), 0, true, "version"},
        DecodeCase{"Garbage", TextBytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), 0, true, "magic"},
        DecodeCase{"GoodFrameThenGarbage", Join({Header(0x03, 2, 0), TextBytes("garbage-bytes")}),
                   1, true, "magic"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// There is no resynchronising: a valid header fed after the failure is still answered with
// Malformed.
TEST(FrameDecoder, StaysFailedAfterAMalformedHeader) {
    FrameDecoder decoder;
    Bytes bad = Header(0x42, 1, 0);
    decoder.Feed(bad.data(), bad.size());
    Frame frame;
    EXPECT_EQ(decoder.Next(frame), FrameDecoder::Result::Malformed);
    Bytes good = Header(0x03, 1, 0);
    decoder.Feed(good.data(), good.size());
    EXPECT_EQ(decoder.Next(frame), FrameDecoder::Result::Malformed);
    // Bytes fed after the failure must not pile up either.
    EXPECT_EQ(decoder.PendingBytes(), 0u);
}

TEST(FrameCodec, EncodedFrameDecodesToTheSameFrame) {
    // The four bytes of the id all differ and the top bit is set, so swapped bytes or a sign error
    // would show.
    Bytes frameBytes =
        FrameCodec::EncodeText(MessageType::Command, 0xA1B2C3D4u, "-SimulateEvent x 1 2");
    FrameDecoder decoder;
    decoder.Feed(frameBytes.data(), frameBytes.size());
    Frame frame;
    ASSERT_EQ(decoder.Next(frame), FrameDecoder::Result::FrameReady);
    EXPECT_EQ(frame.type, MessageType::Command);
    EXPECT_EQ(frame.requestId, 0xA1B2C3D4u);
    EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), "-SimulateEvent x 1 2");
    // Pins the actual bytes, because a round trip alone would still pass if encoder and decoder
    // changed together.
    EXPECT_EQ(Bytes(frameBytes.begin(), frameBytes.begin() + 4), (Bytes{'W', 'L', 1, 0x06}));
}

// An empty result is how Encode signals refusal. Removing one byte brings the payload to exactly
// the limit, which must still be encoded.
TEST(FrameCodec, RefusesToEncodeAnOversizedPayload) {
    Bytes payload(FrameCodec::kMaxPayload + 1);
    EXPECT_TRUE(FrameCodec::Encode(MessageType::Command, 1, payload).empty());
    payload.pop_back();
    EXPECT_EQ(FrameCodec::Encode(MessageType::Command, 1, payload).size(),
              FrameCodec::kHeaderSize + FrameCodec::kMaxPayload);
}

struct PayloadCase {
    const char* name;
    MessageType type;
    Bytes payload;
    bool valid;
};

class PayloadCases : public ::testing::TestWithParam<PayloadCase> {};

// Only the verdict and the presence of an error text are checked here; the round trips below
// compare values. Any type other than Reply or ObjectList falls through to the event batch parser,
// so a case for a new type needs its own branch.
TEST_P(PayloadCases, ParsesOrRefuses) {
    const PayloadCase& c = GetParam();
    std::string error, text, objectName;
    bool ok = false;
    std::vector<std::string> names, types;
    std::size_t offset = 0;
    int count = 0;
    bool parsed = c.type == MessageType::Reply ? FrameCodec::ParseReply(c.payload, ok, text, error)
                  : c.type == MessageType::ObjectList
                      ? FrameCodec::ParseObjectList(c.payload, names, types, error)
                      : FrameCodec::ParseEventBatch(c.payload, objectName, offset, count, error);
    EXPECT_EQ(parsed, c.valid) << error;
    if (!parsed) {
        EXPECT_FALSE(error.empty());
    }
}

// Layout: two-byte name length, name, four-byte count, then zeroed record bytes. Count and
// recordBytes are independent so that they can disagree. The high length byte is fixed at zero, so
// names must stay under 256 bytes.
Bytes Batch(const std::string& name, std::uint32_t count, std::size_t recordBytes) {
    Bytes payload;
    payload.reserve(2 + name.size() + 4 + recordBytes);
    payload.push_back(static_cast<std::uint8_t>(name.size()));
    payload.push_back(0);
    for (char c : name) payload.push_back(static_cast<std::uint8_t>(c));
    for (int shift = 0; shift < 32; shift += 8)
        payload.push_back(static_cast<std::uint8_t>(count >> shift));
    payload.resize(payload.size() + recordBytes, 0);
    return payload;
}

// A record takes 184 bytes, so a count of 2 needs 368 and is refused with 184. An object list may
// be empty, but a batch may not. Leftover bytes are refused as well as missing ones.
INSTANTIATE_TEST_SUITE_P(
    Table, PayloadCases,
    ::testing::Values(
        PayloadCase{"ReplyOk", MessageType::Reply, {0, 'O', 'K'}, true},
        PayloadCase{"ReplyFailedEmptyText", MessageType::Reply, {1}, true},
        PayloadCase{"ReplyWithoutStatus", MessageType::Reply, {}, false},
        PayloadCase{"ReplyUnknownStatus", MessageType::Reply, {7, 'x'}, false},
        PayloadCase{"NoObjects", MessageType::ObjectList, {0, 0, 0, 0}, true},
        PayloadCase{"OneObject", MessageType::ObjectList, {1, 0, 0, 0, 1, 0, 'A', 1, 0, 'B'}, true},
        PayloadCase{"ObjectListTruncated", MessageType::ObjectList, {1, 0, 0, 0, 5, 0, 'A'}, false},
        PayloadCase{"ObjectListTrailingBytes", MessageType::ObjectList, {0, 0, 0, 0, 9}, false},
        PayloadCase{
            "ObjectCountTooLarge", MessageType::ObjectList, {0xFF, 0xFF, 0xFF, 0xFF}, false},
        PayloadCase{"BatchOfOne", MessageType::EventBatch, Batch("Events", 1, 184), true},
        PayloadCase{"BatchOfThree", MessageType::EventBatch, Batch("E", 3, 3 * 184), true},
        PayloadCase{"BatchOfNone", MessageType::EventBatch, Batch("E", 0, 0), false},
        PayloadCase{"BatchShortRecord", MessageType::EventBatch, Batch("E", 1, 183), false},
        PayloadCase{"BatchCountAboveBytes", MessageType::EventBatch, Batch("E", 2, 184), false},
        PayloadCase{"BatchCountHuge", MessageType::EventBatch, Batch("E", 0xFFFFFFFFu, 184), false},
        PayloadCase{"BatchNameTruncated", MessageType::EventBatch, Bytes{9, 0, 'E'}, false}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

TEST(FrameCodec, ObjectListRoundTrip) {
    // The empty last name checks that a zero-length string keeps its place in the list.
    std::vector<std::string> names{"SimAcq1", "Events", ""},
        types{"AcqSourceEnt", "EventAcqEnt", "x"};
    Bytes payload;
    ASSERT_TRUE(FrameCodec::ObjectListPayload(names, types, payload));
    std::vector<std::string> readNames, readTypes;
    std::string error;
    ASSERT_TRUE(FrameCodec::ParseObjectList(payload, readNames, readTypes, error)) << error;
    EXPECT_EQ(readNames, names);
    EXPECT_EQ(readTypes, types);
    // Names and types are paired by position, so lists of different lengths are refused.
    EXPECT_FALSE(FrameCodec::ObjectListPayload({"a"}, {}, payload));
}

TEST(FrameCodec, EventBatchRoundTripKeepsRecordBytes) {
    VymDataTypes::EventRec records[2];
    // Gives every byte a known value, since the comparison below covers whole records, not single
    // fields.
    std::memset(records, 0, sizeof records);
    records[0].timeStamp = 123456789012345ull;
    records[0].eventID = 65535;
    records[1].ttlValue = 7;
    std::strcpy(records[1].eventString, "Reward");
    Bytes payload;
    ASSERT_TRUE(FrameCodec::EventBatchPayload("Events", records, payload));
    std::string name, error;
    std::size_t offset = 0;
    int count = 0;
    ASSERT_TRUE(FrameCodec::ParseEventBatch(payload, name, offset, count, error)) << error;
    EXPECT_EQ(name, "Events");
    // Stops the test on a wrong count, before the comparison reads two records from the payload.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::memcmp(payload.data() + offset, records, sizeof records), 0);
    EXPECT_FALSE(FrameCodec::EventBatchPayload("Events", {}, payload));
}

}  // namespace
