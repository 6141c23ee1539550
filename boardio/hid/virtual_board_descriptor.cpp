/*
 * Reads virtual board descriptor files and turns their key=value lines into a
 * VirtualBoardDescriptor. LoadVirtualBoardDescriptor opens the file without following links and
 * refuses anything but a regular file of bounded size. It then parses the text through
 * FieldReader, which keeps the first problem met. Problems are noted once per path and text
 * through a shared map, and forgotten again when the file loads or disappears. ListFolder and
 * VirtualBoardFolder supply the folder and its entries, stopping quietly on errors.
 */
#include "hid/virtual_board_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "hid/board_text.h"
#include "hid/hid_backend.h"
#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace velt::boardio::hid {
namespace {

// Strips spaces, tabs and carriage returns, so lines from CRLF files parse like LF ones; all-blank
// text gives an empty view.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Lines without '=' are ignored. Key and value are trimmed around the first '=', so a value may
// itself contain '='. For example, "pipe0 = a.sock\r" gives key "pipe0" and value "a.sock".
std::map<std::string, std::string> ReadLines(std::string_view text) {
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // First occurrence wins, like every other settings text of ours.
        fields.emplace(std::string(Trim(line.substr(0, equals))),
                       std::string(Trim(line.substr(equals + 1))));
    }
    return fields;
}

// Decimal, or hexadecimal with "0x"; the whole text must be the number.
std::optional<std::uint32_t> ParseNumber(const std::string& text, std::uint32_t maximum) {
    // A bare "0x" is not taken as hex and then fails as decimal at the 'x'. At most 10 digits
    // keeps strtoull from overflowing before the maximum is checked. Signs are refused because
    // strtoull would accept them.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 10 || digits[0] == '+' || digits[0] == '-') {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (*end != '\0' || value > maximum) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// A plain name of a file in the folder: nothing that could reach outside it.
bool IsUsableSocketName(const std::string& name) {
    // Any ".." anywhere is refused, so even "a..b" does not pass.
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// Looks up fields by key and keeps only the first failure in *problem, so the reported text names
// the first field that was missing or unusable.
class FieldReader {
public:
    FieldReader(std::map<std::string, std::string> fields, std::string* problem)
        : fields_(std::move(fields)), problem_(problem) {}

    const std::string* Text(const std::string& key) {
        const auto found = fields_.find(key);
        if (found == fields_.end()) {
            Fail("missing " + key);
            return nullptr;
        }
        return &found->second;
    }

    bool Number(const std::string& key, std::uint32_t maximum, std::uint32_t* out) {
        const std::string* text = Text(key);
        if (text == nullptr) {
            return false;
        }
        const auto value = ParseNumber(*text, maximum);
        if (!value) {
            return Fail("unusable " + key + " '" + *text + "'");
        }
        *out = *value;
        return true;
    }

    bool Fail(const std::string& why) {
        // A null problem pointer just discards the message, and a problem already set is kept.
        if (problem_ != nullptr && problem_->empty()) {
            *problem_ = why;
        }
        return false;
    }

private:
    std::map<std::string, std::string> fields_;
    std::string* problem_;
};

bool ReadPipe(FieldReader& reader, int pipe, VirtualBoardDescriptor* board) {
    // For pipe 1 the keys are pipe1, pipe1_input_length and pipe1_output_length; lengths above
    // kMaxReportLength are refused.
    const std::string prefix = "pipe" + std::to_string(pipe);
    const std::string* socket = reader.Text(prefix);
    if (socket == nullptr) {
        return false;
    }
    if (!IsUsableSocketName(*socket)) {
        return reader.Fail("unusable " + prefix + " '" + *socket + "'");
    }
    // Stored before the lengths are checked; on failure the caller throws the whole board away.
    board->pipe_socket[pipe] = *socket;
    const auto max = static_cast<std::uint32_t>(kMaxReportLength);
    return reader.Number(prefix + "_input_length", max, &board->input_length[pipe]) &&
           reader.Number(prefix + "_output_length", max, &board->output_length[pipe]);
}

std::string FileKind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "a special file";
}

DescriptorFile Refused(std::string problem) {
    return {DescriptorFileStatus::kRefused, {}, std::move(problem)};
}

// Up to `limit` bytes from `fd` into `text`; false with errno on a failed read.
bool ReadUpTo(int fd, std::size_t limit, std::string* text) {
    // Reads until the limit or end of file and retries on EINTR; the string is then cut to the
    // bytes actually read.
    text->assign(limit, '\0');
    std::size_t length = 0;
    while (length < limit) {
        const ssize_t n = read(fd, text->data() + length, limit - length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        length += static_cast<std::size_t>(n);
    }
    text->resize(length);
    return true;
}

DescriptorFile ReadOpenDescriptor(int fd) {
    // fstat on the open descriptor checks the very file that will be read, not whatever the path
    // names by then.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return Refused(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return Refused(FileKind(info.st_mode) + ", not a regular file");
    }
    const std::string too_large = "larger than " + std::to_string(kMaxDescriptorBytes) + " bytes";
    if (info.st_size > static_cast<off_t>(kMaxDescriptorBytes)) {
        return Refused(too_large);
    }
    // One byte more than allowed tells a file that grew since fstat.
    std::string text;
    // Example: with a limit of N, a file that had N bytes at fstat but has grown since yields N+1
    // bytes and is refused.
    if (!ReadUpTo(fd, kMaxDescriptorBytes + 1, &text)) {
        return Refused(std::strerror(errno));
    }
    if (text.size() > kMaxDescriptorBytes) {
        return Refused(too_large);
    }
    return {DescriptorFileStatus::kRead, std::move(text), {}};
}

// Problems already noted, by descriptor path, so that a rescan does not
// repeat them.
std::mutex reported_lock;  // guards Reported()
std::map<std::string, std::string>& Reported() {
    static std::map<std::string, std::string> reported;
    return reported;
}

void ReportOnce(const std::string& path, const std::string& problem) {
    // When the map reaches 1024 paths it is emptied whole, so old problems may be noted again
    // later.
    constexpr std::size_t kMaxRemembered = 1024;
    {
        std::lock_guard<std::mutex> reported_guard(reported_lock);
        auto& reported = Reported();
        const auto known = reported.find(path);
        // The same path with the same problem is not noted again; a changed problem is noted and
        // replaces the old one.
        if (known != reported.end() && known->second == problem) {
            return;
        }
        if (reported.size() >= kMaxRemembered) {
            reported.clear();
        }
        reported[path] = problem;
    }
    // The note is made outside the lock.
    NoteBoardProblem("skipping virtual board " + path + ": " + problem);
}

void ForgetReported(const std::string& path) {
    // Called when a descriptor loads or vanishes, so a later breakage at the same path is noted
    // afresh.
    std::lock_guard<std::mutex> reported_guard(reported_lock);
    Reported().erase(path);
}

}  // namespace

std::vector<std::filesystem::path> ListFolder(const std::string& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    // An empty name stands for no folder and gives no entries.
    if (folder.empty()) {
        return entries;
    }
    // Stepped with an error code: the range-for's increment throws.
    for (std::filesystem::directory_iterator at(folder, error), end; !error && at != end;
         at.increment(error)) {
        entries.push_back(at->path());
    }
    return entries;
}

DescriptorFile ReadDescriptorFile(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOFOLLOW makes a
    // symbolic link fail with ELOOP. Both kinds are then refused with a readable reason.
    const platform::UniqueFd fd(
        open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            // ENOENT means the file went away after the folder was listed, and that is not noted
            // as a problem.
            return {DescriptorFileStatus::kVanished, {}, {}};
        }
        return Refused(errno == ELOOP ? "a symbolic link, not a regular file"
                                      : std::strerror(errno));
    }
    return ReadOpenDescriptor(fd.Get());
}

std::optional<VirtualBoardDescriptor> LoadVirtualBoardDescriptor(const std::string& path) {
    const DescriptorFile file = ReadDescriptorFile(path);
    // A vanished file clears its remembered problem and is skipped without a note.
    if (file.status == DescriptorFileStatus::kVanished) {
        ForgetReported(path);
        return std::nullopt;
    }
    // The problem comes from reading when the file was refused, and otherwise from parsing.
    std::string problem = file.problem;
    std::optional<VirtualBoardDescriptor> board;
    if (file.status == DescriptorFileStatus::kRead) {
        board = ParseVirtualBoardDescriptor(file.text, &problem);
    }
    if (board) {
        ForgetReported(path);
    } else {
        ReportOnce(path, problem);
    }
    return board;
}

std::optional<VirtualBoardDescriptor> ParseVirtualBoardDescriptor(std::string_view text,
                                                                  std::string* problem) {
    FieldReader reader(ReadLines(text), problem);
    VirtualBoardDescriptor board;
    std::uint32_t vendor = 0, product = 0, version = 0;
    // Fields are checked in this order and the first failure stops the parse: ids and version,
    // then serial, then pipe 0 and pipe 1.
    if (!reader.Number("vendor_id", 0xFFFF, &vendor) ||
        !reader.Number("product_id", 0xFFFF, &product) ||
        !reader.Number("version", 0xFFFF, &version)) {
        return std::nullopt;
    }
    board.vendor_id = static_cast<std::uint16_t>(vendor);
    board.product_id = static_cast<std::uint16_t>(product);
    board.version = static_cast<std::uint16_t>(version);
    const std::string* serial = reader.Text("serial");
    if (serial == nullptr || !ReadPipe(reader, 0, &board) || !ReadPipe(reader, 1, &board)) {
        return std::nullopt;
    }
    board.serial = SerialFromUtf8(*serial);
    return board;
}

std::string VirtualBoardFolder() {
    // A non-empty VELT_CDU_VBOARD_DIR overrides the runtime folder. An empty result means no
    // folder, which ListFolder turns into no boards.
    const char* configured = std::getenv("VELT_CDU_VBOARD_DIR");
    if (configured != nullptr && configured[0] != '\0') {
        return configured;
    }
    const platform::FolderResult runtime = platform::RuntimeFolder();
    if (!runtime.ok()) {
        NoteBoardProblem("no virtual board folder: " + runtime.error);
        return {};
    }
    return runtime.path + "/vboards";
}

}  // namespace velt::boardio::hid
