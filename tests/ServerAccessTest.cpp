// Who may drive a server: the allow list, the token in the Hello, the refusal to
// listen beyond loopback unasked, the greeting's timeout and the limits on
// connections still to greet, the bounded notes about refused and closed
// connections, and the peer's text shown escaped. The parts alone, then the
// server core on real sockets, then zelvane-sim, zelvane-bridge and zelvane-run
// as processes. The "other host" is 127.0.0.2: Linux routes all of 127/8 to lo.
#include "simulator/AllowList.h"

#include "simulator/ClientToken.h"
#include "simulator/HelloPayload.h"
#include "simulator/NoteGate.h"
#include "simulator/PendingGreetings.h"
#include "simulator/SimServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "text/SecretFile.h"
#include "wirelace/FrameCodec.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using VymWirelace::FrameCodec;
using VymWirelace::MessageType;

namespace {

// Contains an equals sign of its own, so a Hello accepted with it also shows that a field is split
// at its first equals sign. The tests search logs and error output for this text.
const std::string kSecret = "s3cret-Token+/=";

// ---- The parts alone ----

struct AllowCase {
    const char* name;
    const char* list;
    const char* address;
    // Whether Contains is expected to say yes. Each list in the table must parse, so a refusal
    // here is about the address and not about the syntax.
    bool allowed;
};

class AllowCases : public ::testing::TestWithParam<AllowCase> {};

TEST_P(AllowCases, MatchesAddressesAndNetworks) {
    AllowList list;
    std::string error;
    ASSERT_TRUE(list.Add(GetParam().list, error)) << error;
    EXPECT_EQ(list.Contains(asio::ip::make_address(GetParam().address)), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AllowCases,
    ::testing::Values(AllowCase{"SameHost", "10.0.0.5", "10.0.0.5", true},
                      AllowCase{"OtherHost", "10.0.0.5", "10.0.0.6", false},
                      AllowCase{"InNetwork", "10.0.1.0/24", "10.0.1.77", true},
                      AllowCase{"OutOfNetwork", "10.0.1.0/24", "10.0.2.1", false},
                      AllowCase{"OddPrefix", "10.0.0.0/9", "10.127.255.255", true},
                      AllowCase{"OddPrefixOut", "10.0.0.0/9", "10.128.0.0", false},
                      AllowCase{"HostBitsIgnored", "10.0.1.9/24", "10.0.1.1", true},
                      AllowCase{"Everything", "0.0.0.0/0", "192.168.3.4", true},
                      AllowCase{"SecondOfList", "10.0.0.5, 127.0.0.1", "127.0.0.1", true},
                      AllowCase{"V6Host", "::1", "::1", true},
                      AllowCase{"V6Network", "fd00:1::/32", "fd00:1:ffff::3", true},
                      AllowCase{"V6Out", "fd00:1::/32", "fd00:2::3", false},
                      AllowCase{"V4MappedClient", "127.0.0.1", "::ffff:127.0.0.1", true},
                      AllowCase{"V4ListV6Client", "127.0.0.1", "::1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The prefix may not exceed 32 for IPv4 or 128 for IPv6, and an empty entry between two commas
// spoils the whole list.
TEST(AllowList, RefusesWhatIsNoAddressOrPrefix) {
    for (const char* bad : {"", "10.0.0", "host.example", "10.0.0.1/33", "::1/129", "10.0.0.1/",
                            "10.0.0.1/x", "10.0.0.1/-1", "10.0.0.1,,10.0.0.2"}) {
        AllowList list;
        std::string error;
        EXPECT_FALSE(list.Add(bad, error)) << bad;
        // Searching backwards from position 0 finds the text at the very start or not at all, so
        // this tests for a beginning.
        EXPECT_EQ(error.rfind("--allow: ", 0), 0u) << error;
    }
    // A list that was never filled lets everybody in. A true from Contains therefore does not tell
    // that a list was given; InUse does.
    AllowList none;
    EXPECT_FALSE(none.InUse());
    EXPECT_TRUE(none.Contains(asio::ip::make_address("203.0.113.9")));
}

TEST(AllowList, DescribesItsNetworks) {
    AllowList list;
    std::string error;
    ASSERT_TRUE(list.Add("10.0.0.5,10.0.1.0/24", error));
    // A second Add extends the list instead of replacing it. In the description an address given
    // without a prefix comes back without one.
    ASSERT_TRUE(list.Add("fd00::/8", error));
    EXPECT_EQ(list.Describe(), "10.0.0.5, 10.0.1.0/24, fd00::/8");
}

// A Hello payload is a description, then fields of the form name=value, with a NUL before each. A
// payload without a NUL is all description.
TEST(HelloPayload, SplitsTheDescriptionFromTheFields) {
    HelloPayload plain = HelloPayload::Parse("Zelvane 1.0");
    EXPECT_EQ(plain.description, "Zelvane 1.0");
    EXPECT_FALSE(plain.token);

    using namespace std::string_literals;
    // The s suffix keeps the NULs; a plain literal would end at the first one. The first token
    // field wins over the second, and its value runs on past the later equals sign, giving abc=d.
    HelloPayload tokened = HelloPayload::Parse("Zelvane\0other=1\0token=abc=d\0token=second"s);
    EXPECT_EQ(tokened.description, "Zelvane");
    ASSERT_TRUE(tokened.token);
    EXPECT_EQ(*tokened.token, "abc=d");

    // A token that is present but empty differs from none at all, which is why the field is an
    // optional and not just a string.
    HelloPayload empty = HelloPayload::Parse("\0token="s);
    EXPECT_EQ(empty.description, "");
    ASSERT_TRUE(empty.token);
    EXPECT_EQ(*empty.token, "");

    // Field names match whole and with their case, so neither tokenx nor TOKEN counts.
    EXPECT_FALSE(HelloPayload::Parse("x\0tokenx=1\0TOKEN=2\0"s).token);
}

TEST(ClientToken, ComparesWholeSecrets) {
    EXPECT_TRUE(ClientToken::SameSecret("abc", "abc"));
    EXPECT_FALSE(ClientToken::SameSecret("abc", "abd"));
    EXPECT_FALSE(ClientToken::SameSecret("abc", "ab"));
    EXPECT_FALSE(ClientToken::SameSecret("abc", "abcd"));
    EXPECT_FALSE(ClientToken::SameSecret("abc", ""));
    // Built with an explicit length of 2 to keep the NUL. Compared as C strings the two would look
    // equal, but the lengths differ.
    EXPECT_FALSE(ClientToken::SameSecret("a", std::string("a\0", 2)));
}

// Writes a token file with mode and returns its path.
std::string TokenFile(const TempDir& temp, const std::string& content,
                      std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write) {
    // The name is fixed, so a second call with the same folder overwrites the first token file.
    const auto path = temp.Path() / "rig.token";
    WriteFileBytes(path, content);
    // Sets the exact mode after the file exists, so that the umask of the test run does not decide
    // whether the file counts as private.
    std::filesystem::permissions(path, mode);
    return path.string();
}

// Trailing blanks and line ends are taken off the file's content but not off what the client
// sends: the secret with one blank added is judged Wrong. A Hello with no token field is judged
// Missing, a separate verdict that leads to a separate reply.
TEST(ClientToken, LoadsTheFilesContentWithoutTrailingLineEnds) {
    TempDir temp;
    ClientToken token;
    std::string error;
    ASSERT_TRUE(token.Load(TokenFile(temp, kSecret + " \t\r\n\n"), error)) << error;
    EXPECT_TRUE(token.IsSet());
    HelloPayload hello;
    EXPECT_EQ(token.Check(hello), ClientToken::Verdict::Missing);
    hello.token = kSecret;
    EXPECT_EQ(token.Check(hello), ClientToken::Verdict::Accepted);
    hello.token = kSecret + " ";
    EXPECT_EQ(token.Check(hello), ClientToken::Verdict::Wrong);
}

// A file that must not be accepted, with a piece of the error text that tells the reason.
struct BadTokenCase {
    const char* name;
    std::string content;
    std::filesystem::perms mode;
    const char* says;
};

class BadTokenFiles : public ::testing::TestWithParam<BadTokenCase> {};

TEST_P(BadTokenFiles, AreRefusedWithoutShowingTheirContent) {
    TempDir temp;
    const std::string path = TokenFile(temp, GetParam().content, GetParam().mode);
    ClientToken token;
    std::string error;
    EXPECT_FALSE(token.Load(path, error));
    // A failed Load leaves the token unset. Because a server without a token asks for none, a
    // caller has to stop on false instead of going on; the programs below exit with 2.
    EXPECT_FALSE(token.IsSet());
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // The cases with readable content have "hunter" in it, so one search shows that the message
    // does not quote the file.
    EXPECT_EQ(error.find("hunter"), std::string::npos) << error;
}

// Mode 600. The first two refused cases add a single bit for the group or for others to it, and
// one such bit is enough.
constexpr auto kOwner = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// TooLong has 6 + 4096 = 4102 bytes. Nul passes the length 10 for 6 letters, the NUL and 3
// letters, since the literal alone would be cut to "hunter" and be a valid token.
INSTANTIATE_TEST_SUITE_P(
    Table, BadTokenFiles,
    ::testing::Values(BadTokenCase{"ReadableByOthers", "hunter2",
                                   kOwner | std::filesystem::perms::others_read, "chmod 600 "},
                      BadTokenCase{"WritableByGroup", "hunter2",
                                   kOwner | std::filesystem::perms::group_write, "chmod 600 "},
                      BadTokenCase{"Empty", " \r\n", kOwner, "is empty"},
                      BadTokenCase{"TooLong", "hunter" + std::string(kMaxSecretBytes, 'x'), kOwner,
                                   "longer than 4096 bytes"},
                      BadTokenCase{"Nul", std::string("hunter\0two", 10), kOwner, "NUL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientToken, MissingFileIsRefused) {
    ClientToken token;
    std::string error;
    EXPECT_FALSE(token.Load("/no/such/rig.token", error));
    EXPECT_NE(error.find("cannot read the token file /no/such/rig.token"), std::string::npos)
        << error;
}

// Times are passed in, so the test needs no sleep. "one" is written and shuts the gate for a
// second. "two" and "three" are held, but just the text of the latest is kept: at 1 s "three"
// comes out and "two" is the 1 more.
TEST(NoteGate, WritesOneASecondAndCountsTheRest) {
    NoteGate gate("refused");
    const auto start = NoteGate::Clock::now();
    EXPECT_EQ(gate.Offer(start, "one"), "one");
    EXPECT_EQ(gate.Offer(start + 10ms, "two"), "");
    EXPECT_EQ(gate.Offer(start + 20ms, "three"), "");
    EXPECT_TRUE(gate.HasHeld());
    EXPECT_EQ(gate.NextOpening(), start + 1s);
    EXPECT_EQ(gate.Release(start + 1s), "three; 1 more refused since");
    EXPECT_FALSE(gate.HasHeld());
    // With nothing held, Release writes nothing and must not shut the gate again. If it did, the
    // gate would stay shut until 4 s and "five", offered at 2 s, would be held back.
    EXPECT_EQ(gate.Release(start + 3s), "");
    // The release at 1 s counts as a write, so the gate opens next at 2 s and this one has to
    // wait.
    EXPECT_EQ(gate.Offer(start + 1500ms, "four"), "");
    EXPECT_EQ(gate.Offer(start + 2s, "five"), "five; 1 more refused since");
    EXPECT_EQ(gate.Offer(start + 5s, "six"), "six");
}

TEST(PendingGreetings, PushesOutTheOldestOfAHostThenTheOldestOfAll) {
    // Two per host and three in all. Adding 4 finds host a full with 1 and 3, so 1 goes. Adding 5
    // keeps host b within its two but makes four in all, so 2 goes, the oldest of any host. The
    // flag hostFull tells the two reasons apart.
    PendingGreetings pending(2, 3);
    const auto a = asio::ip::make_address("10.0.0.1");
    const auto b = asio::ip::make_address("10.0.0.2");
    EXPECT_TRUE(pending.Add(1, a).empty());
    EXPECT_TRUE(pending.Add(2, b).empty());
    EXPECT_TRUE(pending.Add(3, a).empty());
    auto evicted = pending.Add(4, a);  // a's third: its oldest goes
    ASSERT_EQ(evicted.size(), 1u);
    EXPECT_EQ(evicted[0].id, 1u);
    EXPECT_TRUE(evicted[0].hostFull);
    evicted = pending.Add(5, b);  // four in all: the oldest of all goes
    ASSERT_EQ(evicted.size(), 1u);
    EXPECT_EQ(evicted[0].id, 2u);
    EXPECT_FALSE(evicted[0].hostFull);
    pending.Remove(3);
    // An unknown id is ignored. Entries 3, 4 and 5 were left, so after removing 3 the count is 2.
    pending.Remove(99);
    EXPECT_EQ(pending.Count(), 2u);
}

// ---- Raw sockets ----

// One connection spoken by hand from a chosen address of 127/8, to send a Hello
// with fields, to stay silent, and to see the server close. Every wait is bounded.
class RawSocket {
  public:
    // received turns true last, when a whole frame of type Reply has been read. After a timeout, a
    // close or a bad frame it stays false, and a false ok then does not mean that the server said
    // no.
    struct Reply {
        bool received = false;
        bool ok = false;
        std::string text;
    };

    RawSocket() = default;
    ~RawSocket() { Close(); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    // The source is set to -1 so that its destructor closes nothing; otherwise both objects would
    // close the same descriptor.
    RawSocket(RawSocket&& other) noexcept : fd(other.fd) { other.fd = -1; }

    // Binding to source first makes the server see that address as the peer, while the target
    // stays 127.0.0.1. The source port is left at 0 for the system to choose. The result is false
    // as soon as one of the steps fails.
    bool Connect(int port, const char* source = "127.0.0.1") {
        // Close-on-exec keeps programs started later from inheriting the descriptor. A copy held
        // by a child would keep the connection open after Close.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
               connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    void Send(MessageType type, std::uint32_t id, const std::string& payload) {
        const auto frame = FrameCodec::EncodeText(type, id, payload);
        // The frame has to go out in one write; a short write counts as a failure. The ASSERT
        // leaves just this function, so the calling test runs on.
        ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    void Hello(const std::string& payload) { Send(MessageType::Hello, 1, payload); }
    // Reads the fixed-size header first, because it tells how many bytes of payload follow. The
    // limit applies to each wait for data and not to the whole reply.
    Reply Receive(std::chrono::milliseconds limit = 5s) {
        Reply reply;
        std::vector<std::uint8_t> header(FrameCodec::kHeaderSize);
        VymWirelace::FrameHeader decoded;
        std::string error;
        if (!readExactly(header, limit) || !FrameCodec::DecodeHeader(header.data(), decoded, error))
            return reply;
        std::vector<std::uint8_t> payload(decoded.payloadLength);
        if (!readExactly(payload, limit) ||
            !FrameCodec::ParseReply(payload, reply.ok, reply.text, error))
            return reply;
        reply.received = decoded.type == MessageType::Reply;
        return reply;
    }
    // True when the server has closed the connection within limit; unread
    // counts the bytes that came before the end.
    bool WaitForClose(std::chrono::milliseconds limit = 5s, std::size_t* unread = nullptr) {
        const auto end = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd watch{fd, POLLIN, 0};
            // Waits in slices of 50 ms, so that the deadline is looked at again even when nothing
            // arrives.
            if (poll(&watch, 1, 50) <= 0) continue;
            const ssize_t size = read(fd, buffer, sizeof buffer);
            // 0 is an orderly end and a negative result is an error such as a reset. A server that
            // closes while input is still unread can cause a reset, so both count as closed.
            if (size <= 0) return true;
            // Adds to the caller's counter without clearing it, so the caller has to start it at
            // 0.
            if (unread) *unread += static_cast<std::size_t>(size);
        }
        return false;
    }
    // True when the server has closed the connection already (nothing waits).
    bool IsClosed() {
        pollfd watch{fd, POLLIN, 0};
        char byte;
        // Peeking leaves waiting bytes for a later Receive. If bytes are still unread ahead of the
        // end, the answer is false.
        return poll(&watch, 1, 0) == 1 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    // Resetting fd makes a second call harmless, including the one from the destructor.
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }

  private:
    // A stream may deliver fewer bytes than asked for, hence the loop. An empty vector succeeds at
    // once, which covers a frame without payload.
    bool readExactly(std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd watch{fd, POLLIN, 0};
            if (poll(&watch, 1, static_cast<int>(limit.count())) <= 0) return false;
            const ssize_t size = read(fd, bytes.data() + done, bytes.size() - done);
            if (size <= 0) return false;
            done += static_cast<std::size_t>(size);
        }
        return true;
    }

    int fd = -1;
};

std::string HelloWithToken(const std::string& description, const std::string& token) {
    // The NUL is added as a string of length 1; written inside the literal it would end the
    // literal, and the field would be lost.
    return description + std::string(1, '\0') + "token=" + token;
}

// ---- The server core ----

class ServerDoorTest : public ::testing::Test {
  protected:
    // The sink is set before the server starts, so the first lines are caught too. Starting is
    // left to the tests, which set limits and lists beforehand.
    void SetUp() override {
        server.SetLogSink([this](const std::string& line) {
            // The server may write while the test thread reads, so the list is changed under the
            // lock.
            std::lock_guard guard(lock);
            lines.push_back(line);
        });
    }
    // Port 0 lets the system pick a free port, which the tests then ask for with Port().
    void Start() {
        std::string error;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
    }
    // Returns a copy, so that callers can walk through the lines without holding the lock while
    // the server goes on writing.
    std::vector<std::string> Lines() {
        std::lock_guard guard(lock);
        return lines;
    }
    // Looks once and does not wait. A client can see its connection close before the line about it
    // is written, so tests often wrap this in WaitFor.
    bool Logged(const std::string& text) {
        const auto all = Lines();
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    std::size_t CountLogged(const std::string& text) {
        const auto all = Lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

    std::mutex lock;
    std::vector<std::string> lines;  // guarded by lock
    // Last, so that it stops, and writes its last lines, first.
    SimServer server;
};

TEST_F(ServerDoorTest, ClosesAConnectionThatDoesNotGreetInTime) {
    server.SetGreetingTimeout(200ms);
    Start();
    RawSocket silent;
    ASSERT_TRUE(silent.Connect(server.Port()));
    // Seeing the count at 1 first proves that the server took the connection; without it a later 0
    // would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return server.PendingGreetingCount() == 1; }));
    EXPECT_TRUE(silent.WaitForClose());
    EXPECT_TRUE(WaitFor([&] { return server.PendingGreetingCount() == 0; }));
    EXPECT_TRUE(WaitFor([&] {
        return Logged(
            "closed a connection from 127.0.0.1 before its greeting: no greeting "
            "within 200 ms");
    }));
    // A connection becomes a session by greeting, so this one was not counted.
    EXPECT_EQ(server.SessionCount(), 0);
}

TEST_F(ServerDoorTest, AGreetedClientIsNotClosedByTheGreetingTimeout) {
    server.SetGreetingTimeout(100ms);
    Start();
    RawSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    client.Hello("prompt client");
    EXPECT_TRUE(client.Receive().ok);
    ASSERT_TRUE(WaitFor([&] { return Logged("client connected: 127.0.0.1:"); }));
    // Well past the timeout, the client is still served.
    RawSocket late;
    // This silent connection is the clock. It opens after the client has greeted, so once the
    // server closes it for its 100 ms, the client has been connected longer than the timeout.
    ASSERT_TRUE(late.Connect(server.Port()));
    EXPECT_TRUE(late.WaitForClose());
    client.Send(MessageType::Command, 2, "-Still");
    const auto reply = client.Receive();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, "OK: -Still");
}

// The three silent connections and the one about to greet make four from this address, just the
// number a host may have waiting, so none is pushed out. A greeting turns a waiting connection
// into a session and frees its place.
TEST_F(ServerDoorTest, SilentConnectionsTakeNoClientSlot) {
    server.SetMaxClients(1);
    Start();
    std::vector<RawSocket> silent(3);
    for (RawSocket& socket : silent) ASSERT_TRUE(socket.Connect(server.Port()));
    ASSERT_TRUE(WaitFor([&] { return server.PendingGreetingCount() == 3; }));
    RawSocket first, second;
    ASSERT_TRUE(first.Connect(server.Port()));
    first.Hello("first");
    EXPECT_TRUE(first.Receive().ok);
    EXPECT_EQ(server.SessionCount(), 1);
    // The client limit applies when a client greets.
    ASSERT_TRUE(second.Connect(server.Port()));
    second.Hello("second");
    // A client over the limit gets no reply, just the close. This differs from a refused token,
    // which is answered first.
    EXPECT_FALSE(second.Receive().received);
    EXPECT_TRUE(second.WaitForClose());
    EXPECT_TRUE(WaitFor([&] { return Logged("connection closed: 1 clients connected already"); }));
}

TEST_F(ServerDoorTest, AHostsFifthConnectionStillToGreetPushesOutItsOldest) {
    Start();
    std::vector<RawSocket> silent(PendingGreetings::kDefaultPerHost + 1);
    for (std::size_t i = 0; i < silent.size(); ++i) {
        ASSERT_TRUE(silent[i].Connect(server.Port(), "127.0.0.2"));
        // In order: the server has taken each before the next comes.
        ASSERT_TRUE(WaitFor([&] {
            // The expected counts are 1, 2, 3, 4 and 4: the fifth comes in as the first goes out.
            // The last wait can therefore pass before the server has seen the fifth, and the close
            // of silent[0] is what confirms it.
            return server.PendingGreetingCount() ==
                   static_cast<int>(std::min(i + 1, PendingGreetings::kDefaultPerHost));
        }));
    }
    EXPECT_TRUE(silent[0].WaitForClose());
    for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(silent[i].IsClosed()) << i;
    // Another host is not pushed out by the first one's crowd.
    RawSocket other;
    ASSERT_TRUE(other.Connect(server.Port(), "127.0.0.1"));
    ASSERT_TRUE(WaitFor([&] { return server.PendingGreetingCount() == 5; }));
    other.Hello("other host");
    EXPECT_TRUE(other.Receive().ok);
    EXPECT_TRUE(
        Logged("closed a connection from 127.0.0.2 before its greeting: 4 connections "
               "still to greet from 127.0.0.2 already; oldest closed"));
}

TEST_F(ServerDoorTest, ConnectionsFromOutsideTheAllowListAreClosedAtOnce) {
    AllowList allow;
    std::string error;
    ASSERT_TRUE(allow.Add("127.0.0.1", error));
    server.SetAllowList(allow);
    Start();
    RawSocket outsider;
    ASSERT_TRUE(outsider.Connect(server.Port(), "127.0.0.2"));
    // The outsider sends nothing and is still closed, so the address is judged before a greeting
    // is awaited.
    EXPECT_TRUE(outsider.WaitForClose());
    EXPECT_TRUE(
        WaitFor([&] { return Logged("refused a connection from 127.0.0.2 (not in --allow)"); }));
    RawSocket insider;
    ASSERT_TRUE(insider.Connect(server.Port(), "127.0.0.1"));
    insider.Hello("insider");
    EXPECT_TRUE(insider.Receive().ok);
}

// On a socket of both families an IPv4 client is matched and shown as itself.
TEST_F(ServerDoorTest, AnIpv4ClientOfADualStackSocketIsMatchedAsIpv4) {
    AllowList allow;
    std::string error;
    ASSERT_TRUE(allow.Add("127.0.0.1", error));
    server.SetAllowList(allow);
    if (!server.Start("::", 0, error)) GTEST_SKIP() << "no IPv6 here: " << error;
    RawSocket outsider, insider;
    ASSERT_TRUE(outsider.Connect(server.Port(), "127.0.0.2"));
    EXPECT_TRUE(outsider.WaitForClose());
    EXPECT_TRUE(
        WaitFor([&] { return Logged("refused a connection from 127.0.0.2 (not in --allow)"); }));
    ASSERT_TRUE(insider.Connect(server.Port(), "127.0.0.1"));
    insider.Hello("insider");
    EXPECT_TRUE(insider.Receive().ok);
    EXPECT_TRUE(WaitFor([&] { return Logged("client connected: 127.0.0.1:"); }));
}

// A crowd of refusals gives a line, then a second later the last of the rest
// with the count of the others: every refusal is counted, few are written.
TEST_F(ServerDoorTest, RefusalsAreWrittenOnceASecondWithTheirCount) {
    AllowList allow;
    std::string error;
    ASSERT_TRUE(allow.Add("127.0.0.1", error));
    server.SetAllowList(allow);
    Start();
    constexpr int kCrowd = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCrowd; ++i) {
        RawSocket outsider;
        ASSERT_TRUE(outsider.Connect(server.Port(), "127.0.0.2"));
        // Waiting for each close makes the refusals follow one another, so all 50 have happened
        // when the counting starts.
        ASSERT_TRUE(outsider.WaitForClose());
    }
    const std::string refused = "refused a connection from 127.0.0.2 (not in --allow)";
    // Told within about a second after the first line, all of them.
    const auto counted = [&] {
        std::size_t total = 0;
        for (const std::string& line : Lines()) {
            if (line.rfind(refused, 0) != 0) continue;
            total += 1;
            const auto more = line.find("; ");
            // A line stands for itself plus the number after "; ". If all 50 refusals fall within
            // the first second, the first line gives 1 and the second, ending in "48 more refused
            // since", gives 1 + 48, together 50. stoul stops at the first character that is no
            // digit.
            if (more != std::string::npos) total += std::stoul(line.substr(more + 2));
        }
        return total;
    };
    EXPECT_TRUE(WaitFor([&] { return counted() == kCrowd; }, 10s)) << counted();
    // Dividing two durations gives whole seconds. The 2 added to the limit covers the line written
    // at the very start and the second that was cut off.
    const auto seconds = (std::chrono::steady_clock::now() - start) / 1s;
    EXPECT_LE(CountLogged(refused), static_cast<std::size_t>(seconds) + 2);
}

// Starts the server in SetUp with the token already set, so tests built on this class must not
// call Start again.
class TokenDoorTest : public ServerDoorTest {
  protected:
    void SetUp() override {
        // The base comes first because it installs the log sink, and ExpectNoSecretLogged relies
        // on those lines.
        ServerDoorTest::SetUp();
        ClientToken token;
        std::string error;
        ASSERT_TRUE(token.Load(TokenFile(temp, kSecret + "\n"), error)) << error;
        server.SetToken(token);
        Start();
    }
    void ExpectNoSecretLogged() {
        for (const std::string& line : Lines()) {
            EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
            // The wrong tokens contain "guess", as does a field with another name, so this covers
            // wrong secrets and unknown fields as well as the right token.
            EXPECT_EQ(line.find("guess"), std::string::npos) << line;
        }
    }

    TempDir temp;
};

struct TokenCase {
    const char* name;
    std::string hello;
    bool ok;
    const char* reply;  // when refused
    const char* note;
};

// Uses WithParamInterface because TokenDoorTest is already a Test; TestWithParam would bring in a
// second Test base.
class TokenCases : public TokenDoorTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenCases, AHelloIsAcceptedOnlyWithTheToken) {
    RawSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    client.Hello(GetParam().hello);
    const auto reply = client.Receive();
    // A refused Hello is answered before the close, so the client can learn the reason.
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.ok, GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(reply.text, "zelvane-sim 1.0");
        client.Send(MessageType::Command, 2, "-Go");
        EXPECT_EQ(client.Receive().text, "OK: -Go");
        EXPECT_EQ(server.SessionCount(), 1);
    } else {
        EXPECT_EQ(reply.text, GetParam().reply);
        EXPECT_TRUE(client.WaitForClose());
        EXPECT_TRUE(WaitFor([&] { return Logged(GetParam().note); }));
        // A refusal also has to take the connection off the list of those still to greet, or it
        // would go on using up its host's places.
        EXPECT_TRUE(WaitFor([&] { return server.PendingGreetingCount() == 0; }));
        EXPECT_EQ(server.SessionCount(), 0);
    }
    ExpectNoSecretLogged();
}

// Fields without a token count as a missing token, not a wrong one. Its length 22 is 10 for the
// description, 1 for the NUL and 11 for the field. A prefix of the secret and the secret with more
// behind it are both wrong, so the whole length is compared.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenCases,
    ::testing::Values(TokenCase{"Right", HelloWithToken("rig client", kSecret), true, "", ""},
                      TokenCase{"Missing", "rig client", false, "ERROR: the server needs a token",
                                "refused a client from 127.0.0.1: no token"},
                      TokenCase{"FieldsWithoutToken", std::string("rig client\0other=guess", 22),
                                false, "ERROR: the server needs a token",
                                "refused a client from 127.0.0.1: no token"},
                      TokenCase{"Wrong", HelloWithToken("rig client", "guess"), false,
                                "ERROR: the server refused the token",
                                "refused a client from 127.0.0.1: wrong token"},
                      TokenCase{"Prefix", HelloWithToken("rig client", kSecret.substr(0, 5)), false,
                                "ERROR: the server refused the token",
                                "refused a client from 127.0.0.1: wrong token"},
                      TokenCase{"Longer", HelloWithToken("rig client", kSecret + "guess"), false,
                                "ERROR: the server refused the token",
                                "refused a client from 127.0.0.1: wrong token"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused client is closed: what it sends after its Hello is never answered.
TEST_F(TokenDoorTest, NothingIsAnsweredAfterARefusedHello) {
    RawSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    client.Hello(HelloWithToken("x", "guess"));
    // Sent without waiting for the answer, so the command may already lie in the server's input
    // when the Hello is refused.
    client.Send(MessageType::Command, 2, "-Sneak");
    const auto reply = client.Receive();
    EXPECT_TRUE(reply.received);
    EXPECT_FALSE(reply.ok);
    std::size_t more = 0;
    EXPECT_TRUE(client.WaitForClose(5s, &more));
    // No bytes after the first reply means that the command got no answer, and the count below
    // shows that it was not taken as a command either.
    EXPECT_EQ(more, 0u);
    EXPECT_EQ(server.CommandCount(), 0u);
}

// A server without a token takes the text before the NUL as the description and
// never shows what follows it.
TEST_F(ServerDoorTest, WithoutATokenTheFieldsAreIgnoredAndNeverShown) {
    Start();
    RawSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    client.Hello(HelloWithToken("new client \x1b[31m", kSecret));
    EXPECT_TRUE(client.Receive().ok);
    // Waits for the line first; with an empty log the loop below would pass without having checked
    // anything.
    ASSERT_TRUE(WaitFor([&] { return Logged("client connected: 127.0.0.1:"); }));
    for (const std::string& line : Lines()) {
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    // The escape byte appears as the four characters \x1b, and the description ends where the NUL
    // was.
    EXPECT_TRUE(Logged("(new client \\x1b[31m)"));
}

// ---- The programs ----

ChildProcess StartProgram(const char* program, std::vector<std::string> arguments) {
    return ChildProcess(program, std::move(arguments));
}

// The port of "listening on ADDR:PORT", the first line; 0 otherwise.
int ListeningPort(ChildProcess& process) {
    // Takes the first line off the program's output, so it has to run before other reads; what
    // follows can then be read as commands.
    const std::string line = process.ReadLine();
    // The last colon is the one before the port, since an IPv6 address has colons of its own.
    const auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) return 0;
    return std::atoi(line.c_str() + colon + 1);
}

std::vector<std::string> BridgeArguments(std::vector<std::string> arguments) {
    // The bridge is given a program to run. cat copies its input to its output and goes on until
    // its input ends, so it does not quit during a test.
    arguments.insert(arguments.end(), {"--exec", "/bin/cat"});
    return arguments;
}

struct ProgramCase {
    const char* name;
    const char* path;
    // Selects the additional arguments and, where the two programs differ, the expected output.
    bool bridge;
};

class Programs : public ::testing::TestWithParam<ProgramCase> {
  protected:
    ChildProcess Start(std::vector<std::string> arguments) {
        if (GetParam().bridge) arguments = BridgeArguments(std::move(arguments));
        return StartProgram(GetParam().path, std::move(arguments));
    }
};

TEST_P(Programs, RefuseToListenBeyondLoopbackUnlessTold) {
    for (const char* address : {"0.0.0.0", "::"}) {
        ChildProcess process = Start({"--bind", address, "--port", "0"});
        // Exit code 2 also stands for an unusable token file or allow list in the tests below,
        // whereas a failed run of zelvane-run gives 1.
        EXPECT_EQ(process.Wait(), 2) << address;
        const std::string errors = process.ErrorText();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        for (const char* option : {"--allow", "--token-file", "--insecure-open"})
            EXPECT_NE(errors.find(option), std::string::npos) << errors;
        // Nothing on the standard output means that the program did not announce a port before it
        // gave up.
        EXPECT_EQ(process.ReadLine(100ms), "");
    }
}

TEST_P(Programs, ListenOnAnyLoopbackAddressByDefault) {
    ChildProcess process = Start({"--bind", "127.0.0.2", "--port", "0"});
    const int port = ListeningPort(process);
    ASSERT_NE(port, 0);
    EXPECT_EQ(process.ErrorText().find("WARNING"), std::string::npos);
}

TEST_P(Programs, InsecureOpenStartsWithAWarning) {
    ChildProcess process = Start({"--bind", "0.0.0.0", "--port", "0", "--insecure-open"});
    const int port = ListeningPort(process);
    ASSERT_NE(port, 0);
    // The port line and the warning come through different streams, so having read one does not
    // mean that the other has arrived.
    ASSERT_TRUE(process.WaitForError("WARNING: "));
    const std::string errors = process.ErrorText();
    const auto warning = errors.find("WARNING: ");
    // The warning has to begin a line, either as the first text or right after a line break.
    EXPECT_TRUE(warning == 0 || errors[warning - 1] == '\n') << errors;
    // Names the port the system chose, not the 0 that was asked for.
    EXPECT_NE(errors.find("anyone who can reach 0.0.0.0 port " + std::to_string(port)),
              std::string::npos)
        << errors;
    RawSocket client;
    ASSERT_TRUE(client.Connect(port, "127.0.0.2"));
    client.Hello("anyone");
    EXPECT_TRUE(client.Receive().ok);
}

TEST_P(Programs, RefuseATokenFileOthersMayRead) {
    TempDir temp;
    // Reading by the group alone is enough to be refused. The message gives the chmod command with
    // the path, ready to copy, but not the content.
    const std::string path = TokenFile(temp, kSecret, kOwner | std::filesystem::perms::group_read);
    ChildProcess process = Start({"--port", "0", "--token-file", path});
    EXPECT_EQ(process.Wait(), 2);
    const std::string errors = process.ErrorText();
    EXPECT_NE(errors.find("chmod 600 " + path), std::string::npos) << errors;
    EXPECT_EQ(errors.find(kSecret), std::string::npos) << errors;
}

TEST_P(Programs, RefuseABadAllowList) {
    // The first address is good. One bad entry still stops the program, and the message names that
    // entry alone.
    ChildProcess process = Start({"--port", "0", "--allow", "10.0.0.1,10.0.0.300"});
    EXPECT_EQ(process.Wait(), 2);
    EXPECT_NE(process.ErrorText().find("\"10.0.0.300\" is not an IPv4 or IPv6 address"),
              std::string::npos)
        << process.ErrorText();
}

TEST_P(Programs, ServeOnlyTheAllowedHostWithTheToken) {
    TempDir temp;
    ChildProcess process = Start({"--bind", "0.0.0.0", "--port", "0", "--allow", "127.0.0.1",
                                  "--token-file", TokenFile(temp, kSecret + "\n")});
    const int port = ListeningPort(process);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(process.WaitForError("clients allowed from: 127.0.0.1"));
    EXPECT_TRUE(process.WaitForError("clients must send the token from "));

    RawSocket outsider;
    ASSERT_TRUE(outsider.Connect(port, "127.0.0.2"));
    EXPECT_TRUE(outsider.WaitForClose());
    EXPECT_TRUE(process.WaitForError("refused a connection from 127.0.0.2 (not in --allow)"));

    RawSocket missing, wrong, right;
    ASSERT_TRUE(missing.Connect(port));
    missing.Hello("no token here");
    EXPECT_EQ(missing.Receive().text, "ERROR: the server needs a token");
    EXPECT_TRUE(missing.WaitForClose());
    EXPECT_TRUE(process.WaitForError("refused a client from 127.0.0.1: no token"));
    // Another kind of note: not held back by the one before.
    ASSERT_TRUE(wrong.Connect(port));
    wrong.Hello(HelloWithToken("guessing", "guess"));
    EXPECT_EQ(wrong.Receive().text, "ERROR: the server refused the token");
    EXPECT_TRUE(wrong.WaitForClose());
    EXPECT_TRUE(process.WaitForError("refused a client from 127.0.0.1: wrong token"));
    ASSERT_TRUE(right.Connect(port));
    right.Hello(HelloWithToken("rig client", kSecret));
    EXPECT_TRUE(right.Receive().ok);
    right.Send(MessageType::Command, 2, "-Go");
    EXPECT_TRUE(right.Receive().ok);
    // Reads on until the command shows up; other lines met on the way are dropped.
    EXPECT_TRUE(WaitFor([&] { return process.ReadLine(100ms) == "command: -Go"; }));
    const std::string errors = process.ErrorText();
    EXPECT_EQ(errors.find(kSecret), std::string::npos) << errors;
    // The refused client's description was "guessing", so this shows that neither its token nor
    // its description was written.
    EXPECT_EQ(errors.find("guess"), std::string::npos) << errors;
}

// Peer text with a terminal's escape sequence and a line of its own: the lines
// the program writes show them escaped, and no line is forged.
TEST_P(Programs, ShowWhatAClientSentEscaped) {
    ChildProcess process = Start({"--port", "0"});
    const int port = ListeningPort(process);
    ASSERT_NE(port, 0);
    RawSocket client;
    ASSERT_TRUE(client.Connect(port));
    client.Hello("client \x1b]0;owned\x07");
    EXPECT_TRUE(client.Receive().ok);
    client.Send(MessageType::SetApplicationName, 2, "app \x1b[2J\ncommand: FORGED");
    EXPECT_TRUE(client.Receive().ok);
    client.Send(MessageType::Command, 4, "-Go \x1b[2J\ncommand: FORGED");
    // Checks just that a reply came, because the bridge refuses a command with a line break while
    // the simulator accepts it.
    EXPECT_TRUE(client.Receive().received);
    client.Send(MessageType::Command, 5, "-After");
    EXPECT_TRUE(client.Receive().received);
    client.Send(MessageType::Command, 6, "-Long " + std::string(100000, 'x'));
    EXPECT_TRUE(client.Receive().received);

    const std::string shownCommand = GetParam().bridge
                                         ? "refused: -Go \\x1b[2J\\ncommand: FORGED (command "
                                           "contains a line break)"
                                         : "command: -Go \\x1b[2J\\ncommand: FORGED";
    // Lines are read in order. If the line break had come through raw, the next read would return
    // the forged command instead of -After.
    EXPECT_EQ(process.ReadLine(), shownCommand);
    EXPECT_EQ(process.ReadLine(), "command: -After");
    // A long one is cut, with its length.
    EXPECT_EQ(process.ReadLine(),
              "command: -Long " + std::string(200 - 6, 'x') + "... (100006 bytes)");
    // The application name is sent after the Hello, so once its line is there the line with the
    // description can be looked for as well.
    ASSERT_TRUE(process.WaitForError("application name of 127.0.0.1:"));
    const std::string errors = process.ErrorText();
    EXPECT_NE(errors.find("(client \\x1b]0;owned\\x07)"), std::string::npos) << errors;
    EXPECT_NE(errors.find(": app \\x1b[2J\\ncommand: FORGED"), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\x1b'), std::string::npos) << errors;
    // Searches for a real line break before the words; the escaped form, a backslash and an n, is
    // what the checks above expect.
    EXPECT_EQ(errors.find("\ncommand: FORGED"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Table, Programs,
                         ::testing::Values(ProgramCase{"Sim", ZELVANE_SIM_PATH, false},
                                           ProgramCase{"Bridge", ZELVANE_BRIDGE_PATH, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZelvaneSim, ShowsASimulatedEventsTextEscaped) {
    ChildProcess process = StartProgram(ZELVANE_SIM_PATH, {"--port", "0"});
    const int port = ListeningPort(process);
    ASSERT_NE(port, 0);
    RawSocket client;
    ASSERT_TRUE(client.Connect(port));
    client.Hello("client");
    EXPECT_TRUE(client.Receive().ok);
    // The escape sequence sits inside the quoted event name. No stream is open, so the event goes
    // to 0 streams, yet the command is still answered with ok and the event is still written out.
    client.Send(MessageType::Command, 2, "-SimulateEvent \"a\x1b[2Jb\" 1 0");
    EXPECT_TRUE(client.Receive().ok);
    EXPECT_TRUE(process.WaitForError("event \"a\\x1b[2Jb\" 1 0 sent to 0 stream(s)"));
    EXPECT_EQ(process.ErrorText().find('\x1b'), std::string::npos);
}

// zelvane-run with the rig's token file gets through; without it, it is told why.
TEST(ZelvaneRun, CarriesTheTokenTheSimulatorAsksFor) {
    TempDir temp;
    const std::string token = TokenFile(temp, kSecret + "\n");
    ChildProcess sim = StartProgram(ZELVANE_SIM_PATH, {"--port", "0", "--token-file", token});
    const int port = ListeningPort(sim);
    ASSERT_NE(port, 0);
    // One event with one response: when Lever comes with 1 0, zelvane-run is to send -Pulse 1 10.
    WriteFileBytes(temp.Path() / "setup.cfg",
                   "-AddEvent \"Lever\" \"\" \"\"\r\n\t-AddEventResponse 0 -Pulse 1 10\r\n");
    const std::string server = "127.0.0.1:" + std::to_string(port);
    const std::string setup = (temp.Path() / "setup.cfg").string();

    ChildProcess without(ZELVANE_RUN_PATH,
                         {"--server", server, "--log-dir", temp.Path().string(), setup});
    // The first run has no token and must end by itself with 1, with the server's reason in its
    // error output.
    EXPECT_EQ(without.Wait(10s), 1);
    EXPECT_NE(without.ErrorText().find("needs a token"), std::string::npos) << without.ErrorText();
    EXPECT_TRUE(sim.WaitForError("refused a client from 127.0.0.1: no token"));

    ChildProcess with(ZELVANE_RUN_PATH, {"--server", server, "--token-file", token, "--log-dir",
                                         temp.Path().string(), setup});
    // The event may be typed in only after the stream is open; earlier it would be sent to no one
    // and the pulse would not come.
    ASSERT_TRUE(sim.WaitForError("stream opened: Events by 127.0.0.1:", 10s))
        << sim.ErrorText() << with.ErrorText();
    sim.WriteLine("event Lever 1 0");
    // This closes the circle: the simulator sends the event over the stream, zelvane-run matches
    // it, and its command comes back to the simulator, which prints it.
    ASSERT_TRUE(
        WaitFor([&] { return sim.ReadLine(100ms).rfind("command: -Pulse 1 10", 0) == 0; }, 10s))
        << sim.ErrorText();
    EXPECT_EQ(sim.ErrorText().find(kSecret), std::string::npos);
}

// ---- A real client beside a thousand silent sockets ----

// The soft limit of open files raised to the hard one, for the test and the
// programs it starts; put back when it goes.
class OpenFileLimit {
  public:
    OpenFileLimit() {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit raised = saved;
        // A process may raise its soft limit up to the hard one without special rights.
        raised.rlim_cur = raised.rlim_max;
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
    // Asks the system again instead of trusting that raising worked; the test compares this value
    // with what it needs.
    static rlim_t Current() {
        rlimit now{};
        getrlimit(RLIMIT_NOFILE, &now);
        return now.rlim_cur;
    }

  private:
    rlimit saved{};
};

class SilentCrowd : public ::testing::TestWithParam<const char*> {};

TEST_P(SilentCrowd, ARealClientStillConnectsMatchesAndSends) {
    constexpr int kSilent = 1000;
    // Comes before the simulator is started, because a child process inherits the limits in force
    // at that moment.
    OpenFileLimit limit;
    // One descriptor for each silent socket and 100 spare for pipes, files and the rest.
    ASSERT_GE(OpenFileLimit::Current(), static_cast<rlim_t>(kSilent + 100));
    TempDir temp;
    ChildProcess sim = StartProgram(ZELVANE_SIM_PATH, {"--port", "0"});
    const int port = ListeningPort(sim);
    ASSERT_NE(port, 0);

    std::vector<RawSocket> crowd(kSilent);
    // The sockets come from the host under test, either another one or the same one that
    // zelvane-run uses.
    for (RawSocket& socket : crowd) ASSERT_TRUE(socket.Connect(port, GetParam()));
    // The server has taken them all in: all but the newest few are pushed out.
    const auto closedCount = [&] {
        // IsClosed does not wait, so going through a thousand sockets takes little time and can be
        // repeated.
        return std::count_if(crowd.begin(), crowd.end(),
                             [](RawSocket& socket) { return socket.IsClosed(); });
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            // With four places per host, 1000 - 4 = 996 have to be closed. It asks for at least
            // that many because the greeting timeout may close the last ones too.
            return closedCount() >= kSilent - static_cast<int>(PendingGreetings::kDefaultPerHost);
        },
        30s))
        << closedCount();

    WriteFileBytes(temp.Path() / "setup.cfg",
                   "-AddEvent \"Lever\" \"\" \"\"\r\n\t-AddEventResponse 0 -Pulse 1 10\r\n");
    // Starts once the crowd has been dealt with. From the crowd's own address it is the newest
    // connection there, and the oldest are the ones pushed out.
    ChildProcess run(ZELVANE_RUN_PATH,
                     {"--server", "127.0.0.1:" + std::to_string(port), "--log-dir",
                      temp.Path().string(), (temp.Path() / "setup.cfg").string()});
    ASSERT_TRUE(sim.WaitForError("stream opened: Events by 127.0.0.1:", 10s))
        << sim.ErrorText() << run.ErrorText();
    sim.WriteLine("event Lever 1 0");
    std::string line;
    ASSERT_TRUE(WaitFor(
        [&] {
            line = sim.ReadLine(100ms);
            return line.rfind("command: -Pulse 1 10", 0) == 0;
        },
        10s))
        << sim.ErrorText();

    // What the simulator wrote about the crowd stays a few lines, with counts.
    const std::string errors = sim.ErrorText();
    std::size_t closedLines = 0;
    // Counts the matches; moving on by one after each keeps the search from finding the same place
    // again.
    for (std::size_t at = 0;
         (at = errors.find("closed a connection from", at)) != std::string::npos; ++at)
        ++closedLines;
    // Nearly a thousand closes share these few lines, because the note gate writes about one a
    // second and adds the number of the others.
    EXPECT_LE(closedLines, 15u) << errors;
    // The count line may come before the client's lines or after them: look at all of it.
    EXPECT_TRUE(WaitFor([&] {
        // Waits, since the held count is written when the gate next opens, up to a second after
        // the first line.
        return sim.ErrorText().find("more closed since") != std::string::npos;
    })) << sim.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(Hosts, SilentCrowd, ::testing::Values("127.0.0.2", "127.0.0.1"),
                         [](const auto& info) {
                             return std::string(info.param) == "127.0.0.1" ? "SameHost"
                                                                           : "OtherHost";
                         });

}  // namespace
