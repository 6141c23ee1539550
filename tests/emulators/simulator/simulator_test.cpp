// velt-simulator's answers, driven through its byte interface with calls
// as libSimConnect builds them and records read back by libSimConnect's
// record checks, so that both sides' layouts must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "call_packets.h"
#include "record_stream.h"
#include "sim_command_line.h"
#include "simconnect/simconnect.h"
#include "simulator.h"

namespace sc = velt::simconnect;
using velt::simulator::Simulator;

namespace {

using Record = std::vector<uint8_t>;

// Reads the 4-byte field at offset in host byte order. memcpy keeps the read free of alignment
// needs.
uint32_t Field(const Record& record, std::size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, record.data() + offset, 4);
    return value;
}
// Bytes 8 to 11 hold the record id. In these tests, 1 is an exception, 2 the open answer, 4 a
// system event and 16 client data.
uint32_t Id(const Record& record) {
    return Field(record, 8);
}

constexpr uint32_t kDataId = 0x4E477831;
constexpr uint32_t kDefineId = 0x4E477832;
constexpr uint32_t kPeriodOnce = 1;
// Periods as RequestClientDataCall takes them. Period 9 in the exception cases is one the
// simulator refuses.
constexpr uint32_t kPeriodOnSet = 3;
constexpr uint32_t kPeriodSecond = 4;
// Request flag that limits deliveries to area contents that differ from what that request last
// got.
constexpr uint32_t kChanged = 1;

class SimulatorTest : public ::testing::Test {
protected:
    // Every test starts with session 1 already open under the name "test client".
    void SetUp() override { OpenSession(1, "test client"); }

    // Connects the session, then opens it. The open must yield exactly one record, of id 2, so the
    // session's output is empty afterwards.
    void OpenSession(Simulator::SessionId id, const std::string& name) {
        sim_.Connect(id);
        Call(sc::OpenCall(name), id);
        const auto answer = Records(id);
        ASSERT_EQ(answer.size(), 1u);
        ASSERT_EQ(Id(answer[0]), 2u);
    }

    // Each call takes the next send id, so an exception can be matched to the call that caused it.
    // Receive returning false means the simulator refused the bytes.
    uint32_t Call(const sc::CallPacket& call, Simulator::SessionId id = 1) {
        const uint32_t send_id = next_send_id_++;
        const auto packet = call.Finish(send_id);
        EXPECT_TRUE(sim_.Receive(id, packet.data(), packet.size()));
        return send_id;
    }

    // The records waiting for a session, each checked as the client checks it.
    std::vector<Record> Records(Simulator::SessionId id = 1) {
        // Takes the session's pending output by reference and clears it, so each call returns only
        // the records produced since the last one.
        std::string& output = sim_.Output(id);
        sc::RecordStream stream;
        stream.Append(reinterpret_cast<const uint8_t*>(output.data()), output.size());
        output.clear();
        std::vector<Record> records;
        Record record;
        std::string problem;
        while (stream.Next(record, problem) == sc::RecordStream::Status::kRecord) {
            // CheckRecord checks client data against definitions_. Tests must therefore mirror
            // each AddToClientDataDefinition call there, or well-formed blocks fail the check.
            EXPECT_EQ(sc::CheckRecord(record, definitions_), "");
            records.push_back(record);
        }
        EXPECT_EQ(problem, "");
        // Bytes left in the stream mean the simulator wrote a record cut short.
        EXPECT_EQ(stream.Pending(), 0u);
        return records;
    }

    std::vector<Record> ClientData(Simulator::SessionId id = 1) {
        std::vector<Record> data;
        for (auto& record : Records(id)) {
            if (Id(record) == 16) {
                data.push_back(record);
            }
        }
        return data;
    }

    void DefineAircraftBlock(Simulator::SessionId id = 1) {
        Call(sc::MapClientDataNameToIdCall("PMDG_NGX_Data", kDataId), id);
        Call(sc::AddToClientDataDefinitionCall(kDefineId, 0, 776, 0, 0), id);
        // Clearing first leaves definitions_ with the single 776-byte entry, whichever session
        // defined the block last.
        definitions_.Clear(kDefineId);
        definitions_.Add(kDefineId, 776);
    }

    // A fixed clock that only the tests move. The simulator reads it through the lambda, so
    // per-second requests tick only when now_ is advanced.
    Simulator::Clock::time_point now_{};
    Simulator sim_{[this] { return now_; }};
    uint32_t next_send_id_ = 1;
    sc::ClientDataDefinitions definitions_;
};

TEST_F(SimulatorTest, OpenAnswerNamesTheSimulatorAndEchoesTheClientVersion) {
    sim_.Connect(2);
    Call(sc::OpenCall("second"), 2);
    const auto answer = Records(2);
    ASSERT_EQ(answer.size(), 1u);
    // The name starts right after the 12-byte header. The version fields follow the 256-byte name
    // field.
    EXPECT_STREQ(reinterpret_cast<const char*>(answer[0].data() + 12), "velt-simulator");
    EXPECT_EQ(Field(answer[0], 12 + 256 + 16), 10u);     // SimConnect major
    EXPECT_EQ(Field(answer[0], 12 + 256 + 24), 61259u);  // SimConnect build major
}

TEST_F(SimulatorTest, CallsBeforeTheOpenAreRefused) {
    sim_.Connect(2);
    const uint32_t send_id = Call(sc::TransmitClientEventCall(0, 1, 0, 1, 16), 2);
    const auto answer = Records(2);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(Id(answer[0]), 1u);
    // Exception code at offset 12, the refused call's send id at 16. The refused transmit leaves
    // no event behind.
    EXPECT_EQ(Field(answer[0], 12), 4u);  // unopened
    EXPECT_EQ(Field(answer[0], 16), send_id);
    EXPECT_TRUE(sim_.events().empty());
}

// One action on the simulator, followed by the number of client data records expected right after
// it.
struct Step {
    enum Kind { kSetAll, kData, kAdvanceSecond, kRequestAgain, kCancel } kind;
    const char* hex;  // kData: the bytes written at offset 377
    int deliveries;   // client data records the step sends
};

struct RequestCase {
    const char* name;
    uint32_t period;
    uint32_t flags;
    int first;  // deliveries when the request is made
    std::vector<Step> steps;
};

TEST_F(SimulatorTest, RequestsGetTheAreaAsTheirPeriodAndChangedFlagSay) {
    const RequestCase cases[] = {
        {"changed only: a new request gets it, then only changes",
         kPeriodOnSet,
         kChanged,
         1,
         {{Step::kSetAll, nullptr, 0},
          {Step::kData, "00", 0},
          {Step::kData, "01", 1},
          {Step::kSetAll, nullptr, 0},
          {Step::kData, "01", 0},
          {Step::kData, "02", 1}}},
        {"without the flag every set sends",
         kPeriodOnSet,
         0,
         1,
         {{Step::kSetAll, nullptr, 1}, {Step::kSetAll, nullptr, 1}, {Step::kData, "00", 1}}},
        {"once", kPeriodOnce, kChanged, 1, {{Step::kSetAll, nullptr, 0}, {Step::kData, "07", 0}}},
        {"every second, changed only",
         kPeriodSecond,
         kChanged,
         1,
         {{Step::kData, "03", 0},
          {Step::kAdvanceSecond, nullptr, 1},
          {Step::kAdvanceSecond, nullptr, 0}}},
        {"asked again: a new request that has had nothing",
         kPeriodOnSet,
         kChanged,
         1,
         {{Step::kRequestAgain, nullptr, 1}, {Step::kSetAll, nullptr, 0}}},
        {"period never ends the request",
         kPeriodOnSet,
         kChanged,
         1,
         {{Step::kCancel, nullptr, 0}, {Step::kData, "09", 0}}},
    };
    // Sessions count up from 11, one per case, each with its own area ("Area11", "Area12", ...),
    // so no case sees another's data or requests.
    Simulator::SessionId session = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A session and an area of its own per case.
        ++session;
        OpenSession(session, c.name);
        const std::string area = "Area" + std::to_string(session);
        Call(sc::MapClientDataNameToIdCall(area, kDataId), session);
        Call(sc::AddToClientDataDefinitionCall(kDefineId, 0, 776, 0, 0), session);
        // definitions_ gains the 776-byte entry for this case and is cleared at the end of the
        // loop.
        definitions_.Add(kDefineId, 776);
        const auto request =
            sc::RequestClientDataCall(kDataId, 2, kDefineId, c.period, c.flags, 0, 0, 0);
        Call(request, session);
        // Even with the changed flag, a new request gets the area once, since it has had nothing
        // yet.
        EXPECT_EQ(ClientData(session).size(), static_cast<std::size_t>(c.first));
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = c.steps[i];
            // In the first case: SetAll with nothing changed sends 0, writing 00 over 00 sends 0,
            // writing 01 sends 1, SetAll sends 0 again, writing 01 over 01 sends 0, and writing 02
            // sends 1.
            switch (step.kind) {
                case Step::kSetAll:
                    sim_.SetAllAreas();
                    break;
                case Step::kData:
                    EXPECT_EQ(sim_.Control("data " + area + " 377 " + step.hex).text, "ok");
                    break;
                case Step::kAdvanceSecond:
                    // Advancing one second and setting all areas ticks a per-second request. With
                    // the changed flag, the first tick after writing 03 sends one block and the
                    // next sends none.
                    now_ += std::chrono::seconds(1);
                    sim_.SetAllAreas();
                    break;
                case Step::kRequestAgain:
                    Call(request, session);
                    break;
                case Step::kCancel:
                    // The same request with period 0 and no flags. The case expects no delivery
                    // from it and none from the later write.
                    Call(sc::RequestClientDataCall(kDataId, 2, kDefineId, 0, 0, 0, 0, 0), session);
                    break;
            }
            const auto data = ClientData(session);
            EXPECT_EQ(data.size(), static_cast<std::size_t>(step.deliveries));
            if (step.kind == Step::kData && !data.empty()) {
                // Client data starts at offset 40 of the record, so area byte 377 is record byte
                // 417, compared with the hex byte as a number.
                EXPECT_EQ(data.back()[40 + 377], std::stoi(step.hex, nullptr, 16));
            }
        }
        definitions_.Clear(kDefineId);
    }
}

TEST_F(SimulatorTest, EachRequestRemembersWhatItGot) {
    DefineAircraftBlock();
    Call(sc::RequestClientDataCall(kDataId, 2, kDefineId, kPeriodOnSet, kChanged, 0, 0, 0));
    ASSERT_EQ(ClientData().size(), 1u);
    EXPECT_EQ(sim_.Control("data PMDG_NGX_Data 377 01").text, "ok");
    // Writing 01 changes the area but sends nothing, because an on-set request delivers only when
    // areas are set.
    ASSERT_EQ(ClientData().size(), 1u);

    // A second client that comes late gets the area as it is now, once.
    OpenSession(2, "late");
    DefineAircraftBlock(2);
    Call(sc::RequestClientDataCall(kDataId, 2, kDefineId, kPeriodOnSet, kChanged, 0, 0, 0), 2);
    const auto late = ClientData(2);
    ASSERT_EQ(late.size(), 1u);
    // A 40-byte header followed by the whole 776-byte block.
    EXPECT_EQ(late[0].size(), 40u + 776);
    EXPECT_EQ(late[0][40 + 377], 1);
    sim_.SetAllAreas();
    // Neither request has seen a change since its last block, so setting all areas sends nothing
    // to either session.
    EXPECT_TRUE(ClientData(1).empty());
    EXPECT_TRUE(ClientData(2).empty());
}

TEST_F(SimulatorTest, ADefinitionsEntriesArriveInItsOrderPacked) {
    Call(sc::MapClientDataNameToIdCall("Packed", 7));
    // Entry 1 is 2 bytes at area offset 10. Entry 2 is one byte at offset 0, its size given by
    // kSimConnectClientDataTypeInt8 instead of a byte count.
    Call(sc::AddToClientDataDefinitionCall(8, 10, 2, 0, 0));
    Call(sc::AddToClientDataDefinitionCall(8, 0, kSimConnectClientDataTypeInt8, 0, 0));
    // The definition holds 3 bytes in all, so the record is 40 + 3 = 43 bytes.
    definitions_.Add(8, 3);
    EXPECT_EQ(sim_.Control("data Packed 0 aa").text, "ok");
    EXPECT_EQ(sim_.Control("data Packed 10 bbcc").text, "ok");
    Call(sc::RequestClientDataCall(7, 4, 8, kPeriodOnce, 0, 0, 0, 0));
    const auto data = ClientData();
    ASSERT_EQ(data.size(), 1u);
    ASSERT_EQ(data[0].size(), 43u);
    EXPECT_EQ(Field(data[0], 12), 4u);  // request id
    EXPECT_EQ(Field(data[0], 20), 8u);  // define id
    EXPECT_EQ(Field(data[0], 36), 2u);  // entries in the definition
    // Bytes follow the definition's entry order, not area order: bb and cc from offset 10 first,
    // then aa from offset 0.
    EXPECT_EQ(data[0][40], 0xBB);
    EXPECT_EQ(data[0][41], 0xCC);
    EXPECT_EQ(data[0][42], 0xAA);
}

struct ExceptionCase {
    const char* name;
    std::vector<sc::CallPacket> calls;  // the last one is refused
    uint32_t exception;
    uint32_t index;
};

TEST_F(SimulatorTest, CallsItCannotCarryOutGetAnExceptionWithTheirSendId) {
    // A transmit call carrying only two of its fields, which the simulator refuses as cut short.
    sc::CallPacket short_transmit(sc::CallType::kTransmitClientEvent);
    short_transmit.U32(0).U32(10001);
    const auto map_data = sc::MapClientDataNameToIdCall("PMDG_NGX_Data", kDataId);
    const auto define = sc::AddToClientDataDefinitionCall(kDefineId, 0, 776, 0, 0);
    // Each case lists the exception code and the value expected at record offset 20 for its last
    // call.
    const ExceptionCase cases[] = {
        {"a call it does not know", {sc::CallPacket(static_cast<sc::CallType>(0x21))}, 1, 0},
        {"a call cut short", {short_transmit}, 2, 0},
        {"an event never mapped", {sc::TransmitClientEventCall(0, 10001, 1, 1, 16)}, 3, 2},
        {"an event id mapped twice",
         {sc::MapClientEventToSimEventCall(5, "#1"), sc::MapClientEventToSimEventCall(5, "#2")},
         9,
         1},
        {"an unknown system event", {sc::SubscribeToSystemEventCall(1, "Frame")}, 7, 2},
        {"an unknown system state", {sc::RequestSystemStateCall(1, "Weather")}, 7, 2},
        {"client data of an unmapped id",
         {define, sc::RequestClientDataCall(kDataId, 2, kDefineId, 3, 1, 0, 0, 0)},
         3,
         1},
        {"client data of an unknown definition",
         {map_data, sc::RequestClientDataCall(kDataId, 2, kDefineId, 3, 1, 0, 0, 0)},
         3,
         3},
        {"client data of an unknown period",
         {map_data, define, sc::RequestClientDataCall(kDataId, 2, kDefineId, 9, 1, 0, 0, 0)},
         27,
         4},
        {"a definition entry of 0 bytes",
         {sc::AddToClientDataDefinitionCall(1, 0, 0, 0, 0)},
         19,
         3},
        {"a definition beyond the area limit",
         {sc::AddToClientDataDefinitionCall(1, 65000, 1000, 0, 0)},
         19,
         3},
        {"a client data id given a second name",
         {map_data, sc::MapClientDataNameToIdCall("Other", kDataId)},
         29,
         2},
    };
    Simulator::SessionId session = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session per case keeps earlier mappings from turning a first use into a
        // duplicate.
        OpenSession(++session, c.name);
        uint32_t send_id = 0;
        for (const auto& call : c.calls) {
            send_id = Call(call, session);
        }
        const auto records = Records(session);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(Id(records[0]), 1u);
        EXPECT_EQ(Field(records[0], 12), c.exception);
        EXPECT_EQ(Field(records[0], 16), send_id);
        EXPECT_EQ(Field(records[0], 20), c.index);
    }
}

TEST_F(SimulatorTest, SystemStatesAndEventsFollowTheControlLines) {
    // Sets the path that AircraftLoaded reports.
    EXPECT_EQ(sim_.Control("aircraft SimObjects\\Airplanes\\PMDG 777\\B777.air").text, "ok");
    Call(sc::SubscribeToSystemEventCall(1, "SimStart"));
    // Subscribed in lower case, yet stop later delivers to id 2, so the event name is matched
    // regardless of case.
    Call(sc::SubscribeToSystemEventCall(2, "simstop"));
    Call(sc::RequestSystemStateCall(3, "AircraftLoaded"));
    Call(sc::RequestSystemStateCall(1, "Sim"));
    auto records = Records();
    // Subscriptions answer nothing by themselves. Only the two state requests produce records
    // here.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Field(records[0], 12), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(records[0].data() + 24),
                 "SimObjects\\Airplanes\\PMDG 777\\B777.air");
    EXPECT_EQ(Field(records[1], 16), 1u);  // running

    EXPECT_EQ(sim_.Control("stop").text, "ok");
    Call(sc::RequestSystemStateCall(1, "Sim"));
    EXPECT_EQ(sim_.Control("start").text, "ok");
    records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(Id(records[0]), 4u);
    // The stop event comes first, as record id 4, carrying the client's own event id 2.
    EXPECT_EQ(Field(records[0], 16), 2u);  // SimStop under the client's id
    EXPECT_EQ(Field(records[1], 16), 0u);  // not running
    EXPECT_EQ(Field(records[2], 16), 1u);  // SimStart

    Call(sc::UnsubscribeFromSystemEventCall(1));
    EXPECT_EQ(sim_.Control("start").text, "ok");
    // With id 1 unsubscribed, start sends nothing.
    EXPECT_TRUE(Records().empty());
}

TEST_F(SimulatorTest, TransmittedEventsAreListedWithTheirNames) {
    sim_.Connect(2);
    Call(sc::OpenCall("VELT-CDU - \"quoted\""), 2);
    Call(sc::MapClientEventToSimEventCall(10001, "#70166"), 2);
    // The data 0x20000000 is listed as 536870912 in decimal, and 0x00020000 as 131072.
    Call(sc::TransmitClientEventCall(0, 10001, 0x20000000, 1, 16), 2);
    // Event id 0 was never mapped. It is still listed, with an empty name.
    Call(sc::TransmitClientEventCall(0, 0, 0x00020000, 1, 16), 2);
    // Quotes in the client name appear escaped as \" in each JSON line, and the listing ends with
    // "ok".
    EXPECT_EQ(
        sim_.Control("events").text,
        "{\"client\":\"VELT-CDU - \\\"quoted\\\"\",\"event\":10001,\"name\":\"#70166\","
        "\"data\":536870912}\n"
        "{\"client\":\"VELT-CDU - \\\"quoted\\\"\",\"event\":0,\"name\":\"\",\"data\":131072}\n"
        "ok");
    // The number after events skips that many listed events: 1 drops the 10001 line, and 2 leaves
    // only "ok".
    EXPECT_EQ(sim_.Control("events 1").text.find("10001"), std::string::npos);
    EXPECT_EQ(sim_.Control("events 2").text, "ok");
    EXPECT_EQ(sim_.Control("mapped").text,
              "{\"client\":\"VELT-CDU - \\\"quoted\\\"\",\"event\":10001,\"name\":\"#70166\"}\nok");
}

TEST_F(SimulatorTest, MalformedControlLinesAreRefused) {
    for (const char* line :
         {"data", "data A", "data A x 00", "data A 0 0", "data A 0 zz", "data A -1 00",
          "data A 65535 0000", "data A 0 00 extra", "events x", "frobnicate"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(sim_.Control(line).text.rfind("error: ", 0), 0u);
    }
    // Offset 65534 plus 2 bytes ends at 65536 and is accepted, while 65535 plus 2 is refused. This
    // puts the area limit at 65536 bytes.
    EXPECT_EQ(sim_.Control("data A 65534 0000").text, "ok");
    EXPECT_EQ(sim_.Control("drop").action, velt::simulator::ControlAction::kDropAll);
    EXPECT_EQ(sim_.Control("quit").action, velt::simulator::ControlAction::kQuit);
}

TEST_F(SimulatorTest, BrokenFramingDropsTheClientAndSplitPacketsAreWhole) {
    // Framing sizes of 0, 3, 15, one byte over 1 MiB and 0x7FFFFFFF each make Receive return
    // false. The session is disconnected so id 5 can be reused.
    for (const uint32_t size : {0u, 3u, 15u, 1024u * 1024 + 1, 0x7FFFFFFFu}) {
        SCOPED_TRACE(size);
        sim_.Connect(5);
        uint8_t bytes[4];
        std::memcpy(bytes, &size, 4);
        EXPECT_FALSE(sim_.Receive(5, bytes, sizeof(bytes)));
        sim_.Disconnect(5);
    }
    const auto packet = sc::RequestSystemStateCall(3, "Sim").Finish(9);
    // With only the first 100 bytes received, nothing is answered until the rest arrives.
    EXPECT_TRUE(sim_.Receive(1, packet.data(), 100));
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(sim_.Receive(1, packet.data() + 100, packet.size() - 100));
    EXPECT_EQ(Records().size(), 1u);
    // Many calls in one read, the last one cut: each whole one is answered.
    std::vector<uint8_t> burst;
    for (int i = 0; i < 50; ++i) {
        burst.insert(burst.end(), packet.begin(), packet.end());
    }
    // Fifty copies less the final byte: 49 whole calls are answered, and the single byte that
    // follows completes the 50th.
    EXPECT_TRUE(sim_.Receive(1, burst.data(), burst.size() - 1));
    EXPECT_EQ(Records().size(), 49u);
    EXPECT_TRUE(sim_.Receive(1, &burst.back(), 1));
    EXPECT_EQ(Records().size(), 1u);
}

TEST(SimCommandLine, ListenAddressesAndTheirMistakes) {
    using velt::simulator::ParseSimCommandLine;
    const auto defaults = ParseSimCommandLine({});
    EXPECT_EQ(defaults.host + ":" + defaults.port, "127.0.0.1:0");
    const auto v6 = ParseSimCommandLine({"--listen", "[::1]:500", "--control", "/tmp/c.sock"});
    EXPECT_EQ(v6.error, "");
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, "500");
    EXPECT_EQ(v6.control_path, "/tmp/c.sock");
    // Each of these lacks a port, a separator or a valid port number, or has a port above 65535.
    for (const char* bad : {"127.0.0.1", "127.0.0.1:", "[::1]500", "host:65536", "host:5x"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(ParseSimCommandLine({"--listen", bad}).error, "");
    }
    EXPECT_NE(ParseSimCommandLine({"--listen"}).error, "");
    EXPECT_NE(ParseSimCommandLine({"--frobnicate"}).error, "");
}

}  // namespace
