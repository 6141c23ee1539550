/*
 * Encodes and decodes the little-endian packets. CallReader reads the 16-byte call header once,
 * when it is constructed, then hands out fields from a cursor that starts just after that header.
 * RecordWriter appends fields to a string that begins with a zero size word, and Finish fills that
 * word in. A failed read parks the cursor one past the end, so every later read on the same reader
 * fails too.
 */
#include "sim_wire.h"

#include <cstring>

namespace velt::simulator {

uint32_t LittleU32(const uint8_t* at) {
    uint32_t value = 0;
    // Builds the value from the highest byte down, so the bytes 01 02 00 00 give 0x0201.
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | at[i];
    }
    return value;
}

CallReader::CallReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
    if (bytes_.size() >= kCallHeader) {
        protocol_ = LittleU32(bytes_.data() + 4);
        // Masking off the top four bits leaves the bare call type; for example, 0xF0000005 becomes
        // 5.
        type_ = LittleU32(bytes_.data() + 8) & 0x0FFFFFFFu;
        send_id_ = LittleU32(bytes_.data() + 12);
    } else {
        at_ = bytes_.size() + 1;  // nothing can be read
    }
}

std::optional<uint32_t> CallReader::U32() {
    // The first test catches a parked cursor. Writing the second test as a subtraction keeps at_ +
    // 4 from overflowing.
    if (at_ > bytes_.size() || bytes_.size() - at_ < 4) {
        at_ = bytes_.size() + 1;
        return std::nullopt;
    }
    const uint32_t value = LittleU32(bytes_.data() + at_);
    at_ += 4;
    return value;
}

std::optional<float> CallReader::F32() {
    const auto bits = U32();
    if (!bits) {
        return std::nullopt;
    }
    float value = 0;
    std::memcpy(&value, &*bits, sizeof(value));
    return value;
}

std::optional<std::string> CallReader::Text(std::size_t width) {
    if (at_ > bytes_.size() || bytes_.size() - at_ < width) {
        at_ = bytes_.size() + 1;
        return std::nullopt;
    }
    const char* begin = reinterpret_cast<const char*>(bytes_.data() + at_);
    at_ += width;
    // strnlen stops at width when the field holds no zero byte, so a full field still yields width
    // characters.
    return std::string(begin, strnlen(begin, width));
}

bool CallReader::Skip(std::size_t count) {
    if (at_ > bytes_.size() || bytes_.size() - at_ < count) {
        at_ = bytes_.size() + 1;
        return false;
    }
    at_ += count;
    return true;
}

RecordWriter::RecordWriter(uint32_t protocol, uint32_t id) {
    U32(0).U32(protocol).U32(id);
}

RecordWriter& RecordWriter::U32(uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes_ += static_cast<char>(value >> (8 * i) & 0xFF);
    }
    return *this;
}

RecordWriter& RecordWriter::F32(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return U32(bits);
}

RecordWriter& RecordWriter::Text(std::string_view text, std::size_t width) {
    // At least one zero byte always follows the text: with width 4, "abcdef" is written as "abc\0"
    // and "ab" as "ab\0\0".
    const std::size_t used = text.size() < width ? text.size() : width - 1;
    bytes_.append(text.substr(0, used));
    bytes_.append(width - used, '\0');
    return *this;
}

RecordWriter& RecordWriter::Bytes(const std::vector<uint8_t>& data) {
    bytes_.append(reinterpret_cast<const char*>(data.data()), data.size());
    return *this;
}

std::string RecordWriter::Finish() const {
    std::string record = bytes_;
    // The size counts the whole record, including these four bytes, and is written little-endian
    // over the zero word placed by the constructor.
    const auto size = static_cast<uint32_t>(record.size());
    for (int i = 0; i < 4; ++i) {
        record[static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i) & 0xFF);
    }
    return record;
}

}  // namespace velt::simulator
