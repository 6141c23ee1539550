// A stand-in for the Level-D SDK library. With LVLDSDK_EMULATOR_DIR set it
// plays an FMC whose data block is the file data.bin in that folder and
// writes every session and command call to calls.log there, one line each:
// "<CLOCK_MONOTONIC ns> <function> <first argument> <second argument>".
// Without the variable it answers 0 to everything and writes nothing, like
// an SDK whose simulator is not running.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#define LVLDSDK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::size_t kDataBlockSize = 1720;

// The emulator folder, or empty when the stand-in plays no FMC.
std::string EmulatorDir() {
    const char* dir = std::getenv("LVLDSDK_EMULATOR_DIR");
    return dir != nullptr ? std::string(dir) : std::string();
}

int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One write per line, so callers on several threads never mix their lines.
void AppendCall(const std::string& dir, const char* function, int32_t first, int32_t second) {
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%" PRId64 " %s %" PRId32 " %" PRId32 "\n",
                                     MonotonicNanoseconds(), function, first, second);
    if (length <= 0) return;
    const int fd =
        ::open((dir + "/calls.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t ignored = ::write(fd, line, static_cast<std::size_t>(length));
    (void)ignored;
    ::close(fd);
}

// Reads exactly `size` bytes from the start of the file; false when the
// file is missing or shorter.
bool ReadWholeBlock(const std::string& path, unsigned char* block, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, block + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == size;
}

}  // namespace

// (1, 202) opens the link to the FMC, (0, 202) closes it; 1 = open.
LVLDSDK_EXPORT int32_t LVLDSession(int32_t open, int32_t code) {
    const std::string dir = EmulatorDir();
    if (dir.empty()) return 0;
    AppendCall(dir, "LVLDSession", open, code);
    return 1;
}

// Sends an FMC command (a key of the CDU); 1 = sent.
LVLDSDK_EXPORT int32_t SendLVLDCommand(int32_t command, int32_t parameter) {
    const std::string dir = EmulatorDir();
    if (dir.empty()) return 0;
    AppendCall(dir, "SendLVLDCommand", command, parameter);
    return 1;
}

// Fills the 1720-byte data block; 1 = filled. A short file fills nothing,
// so the caller never sees half a block.
LVLDSDK_EXPORT int32_t ReadLVLDData(void* block) {
    const std::string dir = EmulatorDir();
    if (dir.empty() || block == nullptr) return 0;
    unsigned char buffer[kDataBlockSize];
    if (!ReadWholeBlock(dir + "/data.bin", buffer, kDataBlockSize)) return 0;
    std::memcpy(block, buffer, kDataBlockSize);
    return 1;
}
