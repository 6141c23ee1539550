#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace velt::test {

// The Level-D stand-in's folder (LVLDSDK_EMULATOR_DIR) for one test: set
// while the object lives.
class LevelDEmulatorFolder {
public:
    LevelDEmulatorFolder();
    ~LevelDEmulatorFolder();
    LevelDEmulatorFolder(const LevelDEmulatorFolder&) = delete;
    LevelDEmulatorFolder& operator=(const LevelDEmulatorFolder&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    // The lines of calls.log without their time stamps ("SendLVLDCommand 140 0").
    std::vector<std::string> Calls() const;
    // data.bin of `size` zero bytes with the two annunciator values (at
    // 736 and 740) where they fit.
    void WriteDataBlock(int32_t first, int32_t second, std::size_t size = kDataBlockSize) const;

    static constexpr std::size_t kDataBlockSize = 1720;

private:
    TempDir dir_{"velt-leveld"};
};

}  // namespace velt::test
