// libSimConnect against a scripted stand-in simulator: the open handshake,
// dispatch, and what a simulator that sends garbage does to the client.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log_writer.h"
#include "common/module_interface.h"
#include "platform/named_objects.h"
#include "scripted_server.h"
#include "simconnect/simconnect.h"
#include "test_support/sim_dispatch.h"

using velt::test::Le32;
using velt::test::ScriptedServer;
using velt::test::SimRecord;

namespace {

// The controller logs for this whole program, so the library's log is on
// from its first use.
class LoggingOn : public ::testing::Environment {
public:
    void SetUp() override {
        // The mutex exists from before the first test until after the last, so it is there
        // whenever the library first looks for it.
        mutex_ = velt::platform::NamedMutex::Create(velt::module::kLoggingMutexName);
    }
    void TearDown() override { mutex_.reset(); }

private:
    std::unique_ptr<velt::platform::NamedMutex> mutex_;
};
// Registration runs during static initialisation, and gtest owns the environment from then on. The
// pointer is kept only so that the call is made.
const auto* const kLoggingOn = ::testing::AddGlobalTestEnvironment(new LoggingOn);

using Seen = velt::test::SimRecords;
using velt::test::DispatchUntil;

uint32_t RecordId(const std::vector<uint8_t>& record) {
    // Reads the id from the 12-byte header, so the record must hold at least that header.
    return reinterpret_cast<const SimConnectRecv*>(record.data())->id;
}

// A port nobody listens on.
std::string ClosedAddress() {
    // Binding port 0 makes the kernel pick a free loopback port. The port is read back and the
    // socket is closed without listening, so a connect to that address is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

class ClientTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Each test leaves handle_ either open or nullptr. The address variable is cleared so that
        // the next test starts with no override.
        SimConnect_Close(handle_);
        unsetenv("SIMCONNECT_ADDRESS");
    }

    SimConnectResult OpenAt(const std::string& address) {
        // The address reaches the library only through SIMCONNECT_ADDRESS, which is overwritten on
        // each call.
        setenv("SIMCONNECT_ADDRESS", address.c_str(), 1);
        return SimConnect_Open(&handle_, "VELT-CDU - test", nullptr, 0, nullptr, 0);
    }

    SimConnectHandle handle_ = nullptr;
};

TEST_F(ClientTest, OpensAndDispatchesOverIpv4AndIpv6) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        // A zero-filled text field with the path written at its start.
        std::string text(260, '\0');
        text.replace(0, 9, "C:\\PMDG 737");
        // The server answers the open, then sends an event record (id 4) and a system-state record
        // (id 15). Dispatch must deliver the open's answer followed by these two, three records in
        // all.
        ScriptedServer server(host, {true,
                                     SimRecord(4, Le32(0xFFFFFFFF) + Le32(1) + Le32(0)) +
                                         SimRecord(15, Le32(3) + Le32(0) + Le32(0) + text),
                                     false, ""});
        ASSERT_TRUE(server.Listening());
        ASSERT_EQ(OpenAt(server.Address()), kSimConnectOk);
        Seen seen;
        EXPECT_EQ(DispatchUntil(handle_, seen, [&] { return seen.records.size() >= 3; }),
                  kSimConnectOk);
        ASSERT_EQ(seen.records.size(), 3u);
        const auto* open = reinterpret_cast<const SimConnectRecvOpen*>(seen.records[0].data());
        EXPECT_EQ(open->header.id, kSimConnectRecvIdOpen);
        // The name "scripted" and major version 5 come from the server's answer to the open.
        EXPECT_STREQ(open->application_name, "scripted");
        EXPECT_EQ(open->application_version_major, 5u);
        const auto* event = reinterpret_cast<const SimConnectRecvEvent*>(seen.records[1].data());
        EXPECT_EQ(event->event_id, 1u);
        const auto* state =
            reinterpret_cast<const SimConnectRecvSystemState*>(seen.records[2].data());
        EXPECT_EQ(state->request_id, 3u);
        EXPECT_STREQ(state->text, "C:\\PMDG 737");

        // The open went out with the name, protocol 4 and the open's type.
        const auto packets = server.WaitForPackets(1);
        ASSERT_FALSE(packets.empty());
        // The name starts after the 16-byte header. Byte 4 is the protocol version field, and byte
        // 8 is the low byte of the type word (0xF0000001 for an open).
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(packets[0].data() + 16)),
                  "VELT-CDU - test");
        EXPECT_EQ(packets[0][4], 4);
        EXPECT_EQ(packets[0][8], 1);
        // Closed inside the loop so that the second host starts without a handle; setting it to
        // nullptr keeps TearDown from closing it again.
        SimConnect_Close(handle_);
        handle_ = nullptr;
    }
}

TEST_F(ClientTest, OpenFailsUnlessASimulatorAnswersTheOpen) {
    ScriptedServer silent("127.0.0.1", {false, "", false, ""});
    // As a simulator that refuses our protocol version would.
    ScriptedServer refusing("127.0.0.1",
                            {true, "", false, SimRecord(1, Le32(5) + Le32(1) + Le32(0))});
    // Le32(3) on its own is four bytes, not a whole record.
    ScriptedServer garbage("127.0.0.1", {true, "", false, Le32(3)});
    struct Case {
        const char* name;
        std::string address;
    };
    const Case cases[] = {
        {"nobody listens", ClosedAddress()},
        {"the open gets no answer", silent.Address()},
        {"the open gets an exception", refusing.Address()},
        {"the open gets a broken record", garbage.Address()},
        {"not an address", "no-port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenAt(c.address), kSimConnectFailed);
        // A failed open must leave handle_ null, never a half-made handle.
        EXPECT_EQ(handle_, nullptr);
    }
    unsetenv("SIMCONNECT_ADDRESS");
    // With no address set, the open must still fail in the test environment.
    EXPECT_EQ(SimConnect_Open(&handle_, "x", nullptr, 0, nullptr, 0), kSimConnectFailed);
}

struct BadInputCase {
    const char* name;
    std::string after_open;
    bool close_after;
    bool breaks;       // the connection must end up broken
    std::size_t seen;  // records the callback gets, the open's answer included
};

// Builds a client data record (id 16) with request 2, object 0, the given definition, flags 1,
// entry 1, out of 1 and count 1, followed by data_bytes bytes of data.
std::string ClientData(uint32_t define_id, std::size_t data_bytes) {
    return SimRecord(16, Le32(2) + Le32(0) + Le32(define_id) + Le32(1) + Le32(1) + Le32(1) +
                             Le32(1) + std::string(data_bytes, '\x01'));
}

TEST_F(ClientTest, BadInputBreaksTheConnectionAndNeverReachesTheCallback) {
    const std::string event = SimRecord(4, Le32(0) + Le32(1) + Le32(0));
    // The clean close breaks the connection only after the event, so two records are seen: the
    // open's answer and the event. Sizes 0, 3 and 0x7FFFFFFF are refused on the size field alone.
    // Id 77 is passed on, and so is the event behind it, giving three records.
    const BadInputCase cases[] = {
        {"a well-formed event, then a clean close", event, true, true, 2},
        {"closed in the middle of a record", event.substr(0, 14), true, true, 1},
        {"closed inside the size field", std::string("\x18\x00", 2), true, true, 1},
        {"size field 0", Le32(0) + Le32(4) + Le32(4), false, true, 1},
        {"size field 3", Le32(3) + Le32(4) + Le32(4), false, true, 1},
        {"size field 0x7FFFFFFF", Le32(0x7FFFFFFF) + Le32(4) + Le32(4), false, true, 1},
        {"an event record with two of its fields", SimRecord(4, Le32(0) + Le32(1)), false, true, 1},
        {"an exception record cut short", SimRecord(1, Le32(3)), false, true, 1},
        {"client data shorter than the definition", ClientData(0x4E477832, 100), false, true, 1},
        {"client data as long as the definition", ClientData(0x4E477832, 776), false, false, 2},
        {"an unknown record id is passed on", SimRecord(77, Le32(9)) + event, false, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server("127.0.0.1", {true, c.after_open, c.close_after, ""});
        ASSERT_EQ(OpenAt(server.Address()), kSimConnectOk);
        // Defines 0x4E477832 as 776 bytes, which gives the client data cases a length to be
        // checked against: 100 bytes breaks the connection, 776 does not.
        SimConnect_AddToClientDataDefinition(handle_, 0x4E477832, 0, 776, 0, 0);
        Seen seen;
        const SimConnectResult result = DispatchUntil(
            handle_, seen, [&] { return !c.breaks && seen.records.size() >= c.seen; });
        if (c.breaks) {
            EXPECT_EQ(result, kSimConnectBrokenConnection);
            // Every later call says so too, and nothing more is dispatched.
            EXPECT_EQ(SimConnect_TransmitClientEvent(handle_, 0, 1, 0, 1, 16),
                      kSimConnectBrokenConnection);
            EXPECT_EQ(SimConnect_CallDispatch(handle_, velt::test::CollectRecord, &seen),
                      kSimConnectBrokenConnection);
        } else {
            EXPECT_EQ(result, kSimConnectOk);
        }
        EXPECT_EQ(seen.records.size(), c.seen);
        for (const auto& record : seen.records) {
            // No record with id 0 may ever reach the callback.
            EXPECT_NE(RecordId(record), 0u);
        }
        SimConnect_Close(handle_);
        handle_ = nullptr;
    }
}

// Two threads send 200 events each while the main thread dispatches 50 times. The server must see
// 401 packets: the open plus 400 whole TransmitClientEvent packets.
TEST_F(ClientTest, CallsFromManyThreadsLeaveAsWholePacketsWithTheirOwnSendIds) {
    ScriptedServer server("127.0.0.1", {true, "", false, ""});
    ASSERT_EQ(OpenAt(server.Address()), kSimConnectOk);
    constexpr int kPerThread = 200;
    std::vector<std::thread> senders;
    for (uint32_t side = 0; side < 2; ++side) {
        senders.emplace_back([&, side] {
            for (int i = 0; i < kPerThread; ++i) {
                // The event id 10001 + side tells which thread sent a packet, and the data value i
                // gives its place in that thread's order.
                EXPECT_EQ(SimConnect_TransmitClientEvent(handle_, 0, 10001 + side, i, 1, 16),
                          kSimConnectOk);
            }
        });
    }
    Seen seen;
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(SimConnect_CallDispatch(handle_, velt::test::CollectRecord, &seen),
                  kSimConnectOk);
    }
    for (auto& sender : senders) {
        sender.join();
    }
    const auto packets = server.WaitForPackets(1 + 2 * kPerThread);
    ASSERT_EQ(packets.size(), 1u + 2 * kPerThread);
    std::set<uint32_t> send_ids;
    uint32_t next_data[2] = {0, 0};
    for (std::size_t i = 1; i < packets.size(); ++i) {
        const auto& packet = packets[i];
        // 36 bytes is the 16-byte header plus five fields. fields[0..3] hold size, version, type
        // and send id; fields[4] holds the object, [5] the event id and [6] the data.
        ASSERT_EQ(packet.size(), 36u);
        uint32_t fields[9];
        std::memcpy(fields, packet.data(), sizeof(fields));
        // 0xF0000005 is the TransmitClientEvent type 0x05 with the 0xF0000000 bits set.
        EXPECT_EQ(fields[2], 0xF0000005u);
        send_ids.insert(fields[3]);
        // Each thread's events arrive in its own order.
        const uint32_t side = fields[5] - 10001;
        ASSERT_LT(side, 2u);
        EXPECT_EQ(fields[6], next_data[side]++);
    }
    // Every one of the 400 calls got its own send id.
    EXPECT_EQ(send_ids.size(), 2u * kPerThread);
}

std::string ReadLog() {
    // Returns the whole SimConnect.log, or an empty string when the file cannot be opened.
    std::ifstream file(velt::log::CompanyFolder("VELT-CDU") + "/SimConnect.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    // The search resumes one byte past each hit, so overlapping matches count: "aaa" holds "aa"
    // twice.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(ClientTest, TheLogSaysOnceWhereTheAddressIsSet) {
    // Only what this test writes counts (other tests may share the file).
    const std::size_t before = ReadLog().size();
    const auto written = [&] { return ReadLog().substr(before); };
    const std::string first = ClosedAddress();
    // Three failed opens at one address must log the address line and the "Cannot connect" line
    // once each.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(OpenAt(first), kSimConnectFailed);
    }
    EXPECT_EQ(Count(written(), "Simulator address " + first + " (set by SIMCONNECT_ADDRESS)"), 1)
        << written();
    EXPECT_EQ(Count(written(), "Cannot connect"), 1) << written();
    // A new setting is worth a new line.
    ScriptedServer server("127.0.0.1", {true, "", false, ""});
    ASSERT_EQ(OpenAt(server.Address()), kSimConnectOk);
    // A different address must get its own line.
    EXPECT_EQ(Count(written(), "Simulator address " + server.Address()), 1) << written();
}

}  // namespace
