/*
 * Encodes frames with FrameCodec, writes them to a blocking socket and reads the answers back as a
 * header followed by its payload. Connect must come first, since it opens the socket the other
 * calls use. Commands and stream requests are a Send followed by a Receive, so each takes the next
 * frame that arrives as its answer.
 */
#include "tests/support/RawClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using VymWirelace::FrameCodec;
using VymWirelace::MessageType;

RawClient::~RawClient() {
    if (fd >= 0) close(fd);
}

bool RawClient::Connect(int port, const std::string& greeting) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    // The greeting uses id 1, and lastId starts at 1, so the first command or stream request goes
    // out with id 2.
    Send(MessageType::Hello, 1, greeting);
    return Receive().ok;
}

void RawClient::Send(MessageType type, std::uint32_t id, const std::string& text) {
    auto frame = FrameCodec::EncodeText(type, id, text);
    // ASSERT_EQ needs a function returning void, and a failure leaves only Send: the caller
    // carries on to its Receive.
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
}

RawClient::Answer RawClient::Receive(std::chrono::milliseconds limit) {
    Answer answer;
    std::vector<std::uint8_t> header(FrameCodec::kHeaderSize);
    VymWirelace::FrameHeader decoded;
    std::string error;
    if (!readExactly(header, limit) || !FrameCodec::DecodeHeader(header.data(), decoded, error))
        return answer;
    // The header has to be decoded first because it alone tells how many payload bytes follow. A
    // length of 0 makes readExactly succeed without touching the socket.
    std::vector<std::uint8_t> payload(decoded.payloadLength);
    if (!readExactly(payload, limit) ||
        !FrameCodec::ParseReply(payload, answer.ok, answer.text, error))
        return answer;
    answer.id = decoded.requestId;
    // Set last, so a timeout, a bad header or an unreadable payload returns with received still
    // false.
    answer.received = decoded.type == MessageType::Reply;
    return answer;
}

RawClient::Answer RawClient::Command(const std::string& text) {
    Send(MessageType::Command, ++lastId, text);
    return Receive();
}

bool RawClient::OpenStream(const std::string& name) {
    Send(MessageType::OpenStream, ++lastId, name);
    const Answer answer = Receive();
    return answer.received && answer.ok;
}

bool RawClient::WaitForClose(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[64 * 1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watch{fd, POLLIN, 0};
        // A poll that times out goes round again, and the deadline check above ends the loop.
        if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        // Waiting data is read and thrown away until read gives 0 for an orderly close or a
        // negative value for a broken connection.
        if (read(fd, buffer, sizeof buffer) <= 0) return true;
    }
}

// The size of bytes on entry is the amount to read. The limit applies to each wait for more data,
// starting afresh after every piece.
bool RawClient::readExactly(std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(limit.count())) <= 0) return false;
        ssize_t size = read(fd, bytes.data() + done, bytes.size() - done);
        if (size <= 0) return false;
        done += static_cast<std::size_t>(size);
    }
    return true;
}
