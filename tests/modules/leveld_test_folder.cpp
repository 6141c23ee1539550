#include "leveld_test_folder.h"

#include <cstdlib>
#include <sstream>

namespace velt::test {
namespace {

void PutInt32(std::string& block, std::size_t offset, int32_t value) {
    if (offset + 4 > block.size()) return;
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

}  // namespace

LevelDEmulatorFolder::LevelDEmulatorFolder() {
    setenv("LVLDSDK_EMULATOR_DIR", dir_.path().c_str(), 1);
}

LevelDEmulatorFolder::~LevelDEmulatorFolder() { unsetenv("LVLDSDK_EMULATOR_DIR"); }

std::vector<std::string> LevelDEmulatorFolder::Calls() const {
    std::istringstream log(ReadFile(path() / "calls.log"));
    std::vector<std::string> calls;
    for (std::string line; std::getline(log, line);) {
        const auto space = line.find(' ');
        calls.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return calls;
}

void LevelDEmulatorFolder::WriteDataBlock(int32_t first, int32_t second, std::size_t size) const {
    std::string block(size, '\0');
    PutInt32(block, 736, first);
    PutInt32(block, 740, second);
    WriteFile(path() / "data.bin", block);
}

}  // namespace velt::test
