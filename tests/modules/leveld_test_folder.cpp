/*
 * Points LVLDSDK_EMULATOR_DIR at a temporary folder of its own while the object lives. Calls reads
 * back calls.log through CallLog with the clock prefixes removed. WriteDataBlock writes data.bin
 * for the library to read.
 */
#include "leveld_test_folder.h"

#include "test_support/call_log.h"

#include <cstdlib>

namespace velt::test {
namespace {

// Stores value low byte first. A write that would run past the end is skipped, so a 738-byte block
// leaves offset 736 at zero, since 736 + 4 > 738.
void PutInt32(std::string& block, std::size_t offset, int32_t value) {
    if (offset + 4 > block.size()) return;
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

}  // namespace

LevelDEmulatorFolder::LevelDEmulatorFolder() {
    setenv("LVLDSDK_EMULATOR_DIR", dir_.path().c_str(), 1);
}

LevelDEmulatorFolder::~LevelDEmulatorFolder() {
    unsetenv("LVLDSDK_EMULATOR_DIR");
}

std::vector<std::string> LevelDEmulatorFolder::Calls() const {
    return CallLog(path() / "calls.log", CallLog::Stamp::kClockPrefix).Calls();
}

void LevelDEmulatorFolder::WriteDataBlock(int32_t first, int32_t second, std::size_t size) const {
    std::string block(size, '\0');
    PutInt32(block, 736, first);
    PutInt32(block, 740, second);
    WriteFile(path() / "data.bin", block);
}

}  // namespace velt::test
