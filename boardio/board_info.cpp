// The board information block: read from the EEPROM once, corrected for the
// known faulty descriptions, shared with other processes through the board's
// shared memory, and the board type derived from it.

#include "boardio/board_info.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <thread>

#include "boardio/cpinfusion_controller.h"
#include "boardio/interface_name.h"
#include "boardio/pinfusion_controllers.h"
#include "platform/named_objects.h"

namespace velt::boardio {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the shared block is little-endian and copied as it is");

// The board description lives on device 1. GetBoardType takes only this device's type from the
// block.
constexpr int kDescriptionDevice = 1;
constexpr int kTypeAddress = 0x80;
constexpr int kFlagsLowAddress = 0x65;
constexpr int kFlagsHighAddress = 0x90;
constexpr int kLayoutAddress = 0x7F;
constexpr int kDateAddress = 0x83;

// EEPROM address of a range's first and last bytes, and the feature flag that marks the range as
// present.
struct RangeSource {
    int address;
    std::uint32_t flag;
};
// Ranges 1..4, in the order the block keeps them.
constexpr RangeSource kRangeSources[4] = {
    {0x7B, 0x100}, {0x69, 0x1}, {0x67, 0x400}, {0x63, 0x2000}};
// The EEPROM is read in this order of ranges.
constexpr int kRangeReadOrder[4] = {1, 0, 2, 3};

// The description as the EEPROM gives it, before it is stored in the block.
struct Description {
    // Both type bytes stay 0xFF unless the EEPROM gave two values that are both other than 0xFF.
    int t0 = 0xFF;
    int t1 = 0xFF;
    std::uint32_t flags = 0;
    int first[4] = {};
    int last[4] = {};
    int layout = 0;
    int date[3] = {};

    void SetRange(int index, int from, int to) {
        first[index] = from;
        last[index] = to;
    }
};

// For these serials, the type bytes 0x4C 0x5A are treated as 0x33 0x05, both here and in
// GetBoardType.
bool HasSwappedTypeBytes(const std::string& serial) {
    return serial == "0000082E" || serial == "0000082F";
}

// The description of boards that are known to carry a faulty one.
void Correct(const std::string& serial, Description* d) {
    if (d->t0 == 0x33 && d->t1 == 0x1A) {
        d->flags |= 0x30000;
    }
    if (d->t0 == 0x33 && d->t1 == 0x0A && d->layout < 5) {
        d->SetRange(3, 15, 16);
    }
    // This rule returns for the listed serials whatever t1 is. The rules below never run for them,
    // while the two rules above already have.
    if (HasSwappedTypeBytes(serial) && d->t0 == 0x4C) {
        if (d->t1 == 0x5A) {
            d->t0 = 0x33;
            d->t1 = 0x05;
            d->flags = 0x501;
            d->SetRange(0, 41, 49);
            d->SetRange(1, 1, 24);
            d->SetRange(2, 2, 5);
            d->SetRange(3, 0, 0);
            d->layout = 2;
        }
        return;
    }
    if (d->t0 == 0x33 && d->t1 == 0x2F) {
        // Clears the flag of the third range in kRangeSources. For a layout below 4, the whole
        // description is then replaced.
        d->flags &= ~0x400u;
        if (d->layout < 4) {
            d->flags = 0x101;
            d->SetRange(0, 1, 16);
            d->SetRange(1, 1, 46);
            d->SetRange(2, 0, 0);
            d->SetRange(3, 0, 0);
            d->layout = 4;
        }
    }
    if (d->t0 == 0x33 && (d->t1 == 0x2D || d->t1 == 0x2E) && d->layout == 1) {
        d->last[0] = 8;
    }
    if (d->t0 == 0x33 && d->t1 == 0x0A && d->first[0] == 0xC2) {
        d->first[0] = 0xC1;
    }
}

// A present range stores last - first + 1 as its count; for example, 1 to 16 stores 16. Ranges 1
// to 3 are present when last is non-zero; range 4 is present when first is non-zero.
void Store(const Description& d, BoardInfo* info) {
    for (int i = 0; i < 4; ++i) {
        const bool present = i == 3 ? d.first[i] != 0 : d.last[i] != 0;
        info->ranges[i] = {present ? d.last[i] - d.first[i] + 1 : 0, d.first[i], d.last[i]};
    }
    info->feature_flags = d.flags;
    info->layout_level = d.layout;
    // Always writes four hex digits, for example "3305", or "FFFF" for an unset type. type_text is
    // therefore never empty after Store, which is the test ReadBoardInfo relies on.
    std::snprintf(info->type_text, sizeof info->type_text, "%.02X%.02X",
                  static_cast<unsigned>(d.t0 & 0xFF), static_cast<unsigned>(d.t1 & 0xFF));
    // When a type byte is 0 or any date part is 100 or more, date_text keeps whatever info already
    // held.
    if (d.t0 != 0 && d.t1 != 0 && d.date[0] < 100 && d.date[1] < 100 && d.date[2] < 100) {
        // Two digits each: the range check above bounds them, the modulo tells the compiler.
        std::snprintf(info->date_text, sizeof info->date_text, "%.02u/%.02u/%.02u",
                      static_cast<unsigned>(d.date[0]) % 100u,
                      static_cast<unsigned>(d.date[1]) % 100u,
                      static_cast<unsigned>(d.date[2]) % 100u);
    }
}

}  // namespace

// Sources are tried in order: this object's copy, then a block another process has published, then
// the EEPROM under the global lock. force skips both the copy and the block. A successful EEPROM
// read is published.
bool CpinFUSIONController::ReadBoardInfo(bool force) {
    std::lock_guard<std::recursive_mutex> board_info_guard(board_info_lock_);
    if (!force && board_info_.type_text[0] != '\0') {
        return true;
    }
    if (!force && FetchBoardInfo()) {
        return true;
    }
    // PublishBoardInfo refuses while a block handle is held, so the handle is dropped first.
    CloseSharedMemory();
    NamedMutexPtr global_lock = TakeGlobalLock();
    if (!global_lock) {
        return false;
    }
    const bool was_on = IsI2CEnabled();
    if (!was_on) {
        EnableI2C(true);
    }
    // Starts from the current copy, so any field Store leaves alone keeps its value.
    BoardInfo info = board_info_;
    if (!ReadBoardInfoFromEEPROM(&info)) {
        return false;  // I2C stays as it is now; the lock goes with its handle
    }
    board_info_ = info;
    if (!was_on) {
        EnableI2C(false);
    }
    PublishBoardInfo();
    return true;
}

// Waits while another process reads this board's EEPROM. Null when the board
// left the transport meanwhile or the lock cannot be made.
CpinFUSIONController::NamedMutexPtr CpinFUSIONController::TakeGlobalLock() {
    // Keeps retrying while the lock is not made, no error is given and the board is still known,
    // waiting global_lock_retry between tries. Any error ends the wait with null.
    const std::string name = GlobalLockName();
    for (;;) {
        std::string error;
        NamedMutexPtr lock = platform::NamedMutex::CreateNew(name, &error);
        if (lock) {
            std::this_thread::sleep_for(timing_.global_lock_settle);
            return lock;
        }
        if (!error.empty() || !IsKnownDevice(Handle())) {
            return nullptr;
        }
        std::this_thread::sleep_for(timing_.global_lock_retry);
    }
}

bool CpinFUSIONController::ReadBoardInfoFromEEPROM(BoardInfo* info) {
    Description d;
    int a = 0, b = 0, c = 0, e = 0;
    if (!ReadEEPROM(kDescriptionDevice, kTypeAddress, &a, &b)) {
        return false;
    }
    // When either byte is 0xFF, both keep their 0xFF defaults.
    if (a != 0xFF && b != 0xFF) {
        d.t0 = a;
        d.t1 = b;
    }
    if (!ReadEEPROM(kDescriptionDevice, kFlagsLowAddress, &a, &b) ||
        !ReadEEPROM(kDescriptionDevice, kFlagsHighAddress, &c, &e)) {
        return false;
    }
    // Byte a is the lowest. For example, a = 0x01, b = 0x05 and c = e = 0 give 0x501.
    d.flags = static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 |
              static_cast<std::uint32_t>(c) << 16 | static_cast<std::uint32_t>(e) << 24;
    if (d.flags == 0xFFFFFFFFu && d.t0 == 0xFF && d.t1 == 0xFF) {
        d.flags = 0;  // an empty EEPROM
    }
    // A range is read only when its flag is set; otherwise its first and last stay 0.
    for (const int index : kRangeReadOrder) {
        const RangeSource& source = kRangeSources[index];
        if ((d.flags & source.flag) != 0 &&
            !ReadEEPROM(kDescriptionDevice, source.address, &d.first[index], &d.last[index])) {
            return false;
        }
    }
    // For example, first 1 with last 0xFF or 0, or first 3 with last 0, each become last 256.
    if ((d.first[0] == 1 && (d.last[0] == 0xFF || d.last[0] == 0)) ||
        (d.first[0] >= 2 && d.last[0] == 0)) {
        d.last[0] = 256;
    }
    if (!ReadEEPROM(kDescriptionDevice, kLayoutAddress, &d.layout) ||
        !ReadEEPROM(kDescriptionDevice, kDateAddress, &d.date[0], &d.date[1], &d.date[2])) {
        return false;
    }
    // Corrections use the serial and run after every read, before storing.
    Correct(SerialText(), &d);
    Store(d, info);
    return true;
}

// Copies the block even when reading failed, so info then receives whatever the object held.
bool CpinFUSIONController::GetBoardInfo(BoardInfo* info) {
    std::lock_guard<std::recursive_mutex> board_info_guard(board_info_lock_);
    const bool valid = ReadBoardInfo(false);
    if (info != nullptr) {
        *info = board_info_;
    }
    return valid;
}

bool CpinFUSIONController::PublishBoardInfo() {
    const std::string name = BoardInfoName();
    std::lock_guard<std::recursive_mutex> board_info_guard(board_info_lock_);
    std::lock_guard<std::mutex> handles_guard(named_handles_lock_);
    if (board_info_memory_) {
        return false;
    }
    bool existed = false;
    // Opens the block if it already exists and overwrites it with this object's copy; the handle
    // stays held.
    board_info_memory_ = platform::NamedSharedMemory::Create(name, sizeof(BoardInfo), &existed);
    if (!board_info_memory_) {
        return false;
    }
    std::memcpy(board_info_memory_->data(), &board_info_, sizeof(BoardInfo));
    return true;
}

// Adopts the block only when it existed before this call and holds a type. Otherwise the handle
// made here is dropped on return.
bool CpinFUSIONController::FetchBoardInfo() {
    const std::string name = BoardInfoName();
    std::lock_guard<std::recursive_mutex> board_info_guard(board_info_lock_);
    std::lock_guard<std::mutex> handles_guard(named_handles_lock_);
    if (board_info_memory_) {
        return false;
    }
    bool existed = false;
    auto memory = platform::NamedSharedMemory::Create(name, sizeof(BoardInfo), &existed);
    if (!memory || !existed) {
        return false;
    }
    BoardInfo shared{};
    std::memcpy(&shared, memory->data(), sizeof(BoardInfo));
    // A holder that has made the block but not filled it yet has published nothing.
    if (shared.type_text[0] == '\0') {
        return false;
    }
    board_info_ = shared;
    board_info_memory_ = std::move(memory);
    return true;
}

void CpinFUSIONController::CloseSharedMemory() {
    std::lock_guard<std::mutex> handles_guard(named_handles_lock_);
    board_info_memory_.reset();
}

// Device 1 takes its type from the info block. If that read fails, device 1 falls through to the
// path below like the other devices: a per-device cache of EEPROM reads, where -1 means not read
// yet.
bool CpinFUSIONController::GetBoardType(int* t0, int* t1, int device, bool force) {
    if (t0 == nullptr || t1 == nullptr || device < 1 || device > 8) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> board_info_guard(board_info_lock_);
    if (device == kDescriptionDevice && ReadBoardInfo(force)) {
        const std::string_view text(board_info_.type_text);
        *t0 = static_cast<int>(ParseHex(text.substr(0, 2)));
        *t1 = static_cast<int>(ParseHex(text.substr(2, 2)));
        return true;
    }
    auto& cached = board_type_cache_[static_cast<std::size_t>(device - 1)];
    if (!force && cached[0] != -1) {
        *t0 = cached[0];
        *t1 = cached[1];
        return true;
    }
    const bool was_on = IsI2CEnabled();
    if (!was_on) {
        EnableI2C(true);
    }
    int a = 0, b = 0;
    if (!ReadEEPROM(device, kTypeAddress, &a, &b)) {
        return false;
    }
    bool found = false;
    if (HasSwappedTypeBytes(SerialText()) && a == 0x4C && b == 0x5A) {
        cached = {0x33, 0x05};
        found = true;
    } else if (a != 0xFF && b != 0xFF) {
        cached = {a, b};
        found = true;
    }
    if (found) {
        *t0 = cached[0];
        *t1 = cached[1];
    }
    if (!was_on) {
        EnableI2C(false);
    }
    return found;
}

bool CpinFUSIONController::GetBoardTypeText(std::string* text, int device, bool force) {
    int t0 = 0, t1 = 0;
    if (text == nullptr || !GetBoardType(&t0, &t1, device, force)) {
        return false;
    }
    // Eight bytes hold four digits and the terminator.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%.02X%.02X", static_cast<unsigned>(t0 & 0xFF),
                  static_cast<unsigned>(t1 & 0xFF));
    *text = digits;
    return true;
}

// Checks only CpinFUSIONController boards and compares their device-1 type. Results are keyed by
// serial.
BoardsBySerial FindByType(const CpinFUSIONControllers& boards, int t0, int t1) {
    BoardsBySerial found;
    for (const auto& [key, board] : boards.Boards()) {
        auto* controller = dynamic_cast<CpinFUSIONController*>(board.get());
        int b0 = 0, b1 = 0;
        if (controller != nullptr && controller->GetBoardType(&b0, &b1, 1, false) && b0 == t0 &&
            b1 == t1) {
            found[controller->GetSerial()] = controller;
        }
    }
    return found;
}

// Each text gives t0 from its first two hex digits and t1 from the next two. For example, "3305"
// gives 0x33 and 0x05, and a text of two or fewer digits gives t1 = 0.
BoardsBySerial FindByTypes(const CpinFUSIONControllers& boards,
                           const std::vector<std::string>& type_texts) {
    BoardsBySerial found;
    for (const std::string& text : type_texts) {
        const std::string_view digits(text);
        const int t0 =
            static_cast<int>(ParseHex(digits.substr(0, std::min<std::size_t>(2, digits.size()))));
        const int t1 = digits.size() > 2 ? static_cast<int>(ParseHex(digits.substr(2, 2))) : 0;
        found.merge(FindByType(boards, t0, t1));
    }
    return found;
}

}  // namespace velt::boardio
