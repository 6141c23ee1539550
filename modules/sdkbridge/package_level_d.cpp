#include "sdkbridge/package_level_d.h"

#include <utility>

#include "common/module_interface.h"
#include "platform/message_box.h"

namespace {

using velt::sdkbridge::LevelDLibrary;

// Arguments of LVLDSession.
constexpr int32_t kOpenLink = 1;
constexpr int32_t kCloseLink = 0;
constexpr int32_t kSessionCode = 202;
constexpr int32_t kLinkOpen = 1;

// Where the two annunciators sit in the FMC's data block, and the LEDs
// that show them.
constexpr std::size_t kFirstAnnunciatorOffset = 736;
constexpr std::size_t kSecondAnnunciatorOffset = 740;
constexpr int32_t kFirstAnnunciatorLed = 1;
constexpr int32_t kSecondAnnunciatorLed = 4;
constexpr int32_t kBacklightLed = 253;
constexpr int32_t kDisplayLed = 254;
constexpr int32_t kLedOn = 1;
constexpr int32_t kNoValue = -1;
// The "331A" board's complete-report marker: not a key of the panel.
constexpr int32_t kReportMarkerSwitch = 0;

// Keys of the LED state table: the last value sent for each annunciator,
// and whether backlight and display have been switched on.
constexpr int32_t kFirstAnnunciatorState = 1;
constexpr int32_t kSecondAnnunciatorState = 2;
constexpr int32_t kBacklightState = 3;
constexpr int32_t kDisplayState = 4;

constexpr const char* kBoxCaption = "VELT-CDU Level-D FS9 Module";
constexpr const char* kSdkNotFoundText =
    "Unable to load the Level-D SDK module.\n\nPlease make sure you have the LVLDSDK.DLL for "
    "Flight Simulator 9 in the VELT-CDU folder or in your path.";
constexpr const char* kEntryPointMissingText =
    "Unable to locate the required function in the Level-D SDK module.\n\nPlease make sure you "
    "have the LVLDSDK.DLL for Flight Simulator 9 in the VELT-CDU folder or in your path.";

// Switch number -> Level-D command number. Switch 24 and the switches above
// 70 have none: a press of one of them sends command 0 (the report marker,
// switch 0, sends nothing).
std::map<int32_t, int32_t> MakeCommandTable() {
    return {
        {1, 127},  {2, 122},  {3, 121},  {4, 116},  {5, 120},  {6, 119},  {7, 118},  {8, 115},
        {9, 144},  {10, 143}, {11, 142}, {12, 141}, {13, 140}, {14, 124}, {15, 123}, {16, 114},
        {17, 149}, {18, 148}, {19, 147}, {20, 146}, {21, 145}, {22, 126}, {23, 125}, {25, 154},
        {26, 153}, {27, 152}, {28, 151}, {29, 150}, {30, 130}, {31, 129}, {32, 128}, {33, 159},
        {34, 158}, {35, 157}, {36, 156}, {37, 155}, {38, 133}, {39, 132}, {40, 131}, {41, 164},
        {42, 163}, {43, 162}, {44, 161}, {45, 160}, {46, 136}, {47, 135}, {48, 134}, {49, 169},
        {50, 168}, {51, 167}, {52, 166}, {53, 165}, {54, 139}, {55, 138}, {56, 137}, {57, 101},
        {58, 102}, {59, 103}, {60, 104}, {61, 105}, {62, 106}, {63, 113}, {64, 107}, {65, 108},
        {66, 109}, {67, 110}, {68, 111}, {69, 112}, {70, 117},
    };
}

// A signed 32-bit little-endian value of the data block.
int32_t ReadInt32(const unsigned char* bytes) {
    const uint32_t value =
        static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
        (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return static_cast<int32_t>(value);
}

void ShowError(const char* text) {
    velt::platform::ShowMessageBox(text, kBoxCaption, velt::platform::MessageBoxIcon::kError,
                                   velt::platform::MessageBoxButtons::kOk);
}

}  // namespace

CPackageLevelD::CPackageLevelD(int32_t usage, int32_t device_id)
    : CPackageLevelD(usage, device_id, velt::sdkbridge::DefaultLevelDSdkCandidates()) {}

CPackageLevelD::CPackageLevelD(int32_t usage, int32_t device_id,
                               std::vector<std::string> sdk_candidates)
    : CPackageWorker(usage, device_id),
      command_table_(MakeCommandTable()),
      led_states_{{kFirstAnnunciatorState, kNoValue},
                  {kSecondAnnunciatorState, kNoValue},
                  {kBacklightState, kNoValue},
                  {kDisplayState, kNoValue}},
      library_(std::move(sdk_candidates)) {
    EnableThread(1, 0);
}

CPackageLevelD::~CPackageLevelD() {
    // The thread first: Poll uses the library and the tables below.
    EnableThread(0, 0);
    if (library_.ready()) library_.Session(kCloseLink, kSessionCode);
    library_.Release();
}

int32_t CPackageLevelD::Connect() {
    // Loaded here, on the caller's thread, never on the worker's: see
    // SettleThreadState in the worker base for why that thread must not
    // need the loader.
    const LevelDLibrary::Status status = library_.Load();
    if (status != LevelDLibrary::Status::kReady) {
        WriteLog(1, "CPackageLevelD::Connect", "%s\n", library_.LoadError().c_str());
    }
    if (!library_.loaded()) {
        ShowError(kSdkNotFoundText);
        return kSdkNotFound;
    }
    if (status != LevelDLibrary::Status::kReady) {
        ShowError(kEntryPointMissingText);
        return kSdkEntryPointMissing;
    }
    // The answer is not looked at: the link counts as open from the start.
    library_.Session(kOpenLink, kSessionCode);
    return kConnected;
}

void CPackageLevelD::ProcessInput(int32_t /*device_id*/, int32_t switch_number, int32_t direction) {
    if (direction != velt::module::kPressed || switch_number == kReportMarkerSwitch) return;
    const auto it = command_table_.find(switch_number);
    const int32_t command = it == command_table_.end() ? 0 : it->second;
    if (!library_.ready()) return;
    if (link_state_.load() != kLinkOpen)
        link_state_.store(library_.Session(kOpenLink, kSessionCode));
    if (link_state_.load() == kLinkOpen) library_.SendCommand(command, 0);
}

void CPackageLevelD::Poll(int32_t /*argument*/) {
    int32_t first = kNoValue;
    int32_t second = kNoValue;
    if (library_.ready() && link_state_.load() == kLinkOpen &&
        library_.ReadData(data_block_.data()) == 1) {
        first = ReadInt32(data_block_.data() + kFirstAnnunciatorOffset);
        second = ReadInt32(data_block_.data() + kSecondAnnunciatorOffset);
    }
    RequestLedOnChange(kFirstAnnunciatorState, kFirstAnnunciatorLed, first);
    RequestLedOnChange(kSecondAnnunciatorState, kSecondAnnunciatorLed, second);
    if (led_states_[kBacklightState] != kLedOn) {
        SendLEDRequest(kBacklightLed, kLedOn);
        led_states_[kBacklightState] = kLedOn;
    }
    if (led_states_[kDisplayState] != kLedOn) {
        SendLEDRequest(kDisplayLed, kLedOn);
        led_states_[kDisplayState] = kLedOn;
    }
}

void CPackageLevelD::RequestLedOnChange(int32_t state_key, int32_t led, int32_t value) {
    if (value == kNoValue || value == led_states_[state_key]) return;
    SendLEDRequest(led, value);
    led_states_[state_key] = value;
}
