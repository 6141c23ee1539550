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
#include "test_support/temp_dir.h"

namespace {

std::string BinDir() {
    const char* dir = std::getenv("VELT_TEST_BIN_DIR");
    return dir != nullptr ? dir : "";
}

struct Seen {
    std::vector<std::vector<uint8_t>> records;
    std::size_t Count(uint32_t id) const {
        std::size_t count = 0;
        for (const auto& record : records) {
            count += reinterpret_cast<const SimConnectRecv*>(record.data())->id == id ? 1 : 0;
        }
        return count;
    }
};

void Collect(const SimConnectRecv* message, uint32_t size, void* context) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(message);
    static_cast<Seen*>(context)->records.emplace_back(bytes, bytes + size);
}

// Dispatches until `done` or a broken connection; the last result.
template <typename Done>
SimConnectResult DispatchUntil(SimConnectHandle handle, Seen& seen, Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    SimConnectResult result = kSimConnectOk;
    while (std::chrono::steady_clock::now() < limit) {
        result = SimConnect_CallDispatch(handle, Collect, &seen);
        if (result != kSimConnectOk || done()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return result;
}

// One line to the control socket; the answer up to its final "ok" or error.
std::string ControlSocket(const std::string& path, const std::string& line) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string text = line + "\n";
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        char buffer[4096];
        while (answer.find("ok\n") == std::string::npos &&
               answer.find("error") == std::string::npos) {
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

class SimulatorProcess : public ::testing::Test {
protected:
    void SetUp() override {
        const auto line = simulator_.WaitForLine("listening on [::1]:");
        ASSERT_TRUE(line.has_value()) << simulator_.Output();
        setenv("SIMCONNECT_ADDRESS", line->substr(line->find("[::1]")).c_str(), 1);
        ASSERT_TRUE(simulator_.WaitForLine("control socket").has_value());
    }
    void TearDown() override {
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
        ASSERT_EQ(DispatchUntil(handle_, seen, [&] { return seen.Count(16) == 1; }), kSimConnectOk);
    }

    velt::test::TempDir dir_{"simulator-process"};
    const std::string control_ = (dir_.path() / "control.sock").string();
    velt::test::ChildProcess simulator_{BinDir() + "/velt-simulator",
                                        {"--listen", "[::1]:0", "--control", control_}};
    SimConnectHandle handle_ = nullptr;
};

TEST_F(SimulatorProcess, ChangesArriveAndADropBreaksTheConnectionUntilTheNextOpen) {
    Seen seen;
    OpenLikeAModule(seen);
    simulator_.WriteLine("data PMDG_NGX_Data 379 01");
    ASSERT_EQ(DispatchUntil(handle_, seen, [&] { return seen.Count(16) == 2; }), kSimConnectOk);
    const auto* data =
        reinterpret_cast<const SimConnectRecvClientData*>(seen.records.back().data());
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&data->data)[379], 1);

    EXPECT_EQ(ControlSocket(control_, "drop"), "ok\n");
    EXPECT_EQ(DispatchUntil(handle_, seen, [] { return false; }), kSimConnectBrokenConnection);
    EXPECT_EQ(SimConnect_TransmitClientEvent(handle_, 0, 10001, 1, 1, 16),
              kSimConnectBrokenConnection);
    SimConnect_Close(handle_);
    handle_ = nullptr;

    // The module opens again and maps its events again; the dropped
    // session's mappings are gone with it.
    Seen again;
    OpenLikeAModule(again);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(
                  &reinterpret_cast<const SimConnectRecvClientData*>(again.records.back().data())
                       ->data)[379],
              1);
    EXPECT_EQ(ControlSocket(control_, "mapped"),
              "{\"client\":\"VELT-CDU - PMDG 737 NGX\",\"event\":10001,\"name\":\"#70166\"}\nok\n");
}

TEST_F(SimulatorProcess, QuitSaysSoToTheClientsAndEnds) {
    Seen seen;
    OpenLikeAModule(seen);
    simulator_.WriteLine("quit");
    EXPECT_EQ(DispatchUntil(handle_, seen, [] { return false; }), kSimConnectBrokenConnection);
    EXPECT_EQ(seen.Count(kSimConnectRecvIdQuit), 1u);
    EXPECT_EQ(simulator_.Wait(), 0);
}

}  // namespace
