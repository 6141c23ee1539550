/*
 * SimConnectClient is one connection to the simulator. Open connects, sends the open call and
 * waits for the answer, all against one deadline; the answer is kept so that Dispatch delivers it
 * first. Send numbers and writes calls under send_lock_. Dispatch, under dispatch_lock_,
 * alternates between decoding whole records from stream_ and reading more bytes. definitions_ is
 * shared with AddDefinition and ClearDefinition under definitions_lock_, and CheckRecord tests
 * each record against it. Break is one-way, and every later call reports the broken connection.
 */
#include "client.h"

#include <sys/socket.h>

#include "common/log_writer.h"
#include "library_log.h"
#include "server_address.h"
#include "wire.h"

using velt::simconnect::Deadline;
using velt::simconnect::Log;
using velt::simconnect::RecordStream;

namespace {

// Connecting and the simulator's answer to the open together; a stop
// request of the module waits for no longer than this.
constexpr auto kOpenTimeout = std::chrono::milliseconds(1500);
// A simulator that stops reading for this long counts as gone.
constexpr auto kSendTimeout = std::chrono::milliseconds(1000);
// Bytes read per dispatch at most, so a flood cannot hold the caller.
constexpr std::size_t kDispatchReadLimit = 4u << 20;
// Each Fill reads at most this much into a stack buffer; against the 4 MiB limit that is 64 full
// chunks per dispatch.
constexpr std::size_t kReadChunk = 64u << 10;

// A host containing ':' is taken as IPv6 and bracketed: host ::1 with port 500 gives [::1]:500.
std::string HostPort(const velt::simconnect::ServerAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

}  // namespace

SimConnectResult SimConnectClient::Open(std::string_view name, uint32_t config_index,
                                        SimConnectClient** client) {
    const char* source = "SimConnectClient::Open";
    std::string problem;
    const auto address = velt::simconnect::FindServerAddress(config_index, problem);
    if (!address) {
        velt::simconnect::LogOnce(source, "address", problem);
        return kSimConnectFailed;
    }
    const std::string peer = HostPort(*address);
    velt::simconnect::LogOnce(source, "address",
                              "Simulator address " + peer + " (set by " + address->source + ")");
    // One deadline covers both the connect and the wait for the answer.
    const Deadline deadline = std::chrono::steady_clock::now() + kOpenTimeout;
    auto fd = velt::simconnect::ConnectTcp(*address, deadline, problem);
    if (!fd.Valid()) {
        velt::simconnect::LogOnce(source, "open", "Cannot connect: " + problem);
        return kSimConnectFailed;
    }
    // Any failure below deletes this client and leaves *client untouched.
    SimConnectClient* opened = new SimConnectClient(std::move(fd), peer);
    if (opened->Send(velt::simconnect::OpenCall(name)) != kSimConnectOk ||
        !opened->ReceiveOpenAnswer(deadline, problem)) {
        velt::simconnect::LogOnce(source, "open", peer + " did not open: " + problem);
        delete opened;
        return kSimConnectFailed;
    }
    velt::simconnect::LogOnce(source, "open", "Opened " + peer);
    *client = opened;
    return kSimConnectOk;
}

SimConnectClient::SimConnectClient(velt::platform::UniqueFd fd, std::string peer)
    : fd_(std::move(fd)), peer_(std::move(peer)) {}

SimConnectClient::~SimConnectClient() = default;

// Decodes any record already buffered before waiting. It then waits for readability up to the
// deadline and reads; a read that returns nothing loops back to wait. Only the first record
// counts. An exception fails with its code (offset 12), and any id other than open also fails.
// Bytes after the first record stay in stream_ for Dispatch.
bool SimConnectClient::ReceiveOpenAnswer(Deadline deadline, std::string& problem) {
    std::lock_guard lock(dispatch_lock_);
    std::vector<uint8_t> record;
    for (;;) {
        const auto status = stream_.Next(record, problem);
        if (status == RecordStream::Status::kMalformed) {
            return false;
        }
        if (status == RecordStream::Status::kRecord) {
            break;
        }
        std::size_t got = 0;
        if (!velt::simconnect::WaitReadable(fd_.Get(), deadline)) {
            problem = "no answer to the open in time";
            return false;
        }
        if (!Fill(got)) {
            problem = "the connection was closed";
            return false;
        }
    }
    const std::string bad = velt::simconnect::CheckRecord(record, definitions_);
    const uint32_t id = velt::simconnect::ReadU32(record.data() + 8);
    if (!bad.empty()) {
        problem = bad;
        return false;
    }
    if (id == kSimConnectRecvIdException) {
        problem = "refused with exception " +
                  std::to_string(velt::simconnect::ReadU32(record.data() + 12));
        return false;
    }
    if (id != kSimConnectRecvIdOpen) {
        problem = "answered with record id " + std::to_string(id) + " instead of the open";
        return false;
    }
    open_answer_ = std::move(record);
    return true;
}

// Checking broken_ before taking the lock makes calls fail at once after Break.
SimConnectResult SimConnectClient::Send(const velt::simconnect::CallPacket& call) {
    if (broken_.load()) {
        return kSimConnectBrokenConnection;
    }
    std::unique_lock lock(send_lock_);
    // The id is taken under send_lock_, so ids rise in the order packets reach the socket. A
    // failed send still uses up its id, and last_send_id_ changes only on success.
    const uint32_t send_id = next_send_id_++;
    const std::vector<uint8_t> packet = call.Finish(send_id);
    if (!velt::simconnect::SendAll(fd_.Get(), packet.data(), packet.size(), kSendTimeout)) {
        lock.unlock();
        Break("sending failed");
        return kSimConnectBrokenConnection;
    }
    last_send_id_.store(send_id);
    return kSimConnectOk;
}

SimConnectResult SimConnectClient::Dispatch(SimConnectDispatchProc dispatch, void* context) {
    std::lock_guard lock(dispatch_lock_);
    if (open_answer_) {
        // Moving out leaves the optional engaged with an empty vector; without the reset, a later
        // Dispatch would deliver that empty record.
        const std::vector<uint8_t> answer = std::move(*open_answer_);
        open_answer_.reset();
        Deliver(answer, dispatch, context);
    }
    // Stops when a read returns nothing, the peer closes, a record is rejected, or 4 MiB have been
    // read in this call. Each chunk is decoded at the next pass before the limit check, so only a
    // record split across chunks waits for the next dispatch.
    std::size_t read_total = 0;
    while (!broken_.load()) {
        if (!DeliverRecords(dispatch, context)) {
            break;
        }
        std::size_t got = 0;
        if (read_total >= kDispatchReadLimit || !Fill(got) || got == 0) {
            break;
        }
        read_total += got;
    }
    return broken_.load() ? kSimConnectBrokenConnection : kSimConnectOk;
}

// Returns true with got 0 when nothing is readable yet. It returns false only on a close, which
// also breaks the connection; the pending bytes show whether the close cut a record.
bool SimConnectClient::Fill(std::size_t& got) {
    uint8_t buffer[kReadChunk];
    got = 0;
    switch (velt::simconnect::ReadSome(fd_.Get(), buffer, sizeof(buffer), got)) {
        case velt::simconnect::ReadResult::kData:
            stream_.Append(buffer, got);
            return true;
        case velt::simconnect::ReadResult::kNothing:
            return true;
        case velt::simconnect::ReadResult::kClosed:
            break;
    }
    Break(stream_.Pending() > 0 ? "closed by the simulator in the middle of a record"
                                : "closed by the simulator");
    return false;
}

// Returns false only when a record was malformed or failed its check, in which case the connection
// is already broken.
bool SimConnectClient::DeliverRecords(SimConnectDispatchProc dispatch, void* context) {
    std::vector<uint8_t> record;
    std::string problem;
    for (;;) {
        switch (stream_.Next(record, problem)) {
            case RecordStream::Status::kNeedMore:
                return true;
            case RecordStream::Status::kMalformed:
                Break(problem);
                return false;
            case RecordStream::Status::kRecord:
                if (!Deliver(record, dispatch, context)) {
                    return false;
                }
                break;
        }
    }
}

bool SimConnectClient::Deliver(const std::vector<uint8_t>& record, SimConnectDispatchProc dispatch,
                               void* context) {
    std::string problem;
    {
        std::lock_guard lock(definitions_lock_);
        problem = velt::simconnect::CheckRecord(record, definitions_);
    }
    if (!problem.empty()) {
        Break(problem);
        return false;
    }
    const uint32_t id = velt::simconnect::ReadU32(record.data() + 8);
    // An unknown id is only logged; the record still reaches the callback.
    if (id != kSimConnectRecvIdException && id != kSimConnectRecvIdOpen &&
        id != kSimConnectRecvIdQuit && id != kSimConnectRecvIdEvent &&
        id != kSimConnectRecvIdSystemState && id != kSimConnectRecvIdClientData) {
        Log().WriteLog(1, "SimConnectClient::CallDispatch",
                       "Record id %u (%zu bytes) from %s is not one this library reads\n", id,
                       record.size(), peer_.c_str());
    }
    if (dispatch != nullptr) {
        // Copying into 32-bit words gives the cast pointer 4-byte alignment, and the size passed
        // stays the record's own byte count. With a null dispatch, records are checked and then
        // dropped.
        const std::vector<uint32_t> aligned = velt::simconnect::AlignedRecord(record);
        dispatch(reinterpret_cast<const SimConnectRecv*>(aligned.data()),
                 static_cast<uint32_t>(record.size()), context);
    }
    return true;
}

// CheckRecord uses these definitions to check that a client data record holds the whole definition
// asked for.
void SimConnectClient::AddDefinition(uint32_t define_id, uint32_t size_or_type) {
    std::lock_guard lock(definitions_lock_);
    definitions_.Add(define_id, size_or_type);
}

void SimConnectClient::ClearDefinition(uint32_t define_id) {
    std::lock_guard lock(definitions_lock_);
    definitions_.Clear(define_id);
}

// Only the first caller passes the exchange, so shutdown and the log happen once. shutdown ends
// traffic both ways while fd_ still owns the descriptor until destruction.
void SimConnectClient::Break(const std::string& why) {
    if (broken_.exchange(true)) {
        return;
    }
    shutdown(fd_.Get(), SHUT_RDWR);
    Log().WriteLog(1, "SimConnectClient::Break", "Connection to %s broken: %s\n", peer_.c_str(),
                   why.c_str());
}
