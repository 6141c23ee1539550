// libSimConnect's received-record parser, fed what a hostile or broken
// simulator might send. The first byte sets how the rest is cut into reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client_data_definitions.h"
#include "fuzz_check.h"
#include "record_stream.h"
#include "simconnect/simconnect.h"

namespace sc = velt::simconnect;

namespace {

// The one client data definition registered before parsing. ReadFields reads exactly kDefinedSize
// payload bytes for untagged records with this id.
constexpr uint32_t kDefinedId = 7;
constexpr uint32_t kDefinedSize = 16;

// Reads every field the record's id promises, as a module would.
uint32_t ReadFields(const std::vector<uint8_t>& record) {
    // The record is copied into 32-bit words so that the struct casts below read from word-aligned
    // storage.
    const std::vector<uint32_t> words = sc::AlignedRecord(record);
    const auto* header = reinterpret_cast<const SimConnectRecv*>(words.data());
    // Every field read is added into sum, and the caller stores the sum in a volatile, so the
    // reads cannot be dropped.
    uint32_t sum = header->size + header->version;
    switch (header->id) {
        case kSimConnectRecvIdException: {
            const auto* e = reinterpret_cast<const SimConnectRecvException*>(header);
            return sum + e->exception + e->send_id + e->index;
        }
        case kSimConnectRecvIdOpen: {
            const auto* open = reinterpret_cast<const SimConnectRecvOpen*>(header);
            // strnlen is bounded to the field's 256 bytes, so the name must end inside it.
            Require(strnlen(open->application_name, 256) < 256, "the application name ends");
            return sum + open->simconnect_build_minor + open->reserved2;
        }
        case kSimConnectRecvIdEvent: {
            const auto* event = reinterpret_cast<const SimConnectRecvEvent*>(header);
            return sum + event->group_id + event->event_id + event->data;
        }
        case kSimConnectRecvIdSystemState: {
            const auto* state = reinterpret_cast<const SimConnectRecvSystemState*>(header);
            Require(strnlen(state->text, 260) < 260, "the state text ends");
            return sum + state->request_id + static_cast<uint32_t>(strlen(state->text));
        }
        case kSimConnectRecvIdClientData: {
            const auto* data = reinterpret_cast<const SimConnectRecvClientData*>(header);
            // Tagged records are skipped; only untagged ones for the defined id have their payload
            // read byte by byte.
            if (data->define_id == kDefinedId &&
                (data->flags & kSimConnectClientDataRequestFlagTagged) == 0) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(&data->data);
                for (uint32_t i = 0; i < kDefinedSize; ++i) {
                    sum += bytes[i];
                }
            }
            return sum + data->define_count;
        }
        default:
            return sum;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sets the read size, and 0 means everything at once. For example, a first byte
    // of 3 with 10 bytes after it gives appends of 3, 3, 3 and 1 bytes.
    const std::size_t chunk = data[0] == 0 ? size : data[0];
    ++data;
    --size;
    sc::ClientDataDefinitions definitions;
    definitions.Add(kDefinedId, kDefinedSize);
    sc::RecordStream stream;
    std::vector<uint8_t> record;
    std::string problem;
    volatile uint32_t sink = 0;
    for (std::size_t at = 0; at < size; at += chunk) {
        stream.Append(data + at, std::min(chunk, size - at));
        // Takes out every complete record before the next chunk arrives, so records split across
        // chunks are rebuilt by the stream.
        for (;;) {
            const auto status = stream.Next(record, problem);
            if (status != sc::RecordStream::Status::kRecord) {
                // Any stop other than "need more" must come with a reason.
                Require(status == sc::RecordStream::Status::kNeedMore || !problem.empty(),
                        "a malformed stream says why");
                if (status == sc::RecordStream::Status::kMalformed) {
                    return 0;  // the client breaks the connection here
                }
                break;
            }
            uint32_t field = 0;
            std::memcpy(&field, record.data(), 4);
            // Twelve bytes is the smallest accepted record. The size field in the first four bytes
            // must equal the actual length.
            Require(record.size() >= 12 && record.size() <= kSimConnectMaxRecordSize &&
                        field == record.size(),
                    "a record is as long as its size field says, within the limits");
            if (!sc::CheckRecord(record, definitions).empty()) {
                return 0;  // the client breaks the connection here
            }
            // Only records that CheckRecord accepted reach ReadFields.
            sink = sink + ReadFields(record);
        }
        // The buffer can only hold bytes that were appended, so it never holds more than the whole
        // input.
        Require(stream.Pending() <= size, "nothing is buffered beyond what arrived");
    }
    return 0;
}
