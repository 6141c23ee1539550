/*
 * Starts velt-vboard as a child process and keeps its first output line as the banner; the runner
 * counts as started only if that line carries the program's prefix. A board's state comes back as
 * one JSON line, which ParseVboardState takes apart by hand. JsonNumbers flattens an array, and
 * JsonScalar takes the text up to the next comma or brace. A state is accepted only when every
 * expected key is present and the matrix has 32 numbers. WaitForDescriptors waits through inotify
 * until a folder holds enough ".board" files, or until kChildPatienceMs runs out.
 */
#include "test_support/vboard_runner.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "test_support/temp_dir.h"

namespace velt::test {
namespace {

std::vector<std::string> VboardArgs(const std::filesystem::path& folder,
                                    const std::vector<std::string>& boards) {
    std::vector<std::string> args;
    // With an empty folder no --dir is passed, and the board arguments follow on their own.
    if (!folder.empty()) {
        args = {"--dir", folder.string()};
    }
    args.insert(args.end(), boards.begin(), boards.end());
    return args;
}

// The numbers of the JSON array that follows "key": in `json`, nested arrays
// flattened.
std::optional<std::vector<int>> JsonNumbers(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":[");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::vector<int> numbers;
    int depth = 0;
    std::string digits;
    // Starts at the array's opening bracket and counts bracket depth, returning once depth falls
    // back to 0. Only runs of digits count as numbers, so the values must be non-negative.
    // Example: "matrix_rows":[[1,0],[0,9]] gives {1, 0, 0, 9}.
    for (std::size_t i = json.find('[', at); i < json.size(); ++i) {
        const char c = json[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            continue;
        }
        if (!digits.empty()) {
            numbers.push_back(std::atoi(digits.c_str()));
            digits.clear();
        }
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        if (depth == 0) {
            return numbers;
        }
    }
    // The bracket never closes, as in text that was cut off, so the array counts as missing.
    return std::nullopt;
}

std::optional<std::string> JsonScalar(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // The 3 skips the two quotes and the colon around the key. Example: "key_mode":2} gives "2".
    // If no ',' or '}' follows, end is npos and the rest of the text is taken.
    const auto start = at + key.size() + 3;
    const auto end = json.find_first_of(",}", start);
    return json.substr(start, end - start);
}

std::size_t CountDescriptors(const std::filesystem::path& folder) {
    std::size_t found = 0;
    std::error_code error;
    // A folder that cannot be read sets the error code and yields no entries, so the count is 0.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Names starting with a dot are not counted, so a file written under such a name counts
        // only once it is renamed. That rename is the IN_MOVED_TO case watched below.
        found += name.ends_with(".board") && name[0] != '.' ? 1 : 0;
    }
    return found;
}

}  // namespace

std::optional<VboardState> ParseVboardState(const std::string& json) {
    const auto ports = JsonNumbers(json, "ports");
    const auto rows = JsonNumbers(json, "matrix_rows");
    const auto channels = JsonNumbers(json, "chip_channels");
    const auto keys = JsonNumbers(json, "keys_down");
    const auto matrix_on = JsonScalar(json, "matrix_on");
    const auto i2c_on = JsonScalar(json, "i2c_on");
    const auto key_mode = JsonScalar(json, "key_mode");
    // 32 numbers are 8 rows of 4. An error line contains none of the keys, so it is rejected here.
    if (!ports || !rows || rows->size() != 32 || !channels || !keys || !matrix_on || !i2c_on ||
        !key_mode) {
        return std::nullopt;
    }
    VboardState state;
    state.ports = *ports;
    // Row r takes the flat indices 4r to 4r+3.
    for (std::size_t row = 0; row < 8; ++row) {
        state.matrix_rows.emplace_back(rows->begin() + static_cast<long>(row * 4),
                                       rows->begin() + static_cast<long>(row * 4 + 4));
    }
    state.chip_channels = *channels;
    state.keys_down = *keys;
    // Any text other than "true" reads as false.
    state.matrix_on = *matrix_on == "true";
    state.i2c_on = *i2c_on == "true";
    state.key_mode = std::atoi(key_mode->c_str());
    return state;
}

VboardRunner::VboardRunner(const std::filesystem::path& folder,
                           const std::vector<std::string>& boards, const ChildOptions& options)
    : process_(BuiltProgram("velt-vboard"), VboardArgs(folder, boards), options) {
    // If no first line arrives within the limit, the banner is empty and started_ stays false.
    banner_ = process_.ReadLine(10000).value_or("");
    started_ = banner_.starts_with("velt-vboard:");
}

VboardRunner::~VboardRunner() {
    // The Started check keeps the destructor from writing to a process that never ran.
    if (process_.Started() && process_.WriteLine("quit") && process_.Wait()) {
        return;
    }
    process_.Kill();
}

std::string VboardRunner::Command(const std::string& line) {
    return process_.Command(line);
}

std::optional<VboardState> VboardRunner::State(const std::string& serial) {
    if (!process_.WriteLine("state " + serial)) {
        return std::nullopt;
    }
    // Answers to lines sent without reading them come first.
    while (const auto line = process_.ReadLine()) {
        // An error line has none of the state keys, so the parse turns it into nullopt.
        if (line->starts_with("{") || line->starts_with("error")) {
            return ParseVboardState(*line);
        }
    }
    return std::nullopt;
}

bool WaitForDescriptors(const std::filesystem::path& folder, std::size_t count) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildPatienceMs);
    // Watch first, then count: a descriptor that arrives in between still wakes us.
    const platform::UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // IN_CREATE catches files created in place, and IN_MOVED_TO catches files renamed into the
    // folder.
    inotify_add_watch(watch.Get(), folder.c_str(), IN_CREATE | IN_MOVED_TO);
    for (;;) {
        if (CountDescriptors(folder) >= count) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{watch.Get(), POLLIN, 0};
        // If no time is left, or poll times out or fails, one last count decides the result.
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return CountDescriptors(folder) >= count;
        }
        char events[4096];
        // The fd is non-blocking, so this drains every pending event and then stops. The next poll
        // then waits only for new arrivals. The contents are not needed, because the files are
        // counted again.
        while (read(watch.Get(), events, sizeof(events)) > 0) {
        }
    }
}

}  // namespace velt::test
