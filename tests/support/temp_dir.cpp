/*
 * Provides file-system helpers for tests. TempDir makes a unique directory under the system temp
 * folder and removes it, with its contents, when it is destroyed. ReadFile and WriteFile move
 * whole files as raw bytes. BuiltProgram finds the test programs that sit beside the running
 * binary.
 */
#include "test_support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace velt::test {

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is copied into a writable,
    // NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are swallowed so that the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // trunc replaces whatever the file held before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::filesystem::path BuiltProgram(const std::string& name) {
    // CTest names the folder; a program started by hand sits in it already.
    const char* dir = std::getenv("VELT_TEST_BIN_DIR");
    if (dir != nullptr) {
        return std::filesystem::path(dir) / name;
    }
    std::error_code error;
    // The fallback uses the directory of the running executable. If the symlink cannot be read,
    // the parent path is empty and only the bare name comes back.
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / name;
}

}  // namespace velt::test
