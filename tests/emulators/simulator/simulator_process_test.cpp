// velt-simulator as a program, with libSimConnect as its client: IPv6,
// changes pushed from the control lines, a dropped connection and its
// reconnect, and quit.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "simconnect/simconnect.h"
#include "test_support/child_process.h"
#include "test_support/control_socket.h"
#include "test_support/sim_dispatch.h"
#include "test_support/temp_dir.h"

namespace {

using velt::test::ControlSocket;

// Reads the build's binary folder from VELT_TEST_BIN_DIR. When it is unset the result is empty,
// and the simulator path becomes "/velt-simulator".
std::string BinDir() {
    const char* dir = std::getenv("VELT_TEST_BIN_DIR");
    return dir != nullptr ? dir : "";
}

using Seen = velt::test::SimRecords;
using velt::test::DispatchUntil;

class SimulatorProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulator listens on port 0, so the real port is known only from this output line.
        // The text from "[::1]" onward is passed to the client through SIMCONNECT_ADDRESS before
        // any open.
        const auto line = simulator_.WaitForLine("listening on [::1]:");
        ASSERT_TRUE(line.has_value()) << simulator_.Output();
        setenv("SIMCONNECT_ADDRESS", line->substr(line->find("[::1]")).c_str(), 1);
        // Waiting for the control socket line as well keeps ControlSocket calls in the tests from
        // racing the socket's creation.
        ASSERT_TRUE(simulator_.WaitForLine("control socket").has_value());
    }
    void TearDown() override {
        // Closes whatever handle the test left open. The drop test nulls handle_ after its own
        // close.
        SimConnect_Close(handle_);
        unsetenv("SIMCONNECT_ADDRESS");
    }

    // Opens and asks for the aircraft's block as a module does.
    void OpenLikeAModule(Seen& seen) {
        ASSERT_EQ(SimConnect_Open(&handle_, "VELT-CDU - PMDG 737 NGX", nullptr, 0, nullptr, 0),
                  kSimConnectOk);
        SimConnect_MapClientDataNameToID(handle_, "PMDG_NGX_Data", 0x4E477831);
        SimConnect_AddToClientDataDefinition(handle_, 0x4E477832, 0, 776, 0, 0);
        SimConnect_MapClientEventToSimEvent(handle_, 10001, "#70166");
        SimConnect_RequestClientData(handle_, 0x4E477831, 2, 0x4E477832, 3, 1, 0, 0, 0);
        // Id 16 records are client data. The open counts as complete once the first block for the
        // request arrives.
        ASSERT_EQ(DispatchUntil(handle_, seen, [&] { return seen.Count(16) == 1; }), kSimConnectOk);
    }

    velt::test::TempDir dir_{"simulator-process"};
    const std::string control_ = (dir_.path() / "control.sock").string();
    // Members are built in declaration order, so dir_ and control_ exist before the child starts
    // with control_ as its argument.
    velt::test::ChildProcess simulator_{BinDir() + "/velt-simulator",
                                        {"--listen", "[::1]:0", "--control", control_}};
    SimConnectHandle handle_ = nullptr;
};

TEST_F(SimulatorProcess, ChangesArriveAndADropBreaksTheConnectionUntilTheNextOpen) {
    Seen seen;
    OpenLikeAModule(seen);
    // A control line on the child's input sets byte 379 of the area to 1. The changed-only, on-set
    // request then pushes a second block.
    simulator_.WriteLine("data PMDG_NGX_Data 379 01");
    ASSERT_EQ(DispatchUntil(handle_, seen, [&] { return seen.Count(16) == 2; }), kSimConnectOk);
    const auto* data =
        reinterpret_cast<const SimConnectRecvClientData*>(seen.records.back().data());
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&data->data)[379], 1);

    EXPECT_EQ(ControlSocket(control_).AskAll("drop"), "ok\n");
    // The predicate never ends the loop, so DispatchUntil returns only on an error, here the
    // broken connection caused by drop.
    EXPECT_EQ(DispatchUntil(handle_, seen, [] { return false; }), kSimConnectBrokenConnection);
    // After the drop, calls on the old handle fail the same way until it is closed and a new one
    // is opened.
    EXPECT_EQ(SimConnect_TransmitClientEvent(handle_, 0, 10001, 1, 1, 16),
              kSimConnectBrokenConnection);
    SimConnect_Close(handle_);
    handle_ = nullptr;

    // The module opens again and maps its events again; the dropped
    // session's mappings are gone with it.
    Seen again;
    OpenLikeAModule(again);
    // Byte 379 is still 1 in the new session's first block, so the area's contents outlive the
    // dropped connection.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(
                  &reinterpret_cast<const SimConnectRecvClientData*>(again.records.back().data())
                       ->data)[379],
              1);
    // Exactly one mapping is listed, so the dropped session's mapping of event 10001 is gone.
    EXPECT_EQ(ControlSocket(control_).AskAll("mapped"),
              "{\"client\":\"VELT-CDU - PMDG 737 NGX\",\"event\":10001,\"name\":\"#70166\"}\nok\n");
}

TEST_F(SimulatorProcess, QuitSaysSoToTheClientsAndEnds) {
    Seen seen;
    OpenLikeAModule(seen);
    simulator_.WriteLine("quit");
    // The quit record arrives once before the connection breaks, and the process then exits with
    // status 0.
    EXPECT_EQ(DispatchUntil(handle_, seen, [] { return false; }), kSimConnectBrokenConnection);
    EXPECT_EQ(seen.Count(kSimConnectRecvIdQuit), 1u);
    EXPECT_EQ(simulator_.Wait(), 0);
}

}  // namespace
