// The packet layer of libSimConnect: the bytes of each call, the framing of
// received records and the checks that stand between the peer and a read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "call_packets.h"
#include "client_data_definitions.h"
#include "record_stream.h"
#include "simconnect/simconnect.h"

namespace sc = velt::simconnect;

namespace {

// Comparing hex strings makes a failing expectation show which bytes differ.
std::string Hex(const std::vector<uint8_t>& bytes, std::size_t from = 0) {
    std::string text;
    char digits[3];
    for (std::size_t i = from; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Little-endian 32-bit bytes: Le(0x01020304) gives 04 03 02 01.
std::string Le(uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    }
    return bytes;
}

std::string Record(uint32_t id, std::size_t field_bytes) {
    // A 12-byte header (size = 12 + field_bytes, version 4, id) followed by zeroed fields.
    // Record(4, 12) is 24 bytes.
    return Le(static_cast<uint32_t>(12 + field_bytes)) + Le(4) + Le(id) +
           std::string(field_bytes, '\0');
}

// A fixed-width text field as the protocol lays it out.
std::string Field(const std::string& text, std::size_t width) {
    // resize both cuts longer text and pads shorter text with NULs, so the result is always
    // exactly `width` bytes.
    std::string field = text;
    field.resize(width, '\0');
    return field;
}

struct CallCase {
    const char* name;
    sc::CallPacket call;
    uint32_t type;
    std::string payload;  // the fields after the 16-byte header
};

TEST(CallPackets, EachCallHasTheHeaderAndFieldLayoutOfTheProtocol) {
    // Each payload is written out by hand from the protocol layout. The float epsilon travels as
    // its IEEE bits, so 0.5f becomes 0x3F000000.
    const CallCase cases[] = {
        {"Open", sc::OpenCall("VELT-CDU - PMDG 737 NGX"), 0x01,
         Field("VELT-CDU - PMDG 737 NGX", 256) + Le(0) + std::string("\0XSF", 4) + Le(10) + Le(0) +
             Le(61259) + Le(0)},
        {"MapClientEventToSimEvent", sc::MapClientEventToSimEventCall(10001, "#70166"), 0x04,
         Le(10001) + Field("#70166", 256)},
        {"TransmitClientEvent", sc::TransmitClientEventCall(0, 10001, 0x20000000, 1, 16), 0x05,
         Le(0) + Le(10001) + Le(0x20000000) + Le(1) + Le(16)},
        {"ClearDataDefinition", sc::ClearDataDefinitionCall(0x4E477832), 0x0D, Le(0x4E477832)},
        {"SubscribeToSystemEvent", sc::SubscribeToSystemEventCall(1, "SimStart"), 0x17,
         Le(1) + Field("SimStart", 256)},
        {"UnsubscribeFromSystemEvent", sc::UnsubscribeFromSystemEventCall(2), 0x18, Le(2)},
        {"RequestSystemState", sc::RequestSystemStateCall(3, "AircraftLoaded"), 0x35,
         Le(3) + Field("AircraftLoaded", 256)},
        {"MapClientDataNameToID", sc::MapClientDataNameToIdCall("PMDG_NGX_Data", 0x4E477831), 0x37,
         Field("PMDG_NGX_Data", 256) + Le(0x4E477831)},
        {"AddToClientDataDefinition",
         sc::AddToClientDataDefinitionCall(0x4E477832, 0, 776, 0.5f, 0), 0x39,
         Le(0x4E477832) + Le(0) + Le(776) + Le(0x3F000000) + Le(0)},
        {"ClearClientDataDefinition", sc::ClearClientDataDefinitionCall(0x4E477832), 0x3A,
         Le(0x4E477832)},
        {"RequestClientData", sc::RequestClientDataCall(0x4E477831, 2, 0x4E477832, 3, 1, 0, 0, 0),
         0x3B, Le(0x4E477831) + Le(2) + Le(0x4E477832) + Le(3) + Le(1) + Le(0) + Le(0) + Le(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> packet = c.call.Finish(0x01020304);
        // The expected header holds the total size including its own 16 bytes, version 4, the type
        // with 0xF0000000 set, and the send id given to Finish.
        const std::string header = Le(static_cast<uint32_t>(16 + c.payload.size())) + Le(4) +
                                   Le(0xF0000000u | c.type) + Le(0x01020304);
        EXPECT_EQ(Hex(packet), Hex(Bytes(header + c.payload)));
    }
}

TEST(CallPackets, TextLongerThanItsFieldIsCutAndStillEnds) {
    const std::string long_name(300, 'N');
    const auto packet = sc::MapClientEventToSimEventCall(7, long_name).Finish(1);
    // A 300-character name in a 256-byte field keeps its first 255 bytes, from offset 20, and a
    // NUL in the last byte: 16 + 4 + 256 = 276 bytes.
    ASSERT_EQ(packet.size(), 16u + 4 + 256);
    EXPECT_EQ(std::string(packet.begin() + 20, packet.begin() + 20 + 255),
              long_name.substr(0, 255));
    EXPECT_EQ(packet.back(), 0);
}

struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;  // appended one after the other
    int records;                      // whole records handed out
    sc::RecordStream::Status last;    // what Next says after them
};

TEST(RecordStream, SizeFieldsAreCheckedBeforeAnythingIsWaitedFor) {
    const std::string event = Record(4, 12);
    // Sizes below the 12-byte header, or above 1048576, are refused as soon as the four size bytes
    // are in, without waiting for the rest. Exactly 1 MiB is accepted and waits, and so does a
    // partial size field.
    const FramingCase cases[] = {
        {"size 0", {Le(0) + Le(4) + Le(4)}, 0, sc::RecordStream::Status::kMalformed},
        {"size 3", {Le(3)}, 0, sc::RecordStream::Status::kMalformed},
        {"size 11, one below the header", {Le(11)}, 0, sc::RecordStream::Status::kMalformed},
        {"size 0x7FFFFFFF", {Le(0x7FFFFFFF) + Le(4)}, 0, sc::RecordStream::Status::kMalformed},
        {"one byte above 1 MiB", {Le(1024 * 1024 + 1)}, 0, sc::RecordStream::Status::kMalformed},
        {"exactly 1 MiB, not all here yet",
         {Le(1024 * 1024) + Le(4) + Le(4)},
         0,
         sc::RecordStream::Status::kNeedMore},
        {"part of a size field",
         {std::string("\x18\x00", 2)},
         0,
         sc::RecordStream::Status::kNeedMore},
        {"truncated record", {event.substr(0, 20)}, 0, sc::RecordStream::Status::kNeedMore},
        {"two records in one read", {event + event}, 2, sc::RecordStream::Status::kNeedMore},
        {"a record byte by byte",
         [&] {
             std::vector<std::string> bytes;
             for (const char c : event) {
                 bytes.emplace_back(1, c);
             }
             return bytes;
         }(),
         1, sc::RecordStream::Status::kNeedMore},
        {"a good record, then a bad size",
         {event + Le(5)},
         1,
         sc::RecordStream::Status::kMalformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sc::RecordStream stream;
        std::vector<uint8_t> record;
        std::string problem;
        int records = 0;
        auto status = sc::RecordStream::Status::kNeedMore;
        for (const auto& chunk : c.chunks) {
            stream.Append(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
            // Next is drained after each Append, as a socket reader would do. Every record handed
            // out must be the event.
            while ((status = stream.Next(record, problem)) == sc::RecordStream::Status::kRecord) {
                EXPECT_EQ(Hex(record), Hex(Bytes(event)));
                ++records;
            }
        }
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(status, c.last);
        // The problem text is filled exactly when the final status is kMalformed.
        EXPECT_EQ(problem.empty(), c.last != sc::RecordStream::Status::kMalformed) << problem;
    }
}

struct CheckCase {
    const char* name;
    std::string record;
    bool good;
};

TEST(CheckRecord, EveryRecordMustHoldTheFieldsOfItsId) {
    sc::ClientDataDefinitions definitions;
    definitions.Add(0x4E477832, 776);
    // Client data: request, object, define, flags, entry, out of, count, then data.
    const auto client_data = [](uint32_t define_id, uint32_t flags, std::size_t data_bytes) {
        // 28 header bytes: the 12-byte record header plus request, object and definition. The
        // remaining 12 bytes are the other four fields (flags, entry, out of, count), each 4
        // bytes. Together they are the 40 bytes before the data, hence 40 + data_bytes.
        return Le(static_cast<uint32_t>(40 + data_bytes)) + Le(4) + Le(16) + Le(2) + Le(0) +
               Le(define_id) + Le(flags) + Le(1) + Le(1) + Le(1) + std::string(data_bytes, '\x5a');
    };
    // A 12-byte quit record whose size field claims 13 bytes.
    std::string size_lies = Record(3, 0);
    size_lies[0] = 13;
    // Each fixed id needs its field bytes, and one byte less fails: exception 12, open 296, event
    // 12, system state 272. Client data of definition 0x4E477832 with flags 1 must hold all 776
    // bytes. Flags 3, a definition never made, and unknown id 77 are not checked against a length.
    const CheckCase cases[] = {
        {"quit: the header is all", Record(3, 0), true},
        {"exception", Record(1, 12), true},
        {"exception one byte short", Record(1, 11), false},
        {"open", Record(2, 296), true},
        {"open one byte short", Record(2, 295), false},
        {"event", Record(4, 12), true},
        {"event with two of its three fields", Record(4, 8), false},
        {"system state", Record(15, 272), true},
        {"system state without the end of its text", Record(15, 200), false},
        {"client data holding the whole definition", client_data(0x4E477832, 1, 776), true},
        {"client data one byte short of its definition", client_data(0x4E477832, 1, 775), false},
        {"client data of 100 bytes for 776", client_data(0x4E477832, 1, 100), false},
        {"client data cut inside its header", Record(16, 20), false},
        {"tagged client data: no fixed layout to check", client_data(0x4E477832, 3, 8), true},
        {"client data of a definition never made", client_data(99, 0, 4), true},
        {"an id this library does not read", Record(77, 0), true},
        {"size field and length disagree", size_lies, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = sc::CheckRecord(Bytes(c.record), definitions);
        EXPECT_EQ(problem.empty(), c.good) << problem;
    }
}

TEST(CheckRecord, AClearedDefinitionIsNoLongerEnforced) {
    sc::ClientDataDefinitions definitions;
    definitions.Add(5, kSimConnectClientDataTypeInt8);
    definitions.Add(5, kSimConnectClientDataTypeFloat64);
    definitions.Add(5, 3);
    // The two typed entries count as 1 and 8 bytes and the plain 3 as three bytes: 1 + 8 + 3 = 12.
    EXPECT_EQ(definitions.Size(5), 12u);
    definitions.Clear(5);
    // With no size left, the id is treated like a definition never made.
    EXPECT_FALSE(definitions.Size(5).has_value());
}

TEST(AlignedRecord, TextsOfTheFullWidthStillEndInside) {
    // Texts that fill their whole field with no NUL come back from AlignedRecord one character
    // shorter. The open's 256-byte name at offset 12 reads as 255 characters. The 260-byte
    // system-state text at offset 24 reads as 259.
    std::string open = Record(2, 296);
    std::memset(open.data() + 12, 'A', 256);
    const auto open_words = sc::AlignedRecord(Bytes(open));
    const auto* open_record = reinterpret_cast<const SimConnectRecvOpen*>(open_words.data());
    EXPECT_EQ(std::string(open_record->application_name), std::string(255, 'A'));

    std::string state = Record(15, 272);
    std::memset(state.data() + 24, 'P', 260);
    const auto state_words = sc::AlignedRecord(Bytes(state));
    const auto* state_record =
        reinterpret_cast<const SimConnectRecvSystemState*>(state_words.data());
    EXPECT_EQ(std::string(state_record->text), std::string(259, 'P'));
}

TEST(RecordLayout, PublicStructuresMatchTheWire) {
    // Received bytes are cast to these structures, so their sizes must match the wire. Open is 308
    // = 12 + 296, system state is 284 = 12 + 272, and client data's payload starts at 40.
    EXPECT_EQ(sizeof(SimConnectRecv), 12u);
    EXPECT_EQ(sizeof(SimConnectRecvException), 24u);
    EXPECT_EQ(sizeof(SimConnectRecvOpen), 308u);
    EXPECT_EQ(sizeof(SimConnectRecvEvent), 24u);
    EXPECT_EQ(sizeof(SimConnectRecvSystemState), 284u);
    EXPECT_EQ(offsetof(SimConnectRecvClientData, data), 40u);
}

}  // namespace
