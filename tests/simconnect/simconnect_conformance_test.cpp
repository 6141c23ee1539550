// node-simconnect, a SimConnect client that nobody here wrote, judges our
// protocol: it must understand velt-simulator, and libSimConnect must send
// it the same packets as it does for the same calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "simconnect/simconnect.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace {

// Folder of the Node scripts and their node_modules, given by the build as a macro.
const std::string kNodeDir = VELT_NODE_TEST_DIR;

std::string BinDir() {
    const char* dir = std::getenv("VELT_TEST_BIN_DIR");
    // Empty when VELT_TEST_BIN_DIR is unset, which leaves the simulator path as "/velt-simulator".
    return dir != nullptr ? dir : "";
}

// The conformance judge must be there: CI installs it with `npm ci`.
::testing::AssertionResult NodeClientInstalled() {
    struct stat info {};
    // Only the package's package.json is checked, as proof that the install ran.
    if (stat((kNodeDir + "/node_modules/node-simconnect/package.json").c_str(), &info) != 0) {
        return ::testing::AssertionFailure()
               << "node-simconnect is missing: run `npm ci` in " << kNodeDir;
    }
    return ::testing::AssertionSuccess();
}

// Two lowercase hex digits per byte from index from on; digits holds two characters and the
// terminator. Example: {0x0a, 0xff} from 0 gives "0aff".
std::string Hex(const std::vector<uint8_t>& bytes, std::size_t from) {
    std::string text;
    char digits[3];
    for (std::size_t i = from; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

TEST(Conformance, NodeSimConnectUnderstandsVeltSimulator) {
    ASSERT_TRUE(NodeClientInstalled());
    velt::test::TempDir dir("simconnect-node");
    const std::string control = (dir.path() / "control.sock").string();
    velt::test::ChildProcess simulator(BinDir() + "/velt-simulator", {"--control", control});
    const auto listening = simulator.WaitForLine("listening on 127.0.0.1:");
    ASSERT_TRUE(listening.has_value()) << simulator.Output();
    // The port is the text after the last colon of the listening line.
    const std::string port = listening->substr(listening->rfind(':') + 1);
    // The control socket is used only after the simulator reports it.
    ASSERT_TRUE(simulator.WaitForLine("control socket").has_value());
    const std::string aircraft = "SimObjects\\Airplanes\\PMDG 737-800NGX\\B737-800.air";
    simulator.WriteLine("aircraft " + aircraft);
    // The Node client starts only after the aircraft is set and acknowledged, so its session sees
    // that aircraft.
    ASSERT_TRUE(simulator.WaitForLine("ok").has_value());

    velt::test::ChildProcess node(
        "/usr/bin/env", {"node", kNodeDir + "/modules_session.js", port, control, aircraft});
    // The pass line has up to 9000 ms to appear, and the output is shown on failure.
    EXPECT_TRUE(node.WaitForLine("conformance session passed", 9000).has_value()) << node.Output();
    EXPECT_EQ(node.Wait(), 0) << node.Output();
}

// What a Simlink module's connection sends, as call_sequence.js sends it.
void SendTheModuleSequence(SimConnectHandle handle) {
    SimConnect_MapClientDataNameToID(handle, "PMDG_NGX_Data", 0x4E477831);
    SimConnect_AddToClientDataDefinition(handle, 0x4E477832, 0, 776, 0.0f, 0);
    SimConnect_MapClientEventToSimEvent(handle, 10001, "#70166");
    SimConnect_MapClientEventToSimEvent(handle, 10070, "#70238");
    SimConnect_RequestClientData(handle, 0x4E477831, 2, 0x4E477832, 3, 1, 0, 0, 0);
    SimConnect_RequestSystemState(handle, 3, "AircraftLoaded");
    SimConnect_SubscribeToSystemEvent(handle, 1, "SimStart");
    SimConnect_SubscribeToSystemEvent(handle, 2, "SimStop");
    SimConnect_RequestSystemState(handle, 1, "Sim");
    SimConnect_TransmitClientEvent(handle, 0, 10001, 0x20000000, 1, 16);
    SimConnect_TransmitClientEvent(handle, 0, 10001, 0x00020000, 1, 16);
    SimConnect_ClearDataDefinition(handle, 0x4E477832);
    SimConnect_UnsubscribeFromSystemEvent(handle, 2);
    SimConnect_UnsubscribeFromSystemEvent(handle, 1);
}
constexpr std::size_t kSequencePackets = 15;  // the open and 14 calls

TEST(Conformance, LibSimConnectSendsWhatNodeSimConnectSends) {
    ASSERT_TRUE(NodeClientInstalled());
    // Script fields: answer the open with the default record, send nothing after it, and do not
    // close. One server per client keeps their packets apart.
    velt::test::ScriptedServer ours_server("127.0.0.1", {true, "", false, ""});
    velt::test::ScriptedServer theirs_server("127.0.0.1", {true, "", false, ""});

    // Open finds ours_server through SIMCONNECT_ADDRESS. The variable is cleared before the Node
    // client starts, and that client gets its port as an argument instead.
    setenv("SIMCONNECT_ADDRESS", ours_server.Address().c_str(), 1);
    SimConnectHandle handle = nullptr;
    ASSERT_EQ(SimConnect_Open(&handle, "VELT-CDU - PMDG 737 NGX", nullptr, 0, nullptr, 0),
              kSimConnectOk);
    unsetenv("SIMCONNECT_ADDRESS");
    SendTheModuleSequence(handle);
    // WaitForPackets returns after 15 packets or five seconds, so a short count fails at the size
    // checks below rather than here.
    const auto ours = ours_server.WaitForPackets(kSequencePackets);
    SimConnect_Close(handle);

    const std::string port = theirs_server.Address().substr(theirs_server.Address().rfind(':') + 1);
    velt::test::ChildProcess node("/usr/bin/env", {"node", kNodeDir + "/call_sequence.js", port});
    const auto theirs = theirs_server.WaitForPackets(kSequencePackets);
    // The Node script must exit with 0 within 9000 ms.
    EXPECT_EQ(node.Wait(9000), 0) << node.Output();

    ASSERT_EQ(ours.size(), kSequencePackets);
    ASSERT_EQ(theirs.size(), kSequencePackets);
    for (std::size_t i = 0; i < kSequencePackets; ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        // Each packet has at least 16 bytes, so the 24-digit prefix covers all of bytes 0 to 11
        // and the body comparison starts past the send id.
        ASSERT_GE(ours[i].size(), 16u);
        ASSERT_GE(theirs[i].size(), 16u);
        // Size, protocol and call type; the send id (bytes 12 to 15) is each
        // client's own count (node-simconnect starts at 0, we at 1).
        EXPECT_EQ(Hex(ours[i], 0).substr(0, 24), Hex(theirs[i], 0).substr(0, 24));
        // From byte 16 on, the bodies must match byte for byte.
        EXPECT_EQ(Hex(ours[i], 16), Hex(theirs[i], 16));
    }
}

}  // namespace
