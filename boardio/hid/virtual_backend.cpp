// Virtual boards: a folder of SERIAL.board descriptors, one SOCK_SEQPACKET
// socket per pipe; one packet is one report laid out as on Windows.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "boardio/interface_name.h"
#include "hid/board_text.h"
#include "hid/hid_backend.h"
#include "hid/virtual_board_descriptor.h"
#include "platform/unique_fd.h"

namespace velt::boardio::hid {
namespace {

namespace fs = std::filesystem;

class SeqpacketChannel : public Channel {
public:
    explicit SeqpacketChannel(platform::UniqueFd fd) : fd_(std::move(fd)) {}

    int Fd() const override { return fd_.Get(); }

    // recv on a SOCK_SEQPACKET socket returns one packet, and bytes beyond capacity are discarded.
    // MSG_DONTWAIT keeps the call from waiting.
    ReadResult ReadReport(std::uint8_t* report, std::size_t capacity,
                          std::size_t* length) override {
        const ssize_t n = recv(fd_.Get(), report, capacity, MSG_DONTWAIT);
        if (n > 0) {
            *length = static_cast<std::size_t>(n);
            return ReadResult::kReport;
        }
        if (n < 0) {
            return errno == EAGAIN || errno == EINTR ? ReadResult::kNothingYet
                                                     : ReadResult::kFailed;
        }
        *length = 0;
        // A zero-length read is kEmpty for an empty packet but kFailed once the peer has closed;
        // PeerGone tells the two apart.
        return PeerGone() ? ReadResult::kFailed : ReadResult::kEmpty;
    }

    ssize_t WriteReport(const std::uint8_t* report, std::size_t length) override {
        // MSG_NOSIGNAL makes a write to a closed peer fail with -1 instead of raising SIGPIPE.
        return send(fd_.Get(), report, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    }

private:
    // An empty packet and the end of the connection both read as 0 bytes.
    bool PeerGone() const {
        // A zero timeout only samples the current state. POLLRDHUP marks the peer's shutdown, and
        // POLLHUP and POLLERR are reported without being asked for.
        pollfd entry{fd_.Get(), POLLRDHUP, 0};
        return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    platform::UniqueFd fd_;
};

class VirtualBackend : public Backend {
public:
    std::vector<InterfaceInfo> Enumerate() override {
        std::vector<InterfaceInfo> found;
        // An empty folder name, returned when no virtual board folder exists, yields no files and
        // so no boards.
        const std::string folder = VirtualBoardFolder();
        for (const fs::path& path : DescriptorFiles(folder)) {
            AddBoard(folder, path, &found);
        }
        return found;
    }

    std::unique_ptr<Channel> Open(const InterfaceInfo& interface) override {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The check leaves room for the terminating zero, which the memcpy copies along.
        if (interface.path.size() >= sizeof address.sun_path) {
            NoteBoardProblem("virtual board socket path too long: " + interface.path);
            return nullptr;
        }
        std::memcpy(address.sun_path, interface.path.c_str(), interface.path.size() + 1);
        // Non-blocking, so a board that does not accept cannot hold up the scan.
        platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        // A connect on this non-blocking socket that cannot complete at once fails, and the board
        // is then not opened.
        if (!fd.Valid() ||
            connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return nullptr;
        }
        return std::make_unique<SeqpacketChannel>(std::move(fd));
    }

private:
    // Every descriptor name, whatever the file is: the reader refuses what
    // is not a regular file, with its line.
    static std::vector<fs::path> DescriptorFiles(const std::string& folder) {
        std::vector<fs::path> files;
        for (const fs::path& path : ListFolder(folder)) {
            const std::string name = path.filename().string();
            // The name must be longer than the suffix, so a file named only by the suffix is
            // skipped. Sorting keeps the board order the same from scan to scan.
            if (name.size() > kBoardDescriptorSuffix.size() &&
                name.ends_with(kBoardDescriptorSuffix)) {
                files.push_back(path);
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    void AddBoard(const std::string& folder, const fs::path& path,
                  std::vector<InterfaceInfo>* found) {
        // Problems with the file are noted inside the loader; here a refused board is just left
        // out.
        const auto board = LoadVirtualBoardDescriptor(path.string());
        if (!board) {
            return;
        }
        if (!IsAcceptedBoard(board->vendor_id, board->product_id)) {
            return;
        }
        // Each board yields two interfaces, one per pipe, and they share board_node, lock_path and
        // the ids.
        for (int pipe = 0; pipe < 2; ++pipe) {
            InterfaceInfo interface;
            interface.backend = this;
            interface.board_node = "vboard:" + path.string();
            interface.path = folder + "/" + board->pipe_socket[pipe];
            interface.lock_path = path.string();
            interface.vendor_id = board->vendor_id;
            interface.product_id = board->product_id;
            interface.version = board->version;
            interface.serial = board->serial;
            interface.input_length = board->input_length[pipe];
            interface.output_length = board->output_length[pipe];
            // Packets carry the id byte first, as on Windows, so reads need no id put in front.
            interface.numbered_reports = true;
            found->push_back(std::move(interface));
        }
    }
};

}  // namespace

std::unique_ptr<Backend> MakeVirtualBackend() {
    return std::make_unique<VirtualBackend>();
}

}  // namespace velt::boardio::hid
