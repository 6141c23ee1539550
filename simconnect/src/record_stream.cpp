/*
 * Turns received bytes into records that are ready to read. RecordStream buffers appended bytes,
 * and Next cuts off one record at a time by its leading size field. CheckRecord then checks a
 * record against the minimum size of its id and, for client data, against the definition's byte
 * count. AlignedRecord copies the record into word storage with its texts ended. The order is
 * Append, then Next until kNeedMore or kMalformed, then CheckRecord before AlignedRecord's result
 * is read as a structure.
 */
#include "record_stream.h"

#include <cstring>

#include "simconnect/simconnect.h"
#include "wire.h"

namespace velt::simconnect {

namespace {

// Ids without an entry here are only required to carry the 12-byte header.
std::size_t MinimumSize(uint32_t id) {
    switch (id) {
        case kSimConnectRecvIdException:
            return kExceptionRecordSize;
        case kSimConnectRecvIdOpen:
            return kOpenRecordSize;
        case kSimConnectRecvIdEvent:
            return kEventRecordSize;
        case kSimConnectRecvIdSystemState:
            return kSystemStateRecordSize;
        case kSimConnectRecvIdClientData:
            return kClientDataOffset;
        default:
            return kRecordHeaderSize;
    }
}

std::string CheckClientData(const std::vector<uint8_t>& record,
                            const ClientDataDefinitions& definitions) {
    // Both offsets lie below kClientDataOffset (40), which CheckRecord has already required of
    // every client data record before calling here.
    const uint32_t define_id = ReadU32(record.data() + 20);
    const uint32_t flags = ReadU32(record.data() + 24);
    const auto wanted = definitions.Size(define_id);
    // Tagged data has a layout of its own; a definition we never made has
    // no size to check against: the header's size is all there is.
    if ((flags & kSimConnectClientDataRequestFlagTagged) != 0 || !wanted) {
        return "";
    }
    // Example: a definition of an Int32 and a Float64 wants 12 bytes, so a 48-byte record carries
    // 8 and is refused. Bytes beyond the definition are accepted.
    const std::size_t carried = record.size() - kClientDataOffset;
    if (carried < *wanted) {
        return "client data for definition " + std::to_string(define_id) + " carries " +
               std::to_string(carried) + " of its " + std::to_string(*wanted) + " bytes";
    }
    return "";
}

void EndText(std::vector<uint32_t>& words, std::size_t field_end) {
    // Puts a 0 in the field's last byte, so the text ends inside its field even when the peer
    // filled all of it.
    reinterpret_cast<char*>(words.data())[field_end - 1] = 0;
}

}  // namespace

void RecordStream::Append(const uint8_t* data, std::size_t size) {
    // Once every buffered byte has been handed out, the buffer is emptied instead of growing.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

RecordStream::Status RecordStream::Next(std::vector<uint8_t>& record, std::string& problem) {
    const std::size_t pending = Pending();
    // The first four bytes are the size field; with fewer, nothing can be framed yet.
    if (pending < 4) {
        return Status::kNeedMore;
    }
    const uint32_t size = ReadU32(buffer_.data() + start_);
    // Both bounds are checked before waiting for the body, so a huge size field fails at once
    // instead of leaving the stream waiting for bytes that never come.
    if (size < kRecordHeaderSize) {
        problem = "record size " + std::to_string(size) + " is below the " +
                  std::to_string(kRecordHeaderSize) + "-byte header";
        return Status::kMalformed;
    }
    if (size > kSimConnectMaxRecordSize) {
        problem = "record size " + std::to_string(size) + " is above the limit of " +
                  std::to_string(kSimConnectMaxRecordSize) + " bytes";
        return Status::kMalformed;
    }
    if (pending < size) {
        return Status::kNeedMore;
    }
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
    record.assign(begin, begin + size);
    start_ += size;
    // Consumed bytes are dropped once they outweigh the rest. Example: with 100 bytes buffered and
    // a 60-byte record taken, start_ 60 exceeds 50, so the front 60 bytes are erased.
    if (start_ > buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return Status::kRecord;
}

std::string CheckRecord(const std::vector<uint8_t>& record,
                        const ClientDataDefinitions& definitions) {
    // Next already guarantees this match; it is checked again so that the function holds for any
    // record passed in.
    if (record.size() < kRecordHeaderSize || ReadU32(record.data()) != record.size()) {
        return "record of " + std::to_string(record.size()) +
               " bytes does not match its size field";
    }
    // The id is the third header word, after size and protocol.
    const uint32_t id = ReadU32(record.data() + 8);
    const std::size_t minimum = MinimumSize(id);
    if (record.size() < minimum) {
        return "record id " + std::to_string(id) + " of " + std::to_string(record.size()) +
               " bytes is shorter than its " + std::to_string(minimum) + " bytes of fields";
    }
    if (id == kSimConnectRecvIdClientData) {
        return CheckClientData(record, definitions);
    }
    return "";
}

std::vector<uint32_t> AlignedRecord(const std::vector<uint8_t>& record) {
    // One spare word: a structure's last field may be read whole even when
    // the record ends inside it (the first word of client data).
    std::vector<uint32_t> words(record.size() / 4 + 2, 0);
    std::memcpy(words.data(), record.data(), record.size());
    const uint32_t id = record.size() >= kRecordHeaderSize ? ReadU32(record.data() + 8) : 0;
    if (id == kSimConnectRecvIdOpen && record.size() >= kOpenRecordSize) {
        // The open record's name field ends at 12 + 256 = 268, so byte 267 is zeroed. The system
        // state text is that record's last field and ends at 284.
        EndText(words, kRecordHeaderSize + kNameFieldSize);
    } else if (id == kSimConnectRecvIdSystemState && record.size() >= kSystemStateRecordSize) {
        EndText(words, kSystemStateRecordSize);
    }
    return words;
}

}  // namespace velt::simconnect
