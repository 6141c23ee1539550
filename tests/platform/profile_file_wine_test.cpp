// Our profile layer against Windows' own profile functions, run under Wine:
// the same calls on the same files must give the same answers and, line
// endings aside, the same written bytes. The deliberate differences
// (integers beyond the int32_t range, the layout of lines a write does not
// change, text a write refuses) are left out of these tables; the layer's
// own tests cover them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile_file.h"
#include "profile_file_wine.h"
#include "test_support/temp_dir.h"

namespace velt::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;  // "..."s keeps NUL bytes
using test::WineProbe;

// Bytes as gtest can show them in one line.
std::string Shown(const std::string& bytes) {
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Printable ASCII other than the backslash is kept as it is, and every other byte becomes
        // \xHH in upper-case hex, so the shown form cannot be misread: a newline shows as \x0A,
        // and a literal backslash shows as \x5C rather than starting something that looks like an
        // escape.
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            shown += c;
        } else {
            char escaped[8];
            // "\xHH" is four characters plus the NUL, so the eight-byte buffer is never cut short
            // by snprintf.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

// Our answers in the probe's answer format.
std::string StringAnswer(const std::string& text) {
    // Field puts "x" before the hex, and substr(1) drops it, so the answer is the byte count, a
    // space and the bare hex: "ab" gives "2 6162". This has to match the probe's own string
    // answers exactly, because Check compares the two as plain strings.
    return std::to_string(text.size()) + " " + WineProbe::Field(text).substr(1);
}

std::string StringCommand(const fs::path& file, const std::string& section, const std::string& key,
                          const std::string& default_value, std::size_t size) {
    // Every text argument is hex-encoded behind "x", so an empty section is just "x" and spaces or
    // NUL bytes cannot split the line. The file is named by its Windows path, so the probe under
    // Wine opens the same file that our layer reads.
    return "S " + WineProbe::Field(WineProbe::WindowsPath(file)) + " " + WineProbe::Field(section) +
           " " + WineProbe::Field(key) + " " + WineProbe::Field(default_value) + " " +
           std::to_string(size);
}

std::string IntCommand(const fs::path& file, const std::string& section, const std::string& key,
                       int32_t default_value) {
    // The default is sent as plain decimal, not as a hex field; the probe's answer is compared
    // with std::to_string of our integer.
    return "I " + WineProbe::Field(WineProbe::WindowsPath(file)) + " " + WineProbe::Field(section) +
           " " + WineProbe::Field(key) + " " + std::to_string(default_value);
}

std::string WriteCommand(const fs::path& file, const std::string& section, const std::string& key,
                         const std::string& value) {
    // The probe's answer to a write is compared with "1" or "0", built from the bool that
    // WriteProfileString returns.
    return "W " + WineProbe::Field(WineProbe::WindowsPath(file)) + " " + WineProbe::Field(section) +
           " " + WineProbe::Field(key) + " " + WineProbe::Field(value);
}

// Windows writes CR LF everywhere and ends the last line.
std::string LineEndingsAside(const std::string& bytes) {
    // CR LF becomes LF by skipping the CR, a lone CR becomes LF, and a missing final LF is added:
    // "a\r\nb\rc" gives "a\nb\nc\n". Both files pass through this, so only line-ending differences
    // disappear.
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i] == '\r' ? '\n' : bytes[i];
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

// Calls put to both sides, with our answers and what each checks.
class Comparison {
public:
    // The three vectors run in parallel: index i of each belongs to the same call, and Check
    // relies on that alignment.
    void Add(std::string command, std::string ours, std::string what) {
        commands_.push_back(std::move(command));
        ours_.push_back(std::move(ours));
        what_.push_back(std::move(what));
    }
    const std::vector<std::string>& Commands() const { return commands_; }

    // Expects every answer of Windows' to equal ours.
    void Check(const std::vector<std::string>& windows) const {
        // ASSERT returns from Check when the counts differ, because the loop below indexes
        // `windows` by the command index.
        ASSERT_EQ(windows.size(), commands_.size());
        for (std::size_t i = 0; i < commands_.size(); ++i) {
            EXPECT_EQ(ours_[i], windows[i]) << what_[i];
        }
    }

private:
    std::vector<std::string> commands_;
    std::vector<std::string> ours_;
    std::vector<std::string> what_;
};

// With no content no file is written, so a case can start from a missing file; the path is
// returned either way.
fs::path NewFile(const fs::path& dir, const std::string& name,
                 const std::optional<std::string>& content) {
    const fs::path file = dir / name;
    if (content) test::WriteFile(file, *content);
    return file;
}

// ---- Reading -------------------------------------------------------------

struct ReadCase {
    // This is a std::string, not a const char*, so that embedded NUL bytes from "..."s literals
    // survive.
    std::string content;
    const char* section;
    const char* key;
};

// Each case is one file and one lookup. Some contents repeat with a different key, such as ";k"
// and "k", and the last cases ask for a missing section, a missing key or an empty file, where
// both sides must fall back to the default.
std::vector<ReadCase> StructureCases() {
    return {
        {"[Configuration]\nDelay=\n", "Configuration", "Delay"},
        {"\xEF\xBB\xBF[Configuration]\r\nModule=a.so\r\n", "Configuration", "Module"},
        {"\xEF\xBB\xBF \t[S]\nk=1\n", "S", "k"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[S]\nk=1\n", "S", "k"},
        {"\n\xEF\xBB\xBF[S]\nk=1\n", "S", "k"},
        {"\xEF\xBB[S]\nk=1\n", "S", "k"},
        {"[S\nk=1\n", "S", "k"},
        {"[S]\n[T\nk=1\n", "S", "k"},
        {"[S]\n[T=5\n", "S", "[T"},
        {"[S]]\nk=1\n", "S]", "k"},
        {"[S] ; [x]\nk=1\n", "S", "k"},
        {"[S] ; old\nk=1\n", "S", "k"},
        {"[[S]\nk=1\n", "[S", "k"},
        {"  [ Configuration ]\t \n\t module \t=\t a b \t\n", "configuration", "MODULE"},
        {"[S]\n\v\fk\v=\f1\v\n", "S", "k"},
        {"\v[\vS\f]\f\nk=1\n", "S", "k"},
        {"[S]\n\x01k=1\n", "S", "k"},
        {"[S]\nk=\x01 5 \x01\n", "S", "k"},
        {"[S]\n;k=1\n", "S", ";k"},
        {"[S]\n;k=1\n", "S", "k"},
        {"[S]\n#k=1\n", "S", "#k"},
        {"[S]\nk=a;b ; c\n", "S", "k"},
        {"[S]\nk = a=b\n", "S", "k"},
        {"[S]\nK=1\nk=2\n", "S", "k"},
        {"[S]\na=1\n[T]\nk=9\n[s]\nk=2\n", "S", "k"},
        {"k=1\n[S]\n", "S", "k"},
        {"k=0\n[S]\nk=1\n", "", "k"},
        {"\xEF\xBB\xBFk=0\n[S]\nk=1\n", " ", "k"},
        {"j=0\n[]\nk=1\n", "", "k"},
        {"[A]\nk=1\n[B]\n", "B", "k"},
        {"[S]\rk=1\rj=2\r", "S", "j"},
        {"[S]\nk=a\rb\n", "S", "k"},
        {"[S]\r\nk=v\r", "S", "k"},
        {"[S]\nk = 1 \r\r\n", "S", "k"},
        {"[S]\nk= \"  a b \" \n", "S", "k"},
        {"[S]\nk='a'b'\n", "S", "k"},
        {"[S]\nk=\"x'\n", "S", "k"},
        {"[S]\nk=\"\n", "S", "k"},
        {"[S]\nk=\" a\" \n", "S", "k"},
        {"[S]\nk\0x=1\nk=2\n"s, "S", "k"},
        {"[S]\nk \0x=1\nk=2\n"s, "S", "k"},
        {"[S\0x]\nk=1\n"s, "S", "k"},
        {"[S]\nk=ab\0cd\n"s, "S", "k"},
        {"[S]\nk= \0 x\n"s, "S", "k"},
        {"[S]\nk=\"ab\0\"\n"s, "S", "k"},
        {"[S]\nk=1\n\0[T]\nj=2\n"s, "T", "j"},
        {"[S]\nk=\xE9t\xE9\n", "S", "k"},
        {"[\xC9]\nk=1\n", "\xE9", "k"},
        {"[S]\nk=1\n", "T", "k"},
        {"[S]\nk=1\n", "S", "j"},
        {"", "S", "k"},
    };
}

// Each value becomes the only key of "[S]" at the loop's end. The zero-padded values come in pairs
// that differ by one padding zero, so both sides are compared on either side of the same length.
std::vector<ReadCase> IntegerCases() {
    // clang-format off
    const std::string values[] = {
        "", "   ", "\"\"", "0", "-1", "+3", "0x10", "0X1f", "-0x10", "+0x10", "+-3", "-+3",
        "12abc", "0x", "0xg", "0x1g", "0x 5", "010", "- 5", "+ 5", "abc", "-", "+", "--1", "0o17",
        "0O17", "0b101", "-0b11", "0B1", "0b2", "0o8", "0x0x5", "00x10", "\x01 5", "\"\x01 5\"",
        "\" -7\"", "\" - 7\"", "'0x10'", "1e3", "1,000", "0xABCDEF", "\1775", "\2405",
        "2147483647", "-2147483648", "0x7fffffff", "-0x7FFFFFFF",
        std::string(27, '0') + "42", std::string(28, '0') + "42",
        "\"" + std::string(27, '0') + "5\"", "\"" + std::string(28, '0') + "5\"",
        "-" + std::string(27, '0') + "5", "-" + std::string(28, '0') + "5",
        "0b" + std::string(27, '1'),
    };
    // clang-format on
    std::vector<ReadCase> cases;
    // The raw value is placed after "k=" with no quoting of its own; the quote characters inside
    // some values are part of the file text.
    for (const std::string& value : values) cases.push_back({"[S]\nk=" + value + "\n", "S", "k"});
    return cases;
}

Comparison Reads(const fs::path& dir) {
    std::vector<ReadCase> cases = StructureCases();
    // The integer cases are appended after the structure cases, so the index i below counts the
    // merged list and gives every case its own file name.
    for (ReadCase& c : IntegerCases()) cases.push_back(std::move(c));
    Comparison comparison;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ReadCase& c = cases[i];
        const fs::path file = NewFile(dir, "read" + std::to_string(i) + ".ini", c.content);
        const std::string what = "file \"" + Shown(c.content) + "\", section \"" +
                                 Shown(c.section) + "\", key \"" + Shown(c.key) + "\"";
        // Each case adds two calls: a string read with default "DEFAULT" and a 4096-byte buffer,
        // and an integer read with default -77, so a missing key shows up as the same default on
        // both sides.
        comparison.Add(StringCommand(file, c.section, c.key, "DEFAULT", 4096),
                       StringAnswer(ReadProfileString(file, c.section, c.key, "DEFAULT", 4096)),
                       "text of " + what);
        comparison.Add(IntCommand(file, c.section, c.key, -77),
                       std::to_string(ReadProfileInt(file, c.section, c.key, -77)),
                       "integer of " + what);
    }
    return comparison;
}

// Five files times buffer sizes 1 to 9 gives 45 calls. They compare how each side cuts text to the
// buffer, including quoted values and the missing key, where the seven-byte "DEFAULT" meets sizes
// both below and above its length.
Comparison Cuts(const fs::path& dir) {
    const std::string contents[] = {
        "[S]\nk=abcdef\n", "[S]\nk=\"abcdef\"\n", "[S]\nk='x'\n", "[S]\nk=\"\"\n", "[S]\n",
    };
    Comparison comparison;
    for (std::size_t i = 0; i < std::size(contents); ++i) {
        const fs::path file = NewFile(dir, "cut" + std::to_string(i) + ".ini", contents[i]);
        for (std::size_t size = 1; size <= 9; ++size) {
            comparison.Add(StringCommand(file, "S", "k", "DEFAULT", size),
                           StringAnswer(ReadProfileString(file, "S", "k", "DEFAULT", size)),
                           "file \"" + Shown(contents[i]) + "\", size " + std::to_string(size));
        }
    }
    return comparison;
}

// ---- Writing -------------------------------------------------------------

struct Write {
    std::string section;
    std::string key;
    std::string value;
};

struct WriteCase {
    const char* what;
    // An empty optional means the file does not exist before the first write, so that case tests
    // the file being created.
    std::optional<std::string> before;  // nothing: no file
    std::vector<Write> writes;
};

// Files in Windows' own layout (no blank lines, no blanks around names and
// values, no lines at a section's end that are not keys), which Windows'
// rewrite of the whole file keeps.
std::vector<WriteCase> WriteCases() {
    // A case's writes run in order on one file, and later writes see the earlier ones, as the
    // "lone CRs" case does when it adds a key and then changes another.
    return {
        {"replaced value",
         "[Configuration]\nModule=old.so\nDebug=0\n",
         {{"configuration", "module", "new.so"}}},
        {"new key", "[A]\na=1\n[B]\nb=1\n", {{"A", "n", "v"}}},
        {"new section", "[A]\na=1\n", {{"S", "k", "v"}}},
        {"no final line ending", "[S]\nk=1", {{"S", "k", "22"}, {"T", "k", "v"}}},
        {"settings built up from no file",
         std::nullopt,
         {{"Configuration", "Module", "/opt/KeyfeedThales.so"},
          {"Configuration", "Debug", "1"},
          {"Assignments", "0C000123", "-1"},
          {"Configuration", "Delay", "5"}}},
        {"empty file", "", {{"S", "k", "v"}}},
        // One write each: Windows' next rewrite drops the trailing blanks too.
        {"leading blanks of a value", "[S]\nk=1\n", {{"S", "k", "  \t v w  "}}},
        {"leading blanks of a new key", "[S]\nk=1\n", {{"S", " \tn ", "  v"}}},
        {"leading blanks of a new section", "[S]\nk=1\n", {{" \tT ", "k", "\v x"}}},
        {"UTF-8 mark", "\xEF\xBB\xBF[S]\nk=1\n", {{"S", "k", "2"}, {"T", "k", "3"}}},
        {"UTF-8 mark only", "\xEF\xBB\xBF", {{"S", "k", "2"}}},
        {"header without ']'", "[S\nk=1\n", {{"S", "k", "2"}}},
        {"lone CRs", "[A]\ra=1\r", {{"A", "n", "v"}, {"A", "a", "2"}}},
        {"';' keys", "[S]\n;k=1\n", {{"S", "k", "2"}, {"S", ";j", "3"}}},
        {"duplicate sections", "[S]\na=1\n[T]\nt=1\n[S]\nk=2\n", {{"S", "k", "3"}}},
        {"duplicate keys", "[S]\nk=1\nk=2\n", {{"S", "k", "3"}}},
        {"keys before any section", "x=1\n[S]\nk=1\n", {{"S", "k", "2"}, {"S", "x", "5"}}},
        {"nameless section", "x=1\n[S]\nk=1\n", {{"", "x", "2"}, {"", "k", "3"}}},
        {"nameless section without keys", "\xEF\xBB\xBF[S]\nk=1\n", {{"", "k", "5"}}},
        {"nameless section of an empty file", "", {{"", "k", "5"}}},
        {"empty and quoted values", "[S]\nk=1\n", {{"S", "k", ""}, {"S", "q", "\"q\""}}},
        {"names in other case", "[CONFIGURATION]\nMODULE=a\n", {{"configuration", "module", "b"}}},
        {"bytes above 0x7F", "[S]\nk=\xE9\n", {{"S", "j", "\xE9\x81"}}},
    };
}

struct Writes {
    Comparison comparison;
    std::vector<std::pair<fs::path, fs::path>> files;  // Windows', ours
};

Writes WritesOf(const std::vector<WriteCase>& cases, const fs::path& dir) {
    Writes writes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const WriteCase& c = cases[i];
        const std::string name = "write" + std::to_string(i);
        // Two copies of the same starting file: Windows writes only the first, through the probe,
        // and our layer writes only the second, so the two results can be compared byte for byte.
        const fs::path windows = NewFile(dir, name + "_windows.ini", c.before);
        const fs::path ours = NewFile(dir, name + "_ours.ini", c.before);
        writes.files.emplace_back(windows, ours);
        for (const Write& w : c.writes) {
            // Our writes happen here, while the tables are built. Windows' writes happen later,
            // when Session runs all commands in order, so each case's writes still come before its
            // reads on both sides.
            const bool written = WriteProfileString(ours, w.section, w.key, w.value);
            writes.comparison.Add(WriteCommand(windows, w.section, w.key, w.value),
                                  written ? "1" : "0",
                                  std::string(c.what) + ": writing \"" + Shown(w.value) + "\"");
        }
        // All writes of a case come before its read-backs, so each key is read in the file's final
        // state; a key written twice is read twice.
        for (const Write& w : c.writes) {
            writes.comparison.Add(
                StringCommand(windows, w.section, w.key, "DEFAULT", 4096),
                StringAnswer(ReadProfileString(ours, w.section, w.key, "DEFAULT", 4096)),
                std::string(c.what) + ": reading back \"" + Shown(w.key) + "\"");
        }
    }
    return writes;
}

// All tables go to one Wine process, which the tests then read: each start
// of Wine costs seconds on a busy machine.
class Session {
public:
    // A function-local static is built once, on the first Get. The single Wine run happens in its
    // constructor, so whichever test calls Get first waits for it, and the others reuse the
    // answers.
    static const Session& Get() {
        static const Session session;
        return session;
    }

    // Expects Windows' answers to the calls of `table` to equal ours.
    void Check(const Comparison& table) const {
        // When the run failed, every test stops here and shows Wine's own output.
        ASSERT_TRUE(windows_.has_value()) << "Wine or the probe failed:\n" << log_;
        ASSERT_EQ(windows_->size(), all_.size()) << log_;
        // offsets_ is keyed by address, so `table` must be one of this Session's own members; a
        // copy is not found and at() throws. Example: if reads held 200 commands, cuts' slice
        // would be answers 200 to 244.
        const auto from = windows_->begin() + static_cast<std::ptrdiff_t>(offsets_.at(&table));
        table.Check({from, from + static_cast<std::ptrdiff_t>(table.Commands().size())});
    }

private:
    // Members are constructed in declaration order, so the directory exists before the table
    // initializers below create files in it, and it is destroyed after them.
    test::TempDir dir_{"velt-wine"};  // first: the tables' files live in it

public:
    // These const members are built in declaration order before the constructor body runs, so
    // every file and every one of our own answers is ready before the one Wine run. write_cases
    // must come before writes, because WritesOf reads it.
    const Comparison reads = Reads(dir_.path());
    const Comparison cuts = Cuts(dir_.path());
    const std::vector<WriteCase> write_cases = WriteCases();
    const Writes writes = WritesOf(write_cases, dir_.path());

private:
    Session() {
        // Each table's offset is the number of commands queued before it, and its commands are
        // appended in the order the table holds them.
        for (const Comparison* table : {&reads, &cuts, &writes.comparison}) {
            offsets_[table] = all_.size();
            all_.insert(all_.end(), table->Commands().begin(), table->Commands().end());
        }
        // Availability is not checked here, because main returns 77 before any test runs when Wine
        // or the probe is missing.
        windows_ = WineProbe().Run(all_, dir_.path(), &log_);
    }

    std::vector<std::string> all_;
    std::map<const Comparison*, std::size_t> offsets_;
    // This stays empty when Wine exited non-zero or wrote no answer file.
    std::optional<std::vector<std::string>> windows_;
    std::string log_;
};

TEST(ProfileFileWineTest, ReadsAsWindows) {
    Session::Get().Check(Session::Get().reads);
}

TEST(ProfileFileWineTest, CutsTextToTheBufferAsWindows) {
    Session::Get().Check(Session::Get().cuts);
}

TEST(ProfileFileWineTest, WritesAsWindows) {
    const Session& session = Session::Get();
    // The answers are compared first; the loop then compares the file bytes of each case.
    session.Check(session.writes.comparison);
    for (std::size_t i = 0; i < session.write_cases.size(); ++i) {
        SCOPED_TRACE(session.write_cases[i].what);
        // files[i] belongs to write_cases[i], because WritesOf appends one pair per case, in case
        // order.
        const auto& [windows, ours] = session.writes.files[i];
        // Both sides pass through LineEndingsAside and then Shown, so a difference in control
        // bytes or bytes above 0x7F shows up readably in gtest's one-line diff.
        EXPECT_EQ(Shown(LineEndingsAside(test::ReadFile(ours))),
                  Shown(LineEndingsAside(test::ReadFile(windows))));
    }
}

}  // namespace
}  // namespace velt::platform

namespace {

// The first start of Wine in a new prefix builds it, and every start of a
// Wine server starts Wine's services; both take far longer than the
// comparisons. CTest runs this once before them and "--stop-wine" after them.
int StartWine(const velt::test::WineProbe& probe) {
    std::string log;
    // A failed server start is only reported and does not change the exit status; the run below
    // still starts Wine, and it builds the prefix on its first start.
    if (!probe.StartServer(&log)) {
        std::printf("No lasting Wine server, each run starts its own:\n%s", log.c_str());
    }
    const velt::test::TempDir dir("velt-wine");
    const auto start = std::chrono::steady_clock::now();
    // An empty command list still starts the probe with an empty command file. `log` is
    // overwritten here with Wine's output, and the time measured covers only this run.
    const bool ran = probe.Run({}, dir.path(), &log).has_value();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("Wine in %s %s in %.1f s\n%s", VELT_WINE_PREFIX, ran ? "ready" : "FAILED",
                took.count(), log.c_str());
    // Only the run decides the exit status, so the step counts as failed only when Wine itself
    // could not run the probe.
    return ran ? 0 : 1;
}

}  // namespace

// Exits 77, which CTest counts as skipped, when Wine or the probe is missing.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The probe is checked before the mode is read, so the start and stop steps also exit with 77
    // when Wine is missing.
    const velt::test::WineProbe probe;
    if (!probe.Available()) {
        std::printf("Skipped: %s\n", probe.Why().c_str());
        return 77;
    }
    // InitGoogleTest has already removed the gtest flags it recognised from argv, so argv[1] is
    // the first remaining argument.
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--start-wine") return StartWine(probe);
    if (mode == "--stop-wine") {
        // The result of StopServer is ignored, and this step returns 0 even when no server was
        // running.
        probe.StopServer();
        return 0;
    }
    return RUN_ALL_TESTS();
}
