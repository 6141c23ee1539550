// Settings files as a user's editor, or a broken disk, may leave them. The
// reader takes a path, so each input is written to a file first.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "platform/profile_file.h"

using velt::platform::ReadProfileInt;
using velt::platform::ReadProfileString;
using velt::platform::WriteProfileString;

namespace {

// A folder of our own for the whole run; tmpfs when there is one.
std::string FuzzFile() {
    static const std::string path = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string folder = std::string(base) + "/velt-fuzz-profile-XXXXXX";
        Require(mkdtemp(folder.data()) != nullptr, "a temporary folder can be made");
        return folder + "/VELT-CDU.INI";
    }();
    return path;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0, "the input file can be written");
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        Require(n > 0, "the input file takes all bytes");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    close(fd);
}

void ReadTheControllersKeys(const std::string& file) {
    for (const char* section : {"Configuration", "", "Assignments"}) {
        for (const char* key : {"module", "Delay", "0"}) {
            const std::string text = ReadProfileString(file, section, key, "none");
            // A quoted value of exactly four characters loses one more.
            const std::string cut = ReadProfileString(file, section, key, "none", 5);
            Require(text.starts_with(cut) && cut.size() <= 4 &&
                        cut.size() + 1 >= std::min<std::size_t>(text.size(), 4),
                    "a short buffer cuts the same text");
            ReadProfileInt(file, section, key, -1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = FuzzFile();
    WriteFile(file, data, size);
    ReadTheControllersKeys(file);
    // A write keeps every other byte and must read back as written.
    if (WriteProfileString(file, "Configuration", "Module", "fuzz.so")) {
        Require(ReadProfileString(file, "configuration", "MODULE", "") == "fuzz.so",
                "a written key reads back");
    }
    return 0;
}
