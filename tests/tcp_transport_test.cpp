// The runner's Modbus TCP line against a gateway played by the test on a
// loopback port: each row writes the gateway's bytes into the connection
// before the exchange (a TCP line drops nothing before its request), then
// sees what the exchange made of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hostrun/stop_request.h"
#include "hostrun/tcp_transport.h"
#include "modbus/frame.h"
#include "modbus/pdu.h"
#include "tests/hex_bytes.h"

namespace {

using hostrun::Outcome;

constexpr int kTimeoutMs = 200;

// A listener on 127.0.0.1, any free port; the one connection it accepts.
class Gateway {
public:
    Gateway()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) == 0)
            port_ = ntohs(at.sin_port);
    }
    ~Gateway()
    {
        hang_up();
        ::close(listener_);
    }

    std::string port() const { return std::to_string(port_); }
    bool accept()
    {
        hang_up();
        peer_ = ::accept(listener_, nullptr, nullptr);
        return peer_ >= 0;
    }
    // A connection made within `ms`; false when none came.
    bool accept_within(int ms)
    {
        pollfd p{listener_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1 && accept();
    }
    // Whether the line closes its end within `ms`; what it sends before
    // that is read and dropped.
    bool sees_hang_up(int ms) const
    {
        std::uint8_t bytes[64];
        for (int k = 0; k < 64; ++k) {
            pollfd p{peer_, POLLIN, 0};
            if (::poll(&p, 1, ms) != 1)
                return false;
            if (::read(peer_, bytes, sizeof bytes) <= 0)
                return true;
        }
        return false;
    }
    void send(const std::vector<std::uint8_t>& bytes) const { ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Closes the connection with a reset (RST) rather than a FIN.
    void reset()
    {
        const linger abort{1, 0};
        ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        hang_up();
    }
    // The next request frame, read whole within `ms`; empty when none came.
    std::vector<std::uint8_t> receive_request(int ms) const
    {
        std::vector<std::uint8_t> frame;
        std::uint8_t byte = 0;
        for (std::size_t want = modbus::kTcpLengthPrefix; frame.size() < want;) {
            pollfd p{peer_, POLLIN, 0};
            if (::poll(&p, 1, ms) != 1 || ::read(peer_, &byte, 1) != 1)
                return {};
            frame.push_back(byte);
            if (frame.size() == modbus::kTcpLengthPrefix)
                want += static_cast<std::size_t>(frame[4] << 8 | frame[5]);
        }
        return frame;
    }
    void hang_up()
    {
        if (peer_ >= 0)
            ::close(peer_);
        peer_ = -1;
    }

private:
    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
};

// A TCP line to `gateway`, open, and the gateway's end of its connection
// accepted.
void connect_line(Gateway& gateway, std::unique_ptr<hostrun::Transport>& line)
{
    line = hostrun::make_tcp_transport("127.0.0.1", gateway.port(), kTimeoutMs);
    std::string reason;
    ASSERT_TRUE(line->open(reason)) << reason;
    ASSERT_TRUE(gateway.accept());
}

// The reply frame to the read (141,2) under `transaction`, from unit 1.
std::vector<std::uint8_t> reply_frame(std::uint16_t transaction, std::uint8_t unit = 1)
{
    const auto pdu = hex_bytes("03 04 00 01 00 05");
    std::uint8_t frame[modbus::kMaxTcpFrame];
    const std::size_t n = modbus::build_tcp_frame(transaction, unit, pdu.data(), pdu.size(), frame);
    return std::vector<std::uint8_t>(frame, frame + n);
}

std::vector<std::uint8_t> joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The longest frame a TCP line carries: a PDU of 253 bytes.
std::vector<std::uint8_t> longest_frame(std::uint16_t transaction)
{
    std::vector<std::uint8_t> pdu(modbus::kMaxPdu, 0x11);
    pdu[0] = 0x03;
    pdu[1] = 251;
    std::uint8_t frame[modbus::kMaxTcpFrame];
    const std::size_t n = modbus::build_tcp_frame(transaction, 1, pdu.data(), pdu.size(), frame);
    return std::vector<std::uint8_t>(frame, frame + n);
}

TEST(TcpTransport, RepliesTakenOnlyUnderTheirRequestsTransaction)
{
    // The first request of a connection goes out as transaction 1; every
    // row opens a connection of its own, so the request under test is its
    // second (transaction 2 on that connection, ids counting on).
    struct Row {
        const char* what;
        std::vector<std::uint8_t> before; // bytes the gateway sends before the request
        Outcome outcome;
        std::string reason;
        std::size_t pdu_length;
    } rows[] = {
        {"its own reply", {}, Outcome::reply, "", 6},
        {"a late reply to transaction 1, then its own", {}, Outcome::reply, "", 6},
        {"a late reply alone", {}, Outcome::timeout, "nothing came but a late reply to transaction 1, dropped", 0},
        {"a reply under the next transaction id", {}, Outcome::bad_reply, "transaction id 3 instead of 2", 0},
        {"a reply from unit 2", {}, Outcome::bad_reply, "reply from unit 2", 0},
        {"a late reply from unit 2, then its own", {}, Outcome::reply, "", 6},
        {"a late reply from unit 2 alone", {}, Outcome::timeout,
         "nothing came but a late reply to transaction 1, dropped", 0},
        {"three bytes of a header", hex_bytes("00 02 00"), Outcome::timeout, "3 bytes of a frame came", 0},
        {"protocol id 1", hex_bytes("00 02 00 01 00 07 01 03 04 00 01 00 05"), Outcome::bad_reply,
         "not a Modbus TCP frame (protocol id is not 0)", 0},
        {"a length field past any frame", hex_bytes("00 02 00 00 FF FF"), Outcome::bad_reply,
         "a frame longer than any Modbus frame", 0},
        {"the longest frame", {}, Outcome::reply, "", modbus::kMaxPdu},
        {"nothing", {}, Outcome::timeout, "nothing came", 0},
    };
    rows[0].before = reply_frame(2);
    rows[1].before = joined(reply_frame(1), reply_frame(2));
    rows[2].before = reply_frame(1);
    rows[3].before = reply_frame(3);
    rows[4].before = reply_frame(2, 2);
    rows[5].before = joined(reply_frame(1, 2), reply_frame(2));
    rows[6].before = reply_frame(1, 2);
    rows[10].before = longest_frame(2);
    std::uint8_t request[modbus::kMaxPdu];
    const std::size_t length = modbus::read_request(141, 2, request);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Gateway gateway;
        std::unique_ptr<hostrun::Transport> line;
        ASSERT_NO_FATAL_FAILURE(connect_line(gateway, line));
        // The connection's first request, answered rightly.
        hostrun::Exchange first;
        gateway.send(reply_frame(1));
        line->exchange(1, request, length, first);
        ASSERT_EQ(first.outcome, Outcome::reply) << first.reason;
        gateway.send(row.before);
        hostrun::Exchange e;
        line->exchange(1, request, length, e);
        EXPECT_EQ(hex_text(e.sent.data(), 2), "00 02");
        EXPECT_EQ(e.outcome, row.outcome);
        EXPECT_EQ(e.reason, row.reason);
        EXPECT_EQ(e.pdu_length, row.pdu_length);
    }
}

// Replies that came together are read together and taken one per
// request: the bytes after a reply wait for the next request's read.
TEST(TcpTransport, RepliesThatCameTogetherAreTakenOnePerRequest)
{
    Gateway gateway;
    std::unique_ptr<hostrun::Transport> line;
    ASSERT_NO_FATAL_FAILURE(connect_line(gateway, line));
    std::uint8_t request[modbus::kMaxPdu];
    const std::size_t length = modbus::read_request(141, 2, request);
    gateway.send(joined(joined(reply_frame(1), reply_frame(2)), longest_frame(3)));
    const std::size_t pdu_lengths[] = {6, 6, modbus::kMaxPdu};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("request " + std::to_string(k + 1));
        hostrun::Exchange e;
        line->exchange(1, request, length, e);
        EXPECT_EQ(e.outcome, Outcome::reply) << e.reason;
        EXPECT_EQ(e.pdu_length, pdu_lengths[k]);
        EXPECT_EQ(e.received.size(), modbus::kTcpHeaderLength + pdu_lengths[k]);
    }
}

// A connection whose stream lost its step is closed: after part of a frame
// and a time-out, or after bytes that are no frame, nothing on it tells
// where the next frame starts. A time-out with nothing come keeps it, so
// that a late reply is read and dropped there by its transaction id.
TEST(TcpTransport, AConnectionOutOfStepIsClosed)
{
    const struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Outcome outcome;
        bool closed;
    } rows[] = {
        {"three bytes of a header and silence", hex_bytes("00 01 00"), Outcome::timeout, true},
        {"protocol id 1", hex_bytes("00 01 00 01 00 07 01 03 04 00 01 00 05"), Outcome::bad_reply, true},
        {"a length field past any frame", hex_bytes("00 01 00 00 FF FF"), Outcome::bad_reply, true},
        {"nothing", {}, Outcome::timeout, false},
    };
    std::uint8_t request[modbus::kMaxPdu];
    const std::size_t length = modbus::read_request(141, 2, request);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Gateway gateway;
        std::unique_ptr<hostrun::Transport> line;
        ASSERT_NO_FATAL_FAILURE(connect_line(gateway, line));
        gateway.send(row.bytes);
        hostrun::Exchange e;
        line->exchange(1, request, length, e);
        EXPECT_EQ(e.outcome, row.outcome) << e.reason;
        EXPECT_EQ(gateway.sees_hang_up(kTimeoutMs), row.closed);
    }
}

// Transaction ids count on over the connections, but only the requests sent
// on a connection can have late replies on it: after a reconnect, a reply
// under the id of a request of the connection before is a wrong reply, not
// a late one.
TEST(TcpTransport, AfterAReconnectOnlyTheNewConnectionsRequestsCountAsEarlier)
{
    Gateway gateway;
    std::unique_ptr<hostrun::Transport> line;
    ASSERT_NO_FATAL_FAILURE(connect_line(gateway, line));
    std::uint8_t request[modbus::kMaxPdu];
    const std::size_t length = modbus::read_request(141, 2, request);
    hostrun::Exchange e;
    gateway.send(reply_frame(1));
    line->exchange(1, request, length, e);
    ASSERT_EQ(e.outcome, Outcome::reply) << e.reason;
    // Part of a frame and a time-out: the line closes the connection.
    gateway.send(hex_bytes("00 02 00"));
    line->exchange(1, request, length, e);
    ASSERT_EQ(e.outcome, Outcome::timeout) << e.reason;
    // Transaction 3 goes out on a new connection, answered under 2.
    std::thread gateway_side([&gateway] {
        if (gateway.accept_within(2000))
            gateway.send(reply_frame(2));
    });
    line->exchange(1, request, length, e);
    gateway_side.join();
    EXPECT_EQ(hex_text(e.sent.data(), 2), "00 03");
    EXPECT_EQ(e.outcome, Outcome::bad_reply);
    EXPECT_EQ(e.reason, "transaction id 2 instead of 3");
}

// A gateway that closes a connection: after it was idle a while (as gateways
// do after an idle time-out of their own), or when a request arrives. A
// request never goes out on a connection found closed; a read whose
// connection closed before any byte of its reply goes again once on a new
// connection, a write only when it is certain the request never left.
TEST(TcpTransport, AConnectionTheGatewayClosedIsOpenedAnew)
{
    enum class End { close_at_once, idle_close, idle_reset, close_on_request, reset_on_request };
    enum class Then { answer, close, nothing };
    const struct Row {
        const char* what;
        bool write;
        End first;  // how the gateway ends the first connection
        Then again; // what it does on a second one
        Outcome outcome;
        std::string reason;
        bool reconnected;
    } rows[] = {
        {"a read right after a close", false, End::close_at_once, Then::answer, Outcome::reply, "", true},
        {"a read right after a close, and a close again", false, End::close_at_once, Then::close,
         Outcome::line_failed, "the gateway closed the connection", true},
        {"a read after an idle close", false, End::idle_close, Then::answer, Outcome::reply, "", true},
        {"a write after an idle close", true, End::idle_close, Then::answer, Outcome::reply, "", true},
        {"a read after an idle reset", false, End::idle_reset, Then::answer, Outcome::reply, "", true},
        {"a write after an idle reset", true, End::idle_reset, Then::answer, Outcome::reply, "", true},
        {"a read the gateway closes on", false, End::close_on_request, Then::answer, Outcome::reply, "", true},
        {"a read the gateway resets on", false, End::reset_on_request, Then::answer, Outcome::reply, "", true},
        {"a read the gateway closes on twice", false, End::close_on_request, Then::close, Outcome::line_failed,
         "the gateway closed the connection", true},
        {"a write the gateway closes on", true, End::close_on_request, Then::nothing, Outcome::line_failed,
         "the gateway closed the connection", false},
    };
    std::uint8_t read[modbus::kMaxPdu];
    const std::size_t read_length = modbus::read_request(141, 2, read);
    std::uint8_t write[modbus::kMaxPdu];
    const std::size_t write_length = modbus::write_single_request(40, 1234, write);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Gateway gateway;
        std::unique_ptr<hostrun::Transport> line;
        ASSERT_NO_FATAL_FAILURE(connect_line(gateway, line));
        hostrun::Exchange e;
        gateway.send(reply_frame(1));
        line->exchange(1, read, read_length, e);
        ASSERT_EQ(e.outcome, Outcome::reply) << e.reason;
        // Read, so that a close ends the connection with a FIN, not a reset.
        ASSERT_EQ(gateway.receive_request(1000).size(), modbus::kTcpHeaderLength + read_length);
        const std::uint8_t* pdu = row.write ? write : read;
        const std::size_t length = row.write ? write_length : read_length;
        if (row.first == End::idle_close || row.first == End::close_at_once)
            gateway.hang_up();
        if (row.first == End::idle_reset)
            gateway.reset();
        if (row.first == End::idle_close || row.first == End::idle_reset)
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        bool reconnected = false;
        std::thread gateway_side([&] {
            if (row.first == End::close_on_request || row.first == End::reset_on_request) {
                gateway.receive_request(1000);
                if (row.first == End::reset_on_request)
                    gateway.reset();
                else
                    gateway.hang_up();
            }
            reconnected = gateway.accept_within(row.again == Then::nothing ? kTimeoutMs : 1000);
            const std::vector<std::uint8_t> request = reconnected ? gateway.receive_request(1000) : std::vector<std::uint8_t>();
            if (request.size() < modbus::kTcpHeaderLength)
                return;
            if (row.again == Then::close)
                gateway.hang_up();
            if (row.again != Then::answer)
                return;
            // The request's own PDU answers a write; the ratios a read.
            const auto pdu_back = row.write ? std::vector<std::uint8_t>(pdu, pdu + length) : hex_bytes("03 04 00 01 00 05");
            std::uint8_t frame[modbus::kMaxTcpFrame];
            const std::size_t n = modbus::build_tcp_frame(static_cast<std::uint16_t>(request[0] << 8 | request[1]), 1,
                                                          pdu_back.data(), pdu_back.size(), frame);
            gateway.send(std::vector<std::uint8_t>(frame, frame + n));
        });
        line->exchange(1, pdu, length, e);
        gateway_side.join();
        EXPECT_EQ(e.outcome, row.outcome) << e.reason;
        EXPECT_EQ(e.reason, row.reason);
        EXPECT_EQ(reconnected, row.reconnected);
    }
}

// A stop requested while the line waits for a reply ends the wait at once,
// long before its time-out; a later exchange sends nothing. Run in a child
// process (forked, no threads before it): a stop request, once made, holds
// for the rest of the process.
TEST(TcpTransportDeathTest, AStopEndsTheWaitForAReply)
{
    const auto stopped_while_waiting = [] {
        Gateway gateway;
        const auto line = hostrun::make_tcp_transport("127.0.0.1", gateway.port(), 60000);
        std::string reason;
        if (!line->open(reason) || !gateway.accept())
            std::exit(2);
        std::uint8_t request[modbus::kMaxPdu];
        const std::size_t length = modbus::read_request(141, 2, request);
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            hostrun::request_stop();
        });
        hostrun::Exchange waited;
        line->exchange(1, request, length, waited);
        stopper.join();
        hostrun::Exchange after;
        line->exchange(1, request, length, after);
        const bool ended = waited.outcome == Outcome::interrupted && waited.reason == "interrupted by a signal" &&
                           after.outcome == Outcome::interrupted && after.sent.empty();
        std::exit(ended ? 0 : 1);
    };
    EXPECT_EXIT(stopped_while_waiting(), ::testing::ExitedWithCode(0), "");
}

} // namespace
