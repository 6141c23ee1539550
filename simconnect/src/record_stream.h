#pragma once

// Received bytes → checked records. Nothing here trusts the peer: a size
// field is checked before anything is waited for or copied, and a record is
// checked to hold every field its id promises before anyone reads it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client_data_definitions.h"

namespace velt::simconnect {

// Cuts the byte stream into records.
class RecordStream {
public:
    enum class Status { kNeedMore, kRecord, kMalformed };

    void Append(const uint8_t* data, std::size_t size);
    // kRecord: `record` holds the next record. kMalformed: the stream cannot
    // be framed any further; `problem` says why.
    Status Next(std::vector<uint8_t>& record, std::string& problem);
    // Bytes received and not yet handed out as a record.
    std::size_t Pending() const { return buffer_.size() - start_; }

private:
    std::vector<uint8_t> buffer_;
    std::size_t start_ = 0;
};

// Empty when the record (a whole one, as RecordStream gives it) holds every
// field of its id and, for client data, the whole definition asked for;
// else why not. Records of ids we do not read only need their header.
std::string CheckRecord(const std::vector<uint8_t>& record,
                        const ClientDataDefinitions& definitions);

// The record in 4-byte aligned storage with zero bytes after its end, and
// its fixed-width texts ending in a 0 byte, ready to be read as a record
// structure of the public header.
std::vector<uint32_t> AlignedRecord(const std::vector<uint8_t>& record);

}  // namespace velt::simconnect
