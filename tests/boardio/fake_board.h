#pragma once

// A virtual board inside the test process: it writes a descriptor into the
// virtual board folder and listens on one SOCK_SEQPACKET socket per pipe.
// It sends whatever the test asks (also what no real board would send) and
// records what the host writes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velt::test {

using Report = std::vector<std::uint8_t>;

struct FakeBoardSetup {
    std::string serial = "0000AB01";
    std::uint16_t vendor_id = 0x07C0;
    std::uint16_t product_id = 0x03EA;
    std::uint16_t version = 0x0102;
    std::uint32_t input_length[2] = {5, 8};
    std::uint32_t output_length[2] = {5, 8};
};

class FakeBoard {
public:
    // Listens, then publishes the descriptor (written aside and renamed).
    FakeBoard(std::filesystem::path folder, FakeBoardSetup setup);
    ~FakeBoard();
    FakeBoard(const FakeBoard&) = delete;
    FakeBoard& operator=(const FakeBoard&) = delete;

    const FakeBoardSetup& setup() const { return setup_; }
    std::filesystem::path descriptor_path() const;
    std::string DescriptorText() const;
    // Replaces the descriptor with `text`, published by rename.
    void PublishDescriptor(const std::string& text);

    // True once `count` host connections on `pipe` have been accepted.
    bool WaitForConnections(int pipe, int count);
    // Sends `report` as one packet to every connection of `pipe`.
    void Send(int pipe, const Report& report);
    // True once the host has taken every packet sent on `pipe`.
    bool WaitUntilConsumed(int pipe);
    // The next packet the host wrote on `pipe`; nullopt after `timeout`.
    std::optional<Report> Receive(int pipe,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Closes the host connections of `pipe`: the host sees the end of the board.
    void DropConnections(int pipe);
    // Removes the descriptor, then closes every socket.
    void Unplug();

private:
    void Serve();
    void Retire(int fd);  // with state_lock_ held
    void Listen(int pipe);
    void AcceptOn(int pipe);
    void ReceiveOn(int pipe, int fd);

    const std::filesystem::path folder_;
    const FakeBoardSetup setup_;
    int listen_fd_[2] = {-1, -1};
    int wake_fd_ = -1;
    std::thread server_;

    std::mutex state_lock_;  // guards connections_, retired_, received_, unplugged_
    std::condition_variable state_changed_;
    std::vector<int> connections_[2];
    // Shut down by the test, closed by the server thread, which may still be
    // polling or reading them.
    std::vector<int> retired_;
    std::deque<Report> received_[2];
    bool unplugged_ = false;
};

// Files under a descriptor's name that are no descriptor a reader could
// take: each must be skipped without blocking, throwing or reading it whole.
enum class OddFile { kFifo, kDirectory, kOversized, kSymlink };

// Makes `kind` at `path`; kOversized is a sparse file of 200 MB.
void MakeOddFile(const std::filesystem::path& path, OddFile kind);
// Bytes this process has read so far (all threads), from /proc/self/io.
std::uint64_t BytesReadSoFar();

}  // namespace velt::test
