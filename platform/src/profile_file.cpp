#include "platform/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace velt::platform {
namespace {

// ---- Parsing -------------------------------------------------------------

// The C locale's white space less the line endings, which never reach here.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view Trim(std::string_view text) {
    text = TrimLeft(text);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// Names are C strings once a line is split: a NUL byte ends them.
std::string_view NameOf(std::string_view raw) {
    const std::string_view name = Trim(raw);
    return name.substr(0, name.find('\0'));
}

enum class LineKind { kOther, kSection, kKey };

// One line of the file as offsets into its text, so that a write can keep
// every byte it does not mean to change.
struct Line {
    std::size_t begin = 0;
    std::size_t content_end = 0;  // before the CR LF, LF or CR
    std::size_t end = 0;          // after the line ending
    LineKind kind = LineKind::kOther;
    std::string_view name;        // section or key name, trimmed
    std::size_t value_begin = 0;  // keys: just after the '='
};

void Classify(std::string_view text, Line& line) {
    const std::string_view content = text.substr(line.begin, line.content_end - line.begin);
    const std::string_view trimmed = TrimLeft(content);
    const std::size_t close = trimmed.rfind(']');
    if (!trimmed.empty() && trimmed.front() == '[' && close != std::string_view::npos) {
        line.kind = LineKind::kSection;
        line.name = NameOf(trimmed.substr(1, close - 1));
        return;
    }
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) return;
    line.kind = LineKind::kKey;
    line.name = NameOf(content.substr(0, equals));
    line.value_begin = line.begin + equals + 1;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    // Editors write the mark; it is not part of the first line.
    std::size_t pos = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        const std::size_t eol = std::min(text.find_first_of("\r\n", pos), text.size());
        line.content_end = eol;
        line.end = text.compare(eol, 2, "\r\n") == 0 ? eol + 2 : std::min(eol + 1, text.size());
        Classify(text, line);
        lines.push_back(line);
        pos = line.end;
    }
    return lines;
}

// The lines of one section: after its header up to the next header. The
// section with no name is the lines before the first header.
struct Section {
    std::optional<std::size_t> header;
    std::size_t first = 0;
    std::size_t end = 0;
};

std::size_t NextHeader(const std::vector<Line>& lines, std::size_t from) {
    while (from < lines.size() && lines[from].kind != LineKind::kSection) ++from;
    return from;
}

// The first section named `section`.
std::optional<Section> FindSection(const std::vector<Line>& lines, std::string_view section) {
    const std::string_view wanted = Trim(section);
    if (wanted.empty()) return Section{std::nullopt, 0, NextHeader(lines, 0)};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == LineKind::kSection && EqualNoCase(lines[i].name, wanted)) {
            return Section{i, i + 1, NextHeader(lines, i + 1)};
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const std::vector<Line>& lines, const Section& section,
                                   std::string_view key) {
    const std::string_view wanted = Trim(key);
    for (std::size_t i = section.first; i < section.end; ++i) {
        if (lines[i].kind == LineKind::kKey && EqualNoCase(lines[i].name, wanted)) return i;
    }
    return std::nullopt;
}

struct Value {
    std::string text;
    bool quoted = false;
};

Value ValueOf(std::string_view text, const Line& line) {
    std::string_view value = text.substr(line.value_begin, line.content_end - line.value_begin);
    value = value.substr(0, value.find('\0'));
    value = Trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return {std::string(value.substr(1, value.size() - 2)), true};
    }
    return {std::string(value), false};
}

// The text a buffer of `size` bytes receives (0 = no limit). A quoted value
// that just fits loses its last character as well: Windows does that.
std::string Cut(Value value, std::size_t size) {
    if (size == 0) return std::move(value.text);
    std::size_t keep = std::min(value.text.size(), size - 1);
    if (value.quoted && keep > 0 && keep == value.text.size() && keep == size - 1) --keep;
    value.text.resize(keep);
    return std::move(value.text);
}

// ---- Integers ------------------------------------------------------------

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 36;
}

// "0x", "0o" and "0b" (lower case only) choose the base; decimal otherwise.
int TakeBase(std::string_view& text) {
    if (text.size() >= 2 && text[0] == '0') {
        const int base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : text[1] == 'b' ? 2 : 10;
        if (base != 10) text.remove_prefix(2);
        return base;
    }
    return 10;
}

// Windows' reading of an integer's text: control characters and blanks,
// one sign, a base prefix, then digits up to the first that is not one.
// Unlike Windows, which wraps modulo 2^32, values beyond the int32_t range
// saturate: a huge "Assignments" value must not turn into a small, valid
// usage number.
int32_t ParseInteger(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    const int base = TakeBase(text);
    constexpr int64_t kBeyondRange = int64_t{INT32_MAX} + 2;
    int64_t magnitude = 0;
    for (const char c : text) {
        const int digit = DigitValue(c);
        if (digit >= base) break;
        magnitude = std::min(magnitude * base + digit, kBeyondRange);
    }
    const int64_t number = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX));
}

// ---- Files ---------------------------------------------------------------

enum class ReadResult { kOk, kMissing, kFailed };

// Far above any settings file; a bigger one is not read at all.
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;

ReadResult ReadOpenFile(int fd, std::string* bytes) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize) {
        return ReadResult::kFailed;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes->append(buffer, static_cast<std::size_t>(got));
            if (bytes->size() > static_cast<std::size_t>(kMaxFileSize)) return ReadResult::kFailed;
        } else if (got == 0) {
            return ReadResult::kOk;
        } else if (errno != EINTR) {
            return ReadResult::kFailed;
        }
    }
}

// Non-blocking open: a FIFO or device put where the file should be must not
// hang the caller.
ReadResult ReadWholeFile(const std::string& path, std::string* bytes) {
    bytes->clear();
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
    const ReadResult result = ReadOpenFile(fd.Get(), bytes);
    if (result != ReadResult::kOk) bytes->clear();
    return result;
}

// The value of `key`, or nothing when the file, section or key is missing.
std::optional<Value> LookUp(const std::string& file, std::string_view section,
                            std::string_view key) {
    std::string text;
    if (ReadWholeFile(file, &text) != ReadResult::kOk) return std::nullopt;
    const std::vector<Line> lines = SplitLines(text);
    const auto found_section = FindSection(lines, section);
    if (!found_section) return std::nullopt;
    const auto found = FindKey(lines, *found_section, key);
    if (!found) return std::nullopt;
    return ValueOf(text, lines[*found]);
}

// The process umask without changing it (umask() would, for every thread).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = write(fd, bytes.data(), bytes.size());
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return;
    fsync(fd.Get());  // best effort: the rename is done either way
}

// Where the bytes really go: a symbolic link to a settings file stays a link.
std::string WriteTarget(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// Replaces the file's content as a whole: a crash leaves the old file or the
// new one, never a mix.
bool ReplaceFile(const std::string& path, std::string_view bytes) {
    const std::string target = WriteTarget(path);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + "." + base + ".XXXXXX";
    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.Valid()) return false;

    struct stat original {};
    const mode_t mode = stat(target.c_str(), &original) == 0 ? (original.st_mode & 07777)
                                                             : (0644 & ~CurrentUmask());
    bool ok = fchmod(fd.Get(), mode) == 0 && WriteAll(fd.Get(), bytes) && fsync(fd.Get()) == 0;
    // Closed here by hand: its result counts, a write may fail only now.
    ok = (close(fd.Release()) == 0) && ok;
    if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

// ---- Editing -------------------------------------------------------------

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Refuses what could not be read back as written. Windows writes these and
// then reads something else; we keep the file as it was instead.
bool CanWrite(std::string_view section, std::string_view key, std::string_view value) {
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) {
        return false;
    }
    if (section.find(']') != std::string_view::npos) return false;
    if (key.find('=') != std::string_view::npos) return false;
    const std::string_view key_start = TrimLeft(key);
    return key_start.empty() || key_start.front() != '[';
}

// The line ending new lines get: the file's own (that of its first line),
// LF for a file without one.
std::string_view FileLineEnding(std::string_view text) {
    const std::size_t eol = text.find_first_of("\r\n");
    if (eol == std::string_view::npos || text[eol] == '\n') return "\n";
    return text.compare(eol, 2, "\r\n") == 0 ? "\r\n" : "\r";
}

// What ends an unterminated last line before text is added after it.
std::string_view Terminator(std::string_view text, std::string_view line_ending) {
    if (text.empty() || text == kUtf8Bom || text.back() == '\n' || text.back() == '\r') return "";
    return line_ending;
}

std::string WithNewSection(std::string_view text, std::string_view section,
                           const std::string& key_line) {
    const std::string eol(FileLineEnding(text));
    return std::string(text) + std::string(Terminator(text, eol)) + "[" +
           std::string(TrimLeft(section)) + "]" + eol + key_line + eol;
}

std::string WithNewValue(std::string_view text, const Line& line, std::string_view value) {
    return std::string(text.substr(0, line.value_begin)) + std::string(value) +
           std::string(text.substr(line.content_end));
}

// The new key goes after the section's last key line, so that blank lines and
// comments at its end stay between it and the next section.
std::string WithNewKey(std::string_view text, const std::vector<Line>& lines,
                       const Section& section, const std::string& key_line) {
    std::optional<std::size_t> after = section.header;
    for (std::size_t i = section.first; i < section.end; ++i) {
        if (lines[i].kind == LineKind::kKey) after = i;
    }
    const std::string_view file_eol = FileLineEnding(text);
    if (!after) {  // the nameless section holds no key yet: the key opens the file
        const std::size_t start = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
        return std::string(text.substr(0, start)) + key_line + std::string(file_eol) +
               std::string(text.substr(start));
    }
    const Line& anchor = lines[*after];
    const std::string_view anchor_eol =
        text.substr(anchor.content_end, anchor.end - anchor.content_end);
    const std::string_view eol = anchor_eol.empty() ? file_eol : anchor_eol;
    const std::string_view head = text.substr(0, anchor.end);
    return std::string(head) + std::string(Terminator(head, file_eol)) + key_line +
           std::string(eol) + std::string(text.substr(anchor.end));
}

std::string Edited(std::string_view text, std::string_view section, std::string_view key,
                   std::string_view value) {
    const std::vector<Line> lines = SplitLines(text);
    // Windows writes names and values without their leading blanks.
    value = TrimLeft(value);
    const std::string key_line = std::string(TrimLeft(key)) + "=" + std::string(value);
    const auto found_section = FindSection(lines, section);
    if (!found_section) return WithNewSection(text, section, key_line);
    if (const auto found = FindKey(lines, *found_section, key)) {
        return WithNewValue(text, lines[*found], value);
    }
    return WithNewKey(text, lines, *found_section, key_line);
}

}  // namespace

std::string ReadProfileString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view default_value,
                              std::size_t max_length) {
    Value value = LookUp(file, section, key).value_or(Value{std::string(default_value)});
    return Cut(std::move(value), max_length);
}

int32_t ReadProfileInt(const std::string& file, std::string_view section, std::string_view key,
                       int32_t default_value) {
    std::optional<Value> value = LookUp(file, section, key);
    if (!value) return default_value;
    // Windows reads the text through a buffer of this size.
    constexpr std::size_t kIntegerBuffer = 30;
    const std::string text = Cut(std::move(*value), kIntegerBuffer);
    return text.empty() ? default_value : ParseInteger(text);
}

bool WriteProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value) {
    if (file.empty() || !CanWrite(section, key, value)) return false;
    std::string text;
    if (ReadWholeFile(file, &text) == ReadResult::kFailed) return false;
    const std::string edited = Edited(text, section, key, value);
    // A file we could not read again is not written.
    if (edited.size() > static_cast<std::size_t>(kMaxFileSize)) return false;
    return ReplaceFile(file, edited);
}

}  // namespace velt::platform
