#pragma once

#include <filesystem>
#include <string>

namespace velt::test {

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "velt");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Whole content of a file as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Path of a program built into the build tree's bin folder (VELT_TEST_BIN_DIR,
// or the folder of the running program).
std::filesystem::path BuiltProgram(const std::string& name);

}  // namespace velt::test
