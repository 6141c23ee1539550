#pragma once

// The calls file that a test module or a library stand-in appends one line
// to for each call it receives, as the test reads it.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace velt::test {

class CallLog {
public:
    // How the writer marks each line beyond the call itself.
    enum class Stamp {
        kThreadSuffix,  // "Initialize 1 2 tid=123"
        kClockPrefix,   // "123456789 SendLVLDCommand 140 0"
    };

    explicit CallLog(std::filesystem::path path, Stamp stamp = Stamp::kThreadSuffix);
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The lines as written; empty while there is no file.
    std::vector<std::string> Lines();
    // The lines without their stamps.
    std::vector<std::string> Calls();
    int Count(const std::string& call);
    // Waits until `done` holds for the calls, waking whenever the file changes.
    bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                   int timeout_ms = 5000);
    // Waits until `call` was made `times` times.
    bool WaitFor(const std::string& call, int times = 1, int timeout_ms = 5000);
    // The first call starting with `prefix` after those taken before; the
    // calls up to it are taken. Nothing within `timeout_ms`.
    std::optional<std::string> TakeNext(const std::string& prefix, int timeout_ms = 5000);
    // Takes every call made so far.
    void TakeAll();

private:
    // Reads what was appended since; starts over when the file was replaced.
    void Refresh();
    std::string Unstamped(const std::string& line) const;

    std::filesystem::path path_;
    Stamp stamp_;
    platform::UniqueFd watch_;
    platform::UniqueFd file_;
    std::string text_;
    std::size_t taken_ = 0;  // bytes of text_ taken by TakeNext/TakeAll
};

}  // namespace velt::test
