/*
 * Tests ReadProfileString, ReadProfileInt and WriteProfileString against Windows private-profile
 * rules, using one file in a fresh temporary folder per test. Read tests are tables: each case
 * writes raw bytes to the file and compares the answer, with the text DEFAULT or the number -77
 * marking that the default came back. Write tests go through ExpectWrites, which seeds the file,
 * writes once, compares the whole file byte for byte and reads the value back. Further tests cover
 * size limits, FIFOs, modes, symlinks, refused text and writes that fail half way.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace velt::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;  // "..."s keeps NUL bytes

// This is longer than 64 KiB, so it serves as a line, key, value or header that no fixed line
// length may cut or split.
const std::string kLongText(70 * 1024, 'x');

// Describes one write: the file's bytes before it, the section, key and value passed, the exact
// bytes expected after it, and the value a read of that key should give.
struct WriteCase {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
    const char* read_back = nullptr;  // the value itself when null
};

class ProfileFileTest : public ::testing::Test {
protected:
    void Write(const std::string& bytes) { test::WriteFile(file_, bytes); }
    std::string Content() const { return test::ReadFile(file_); }
    // Names of everything in the folder: a left-over temporary file shows here.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Each write gives exactly `after` and reads back.
    template <std::size_t N>
    void ExpectWrites(const WriteCase (&cases)[N]) {
        for (const WriteCase& c : cases) {
            SCOPED_TRACE(c.what);
            Write(c.before);
            // An ASSERT failure returns from ExpectWrites, so the remaining cases of the table are
            // not run.
            ASSERT_TRUE(WriteProfileString(file_, c.section, c.key, c.value));
            EXPECT_EQ(Content(), c.after);
            // Getting DEFAULT here would show that the write put the key somewhere a read does not
            // look.
            EXPECT_EQ(ReadProfileString(file_, c.section, c.key, "DEFAULT"),
                      c.read_back != nullptr ? c.read_back : c.value);
        }
    }

    test::TempDir dir_;
    // Every test uses this one path, and FolderEntries checks that nothing else appears beside it.
    std::string file_ = (dir_.path() / "VELT-CDU.INI").string();
};

// ---- Reading -------------------------------------------------------------

struct ReadCase {
    const char* what;
    std::string content;
    const char* section;
    const char* key;
    std::string expected;  // "DEFAULT" = the default came back
};

TEST_F(ProfileFileTest, ReadsValuesByWindowsRules) {
    // A line starting with ';' is an ordinary key whose name includes the ';'. Only the first
    // matching section and key count. The lines before any header form the section asked for by an
    // empty or blank name, while '[]' does not. A UTF-8 mark counts once, and only at the very
    // start. A NUL ends the name or value it falls in. Quotes are stripped only when the same kind
    // stands at both ends.
    const ReadCase cases[] = {
        {"names ignore case", "[Configuration]\nModule=a.so\n", "configuration", "MODULE", "a.so"},
        {"blanks around names and values", "  [ Configuration ]\t \n\t module \t=\t a b \t\n",
         "Configuration", "module", "a b"},
        {"blanks around the asked names", "[S]\nk=1\n", " S\t", "\tk ", "1"},
        {"value may hold '='", "[S]\nk = a=b\n", "S", "k", "a=b"},
        {"empty value is not missing", "[S]\nk=\n", "S", "k", ""},
        {"';' lines are keys of their own name", "[S]\n;k=1\n \t; k=2\nk=3\n", "S", "k", "3"},
        {"commented key only", "[S]\n;k=1\n", "S", "k", "DEFAULT"},
        {"a commented key is found by its name", "[S]\n;k=1\n", "S", ";k", "1"},
        {"';' later in a line is part of the value", "[S]\nk=1 ; note\n", "S", "k", "1 ; note"},
        {"line without '=' ignored", "[S]\nk\nk=2\n", "S", "k", "2"},
        {"first key wins", "[S]\nK=1\nk=2\n", "S", "k", "1"},
        {"first section wins", "[S]\na=1\n[T]\nk=9\n[s]\nk=2\n", "S", "k", "DEFAULT"},
        {"first section's keys found", "[S]\na=1\n[T]\n[s]\na=2\n", "S", "a", "1"},
        {"key of another section", "[A]\nk=1\n[B]\n", "B", "k", "DEFAULT"},
        {"key before any section", "k=1\n[S]\n", "S", "k", "DEFAULT"},
        {"nameless section: the lines before any header", "k=0\n[S]\nk=1\n", "", "k", "0"},
        {"blank section name", "\xEF\xBB\xBFk=0\n[S]\nk=1\n", " ", "k", "0"},
        {"empty header is not the nameless section", "j=0\n[]\nk=1\n", "", "k", "DEFAULT"},
        {"missing section", "[S]\nk=1\n", "T", "k", "DEFAULT"},
        {"missing key", "[S]\nk=1\n", "S", "j", "DEFAULT"},
        {"empty file", "", "S", "k", "DEFAULT"},
        {"double quotes removed", "[S]\nk= \"  a b \" \n", "S", "k", "  a b "},
        {"single quotes removed", "[S]\nk='x'\n", "S", "k", "x"},
        {"unmatched quotes kept", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
        {"lone quote kept", "[S]\nk=\"\n", "S", "k", "\""},
        {"quote only at one end kept", "[S]\nk=\"abc\n", "S", "k", "\"abc"},
        {"CRLF", "[S]\r\nk=v\r\n", "S", "k", "v"},
        {"no final newline", "[S]\nk=v", "S", "k", "v"},
        {"CR at end of file", "[S]\r\nk=v\r", "S", "k", "v"},
        {"lone CR ends a line", "[S]\nk=a\rb\n", "S", "k", "a"},
        {"lone CRs only", "[S]\rk=1\rj=2\r", "S", "j", "2"},
        {"header without ']' is no section", "[S\nk=1\n", "S", "k", "DEFAULT"},
        {"header without ']' does not end a section", "[S]\n[T\nk=1\n", "S", "k", "1"},
        {"header without ']' may be a key", "[S]\n[T=5\n", "S", "[T", "5"},
        {"text after ']' ignored", "[S] ; old\nk=1\n", "S", "k", "1"},
        {"name ends at the last ']'", "[S]]\nk=1\n", "S]", "k", "1"},
        {"UTF-8 mark before the first section", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "1"},
        {"UTF-8 mark before blanks", "\xEF\xBB\xBF \t[S]\nk=1\n", "S", "k", "1"},
        {"UTF-8 mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "DEFAULT"},
        {"UTF-8 mark not at the start", "\n\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "DEFAULT"},
        {"vertical tab and form feed are blanks", "\v[\vS\f]\f\n\fk\v=\v1\f\n", "S", "k", "1"},
        {"control characters are not blanks", "[S]\n\x01k=1\n", "S", "k", "DEFAULT"},
        {"NUL ends a value", "[S]\nk=ab\0cd\n"s, "S", "k", "ab"},
        {"NUL then blanks", "[S]\nk=ab \0cd\n"s, "S", "k", "ab"},
        {"NUL ends a key name", "[S]\nk\0x=1\nk=2\n"s, "S", "k", "1"},
        {"NUL ends a key name after its blanks go", "[S]\nk \0x=1\nk=2\n"s, "S", "k", "2"},
        {"NUL ends a section name", "[S\0x]\nk=1\n"s, "S", "k", "1"},
        {"NUL at the start of a header line", "[S]\nk=1\n\0[T]\nj=2\n"s, "T", "j", "DEFAULT"},
        {"NUL lines before", "\0\0\0\n[S]\n\0=\0\nk=1\n"s, "S", "k", "1"},
        {"binary junk", "\xff\xfe[\x01]\n[S]\n\x80\x81=\x82\n\x1b[0mk=9\nk=\xe9t\xe9\n", "S", "k",
         "\xe9t\xe9"},
        {"case folding is ASCII only", "[\xc9]\nk=1\n", "\xe9", "k", "DEFAULT"},
        {"70 KiB junk line", "[S]\n" + kLongText + "\nk=1\n", "S", "k", "1"},
        {"70 KiB key line", "[S]\n" + kLongText + "=2\nk=1\n", "S", "k", "1"},
        {"70 KiB value", "[S]\nk=" + kLongText + "\n", "S", "k", kLongText},
        {"70 KiB header", "[" + kLongText + "\nk=1\n[S]\nk=2\n", "S", "k", "2"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.content);
        // Each case rewrites the whole file, so no case sees bytes left by the one before.
        EXPECT_EQ(ReadProfileString(file_, c.section, c.key, "DEFAULT"), c.expected);
    }
}

TEST_F(ProfileFileTest, MissingOrUnreadableFileGivesTheDefault) {
    EXPECT_EQ(ReadProfileString(file_, "S", "k", "fallback"), "fallback");
    EXPECT_EQ(ReadProfileInt(file_, "S", "k", -1), -1);
    // A folder where the file should be.
    EXPECT_EQ(ReadProfileString(dir_.path().string(), "S", "k", "fallback"), "fallback");
    EXPECT_EQ(ReadProfileInt(dir_.path().string(), "S", "k", 5), 5);
}

// A FIFO would block the reader for ever, a huge file fill its memory; a
// write never makes a file that cannot be read again.
TEST_F(ProfileFileTest, OnlyARegularFileOfBoundedSizeIsRead) {
    ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
    // Both reads must return the default instead of blocking while they wait for a writer on the
    // FIFO.
    EXPECT_EQ(ReadProfileString(file_, "S", "k", "fallback"), "fallback");
    EXPECT_EQ(ReadProfileInt(file_, "S", "k", 5), 5);
    EXPECT_FALSE(WriteProfileString(file_, "S", "k", "v"));
    // The refused write leaves the FIFO in place rather than replacing it with a regular file.
    EXPECT_TRUE(fs::is_fifo(file_));
    fs::remove(file_);

    // 4 MiB is the largest file that is read; one byte more and the file counts as unreadable.
    constexpr std::uintmax_t kLimit = 4 * 1024 * 1024;
    Write("[S]\nk=1\n");
    // This pads the file with NUL bytes after k=1 up to exactly the limit; the key still reads as
    // 1.
    fs::resize_file(file_, kLimit);
    EXPECT_EQ(ReadProfileInt(file_, "S", "k", 5), 1);
    // Replacing 1 with 2 keeps the size at the limit, so the write is allowed. Writing 22 would
    // make the file kLimit + 1 bytes, which no read would accept, so that write is refused and k
    // stays 2.
    EXPECT_TRUE(WriteProfileString(file_, "S", "k", "2"));
    EXPECT_FALSE(WriteProfileString(file_, "S", "k", "22"));  // would not be read again
    EXPECT_EQ(ReadProfileInt(file_, "S", "k", 5), 2);
    fs::resize_file(file_, kLimit + 1);
    // At kLimit + 1 bytes the read gives the default 5, and a write is refused with the size left
    // unchanged.
    EXPECT_EQ(ReadProfileInt(file_, "S", "k", 5), 5);
    EXPECT_FALSE(WriteProfileString(file_, "S", "k", "2"));
    EXPECT_EQ(fs::file_size(file_), kLimit + 1);
}

TEST_F(ProfileFileTest, MaxLengthCutsAsABufferOfThatSize) {
    Write("[Configuration]\nmodule=/opt/modules/KeyfeedThales.so\n");
    const std::string full = "/opt/modules/KeyfeedThales.so";
    struct Case {
        std::size_t max_length;
        std::string expected_value;
        std::string expected_default;
    };
    // max_length acts as a Windows buffer size. 0 means no limit; otherwise at most max_length - 1
    // characters come back, so 5 gives "/opt" and "defa". The default is cut in the same way.
    const Case cases[] = {
        {0, full, "default"},
        {1, "", ""},
        {2, "/", "d"},
        {5, "/opt", "defa"},
        {full.size(), full.substr(0, full.size() - 1), "default"},
        {full.size() + 1, full, "default"},
        {1000, full, "default"},
    };
    // A quoted value that just fits loses one more character.
    Write("[Configuration]\nmodule=\"" + full + "\"\n");
    // A quoted value comes back whole only at full.size() + 2. At full.size() + 1 it already loses
    // its last character, where the unquoted value below still fits whole.
    EXPECT_EQ(ReadProfileString(file_, "Configuration", "module", "", full.size() + 2), full);
    EXPECT_EQ(ReadProfileString(file_, "Configuration", "module", "", full.size() + 1),
              full.substr(0, full.size() - 1));
    // At full.size() the quoted and the unquoted value are cut to the same text.
    EXPECT_EQ(ReadProfileString(file_, "Configuration", "module", "", full.size()),
              full.substr(0, full.size() - 1));
    EXPECT_EQ(ReadProfileString(file_, "Configuration", "module", "", 5), "/opt");
    Write("[Configuration]\nmodule=/opt/modules/KeyfeedThales.so\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_length);
        EXPECT_EQ(ReadProfileString(file_, "Configuration", "module", "", c.max_length),
                  c.expected_value);
        EXPECT_EQ(ReadProfileString(file_, "Configuration", "missing", "default", c.max_length),
                  c.expected_default);
    }
}

TEST_F(ProfileFileTest, ReadsIntegersAsWindows) {
    struct Case {
        std::string text;
        int32_t expected;  // -77 = the default came back
    };
    // Blanks and control bytes below space before the number are skipped, but DEL is not. Digits
    // are decimal despite leading zeros, so 010 gives 10. Only the lowercase prefixes 0x, 0o and
    // 0b switch the base; 0X1A stops at the X and gives 0. An empty or blank value gives the
    // default, while "abc" gives 0. Results out of range are clamped to INT32_MAX or INT32_MIN
    // rather than wrapped.
    const Case cases[] = {
        {"abc", 0},
        {"12abc", 12},
        {"-1", -1},
        {"0", 0},
        {"  7 ", 7},
        {"-", 0},
        {"+", 0},
        {"", -77},
        {"   ", -77},
        {"\"\"", -77},
        {"-abc", 0},
        {"--1", 0},
        {"+-3", 0},
        {"+5", 5},
        {"- 5", 0},
        {"007", 7},
        {"010", 10},
        {"1 2", 1},
        {"1e3", 1},
        {"0x1A", 26},
        {"0xabcdefg", 0xabcdef},
        {"-0x10", -16},
        {"+0x10", 16},
        {"0X1A", 0},
        {"0x", 0},
        {"0x 5", 0},
        {"0o17", 15},
        {"0o8", 0},
        {"0O17", 0},
        {"0b101", 5},
        {"-0b11", -3},
        {"0b2", 0},
        {"0B1", 0},
        {"\x01\x1f 5", 5},
        {"\1775", 0},  // DEL, then 5
        {"\"  -7\"", -7},
        {"'0x10'", 16},
        {"\"42\"", 42},
        {"4\0"
         "2"s,
         4},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"4294967297", INT32_MAX},  // would wrap to 1
        {"99999999999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999999999", INT32_MIN},
        {"0x7fffffff", INT32_MAX},
        {"0x80000000", INT32_MAX},  // Windows wraps to INT32_MIN
        {"-0x80000000", INT32_MIN},
        // Read through a 30-byte buffer, as Windows does.
        {std::string(27, '0') + "42", 42},
        {std::string(28, '0') + "42", 4},
        {"\"" + std::string(27, '0') + "5\"", 5},
        {"\"" + std::string(28, '0') + "5\"", 0},
    };
    // The value goes through a 30-byte read that keeps 29 characters. 27 zeros and 42 make 29
    // characters and give 42, while 28 zeros and 42 make 30 characters, are cut to 28 zeros and 4,
    // and give 4.
    for (const Case& c : cases) {
        SCOPED_TRACE("value \"" + c.text + "\"");
        Write("[Assignments]\n0C000123=" + c.text + "\n");
        EXPECT_EQ(ReadProfileInt(file_, "Assignments", "0C000123", -77), c.expected);
    }
    Write("[Assignments]\n0C000123=5\n");
    // A missing key and a missing section both give the default.
    EXPECT_EQ(ReadProfileInt(file_, "Assignments", "0C000999", -1), -1);
    EXPECT_EQ(ReadProfileInt(file_, "Configuration", "Delay", 0), 0);
}

TEST_F(ProfileFileTest, EveryReadSeesTheFileAsItIsNow) {
    Write("[Configuration]\nDebug=0\n");
    EXPECT_EQ(ReadProfileInt(file_, "Configuration", "Debug", 0), 0);
    Write("[Configuration]\nDebug=1\n");
    EXPECT_EQ(ReadProfileInt(file_, "Configuration", "Debug", 0), 1);
    // Once the file is removed the read gives its default, so nothing from the earlier reads is
    // kept.
    fs::remove(file_);
    EXPECT_EQ(ReadProfileString(file_, "Configuration", "Debug", "gone"), "gone");
}

// ---- Writing -------------------------------------------------------------

TEST_F(ProfileFileTest, WriteChangesOnlyWhatItMust) {
    // A replaced key keeps its name and the blanks before '='; only the text after '=' and up to
    // the line ending changes. A new key goes after the section's last key=value line, or after
    // its header, ahead of blank lines, comments and lines without '='. New lines copy the ending
    // of the line before and otherwise use LF. A missing section is appended at the end, after an
    // unterminated last line is closed. A key for the nameless section goes after the UTF-8 mark
    // and before the first header.
    const WriteCase cases[] = {
        {"replaces the value, keeps the name as written and the line ending",
         "; settings\r\n[Configuration]\r\n  Module \t=  old.so  \r\nDebug=0\r\n", "configuration",
         "MODULE", "new.so", "; settings\r\n[Configuration]\r\n  Module \t=new.so\r\nDebug=0\r\n"},
        {"replaces a last line without newline", "[S]\nk=1", "S", "k", "22", "[S]\nk=22"},
        {"replaces only the first of duplicate keys", "[S]\nk=1\nk=2\n", "S", "k", "3",
         "[S]\nk=3\nk=2\n"},
        {"writes into the first of duplicate sections", "[S]\na=1\n\n[T]\n[S]\nk=2\n", "S", "k",
         "3", "[S]\na=1\nk=3\n\n[T]\n[S]\nk=2\n"},
        {"new key after the last key, before blank lines and comments",
         "[A]\na=1\n; about B\n\n[B]\nb=1\n", "A", "n", "v",
         "[A]\na=1\nn=v\n; about B\n\n[B]\nb=1\n"},
        {"new key takes the CRLF of the line before", "[A]\r\na=1\r\n\r\n[B]\nb=1\n", "A", "n", "v",
         "[A]\r\na=1\r\nn=v\r\n\r\n[B]\nb=1\n"},
        {"new key in a section without keys", "[A]\n\n[B]\n", "A", "k", "v", "[A]\nk=v\n\n[B]\n"},
        {"new key after a last line without newline", "[A]\r\na=1", "A", "k", "v",
         "[A]\r\na=1\r\nk=v\r\n"},
        {"new key in the last section", "[A]\na=1\n\n\n", "A", "k", "v", "[A]\na=1\nk=v\n\n\n"},
        {"new key skips lines without '='", "[A]\na=1\njunk\n", "A", "k", "v",
         "[A]\na=1\nk=v\njunk\n"},
        {"new section in an empty file", "", "S", "k", "v", "[S]\nk=v\n"},
        {"new section at the end", "[A]\na=1\n", "S", "k", "v", "[A]\na=1\n[S]\nk=v\n"},
        {"new section after a last line without newline", "x=1", "S", "k", "v", "x=1\n[S]\nk=v\n"},
        {"new section in a CRLF file", "[A]\r\na=1\r\n", "S", "k", "v",
         "[A]\r\na=1\r\n[S]\r\nk=v\r\n"},
        {"a CR at the end ends the last line", "[A]\na=1\r", "S", "k", "v", "[A]\na=1\r[S]\nk=v\n"},
        {"a file of CRs gets CRs", "[A]\ra=1\r", "A", "n", "v", "[A]\ra=1\rn=v\r"},
        {"a commented key is another key", "[S]\n;k=1\n", "S", "k", "2", "[S]\n;k=1\nk=2\n"},
        {"a key named like a comment", "[S]\nk=1\n", "S", ";k", "2", "[S]\nk=1\n;k=2\n"},
        {"UTF-8 mark stays, first section found", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "2",
         "\xEF\xBB\xBF[S]\r\nk=2\r\n"},
        {"UTF-8 mark only", "\xEF\xBB\xBF", "S", "k", "v", "\xEF\xBB\xBF[S]\nk=v\n"},
        {"a header without ']' is not the section", "[S\nk=1\n", "S", "k", "2",
         "[S\nk=1\n[S]\nk=2\n"},
        {"empty value", "[S]\nk=1\n", "S", "k", "", "[S]\nk=\n"},
        {"nameless section: key replaced", "k=0\n[S]\nk=1\n", "", "k", "5", "k=5\n[S]\nk=1\n"},
        {"nameless section: new key after its keys", "x=0\n\n[S]\n", "", "k", "5",
         "x=0\nk=5\n\n[S]\n"},
        {"nameless section: new key opens the file", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "", "k", "5",
         "\xEF\xBB\xBFk=5\r\n[S]\r\nk=1\r\n"},
        {"nameless section in an empty file", "", "", "k", "5", "k=5\n"},
    };
    ExpectWrites(cases);
}

// Windows writes names and values without their leading blanks; the
// trailing ones are written but not read back.
TEST_F(ProfileFileTest, WriteDropsLeadingBlanks) {
    // Leading blanks are dropped from the section, key and value, and trailing ones are kept. So "
    // \tn " is written as "n =v" yet found by its trimmed name, and "\t\"q\"\t" keeps its quotes
    // on disk but reads back as q.
    const WriteCase cases[] = {
        {"existing key", "[S]\nk=1\n", "S", "k", " \t\v\f v w  ", "[S]\nk=v w  \n", "v w"},
        {"new key", "[S]\nk=1\n", "S", " \tn ", "  v", "[S]\nk=1\nn =v\n", "v"},
        {"new section", "", " \tS ", "k", "\t\"q\"\t", "[S ]\nk=\"q\"\t\n", "q"},
        {"blanks only", "[S]\nk=1\n", "S", "k", " \t ", "[S]\nk=\n", ""},
    };
    ExpectWrites(cases);
}

TEST_F(ProfileFileTest, WriteKeepsJunkNulBytesAndLongLines) {
    // The head holds binary bytes, NULs and a 70 KiB line before [A], plus a key of NUL and
    // control bytes inside A. The tail holds lone CRs, an escape sequence and a 70 KiB key with a
    // 70 KiB value, and ends in a NUL with no newline.
    const std::string head =
        "\xff\xfe junk\0\0 before\r\n"s + kLongText + "\n[A]\r\n\0\x01=\x02\r\n"s;
    const std::string tail = "[B]\n\x1b[0m\r\r\n" + kLongText + "=" + kLongText + "\n\0"s;
    Write(head + "k=1\r\n" + tail);

    ASSERT_TRUE(WriteProfileString(file_, "A", "k", "2"));
    EXPECT_EQ(Content(), head + "k=2\r\n" + tail);

    ASSERT_TRUE(WriteProfileString(file_, "A", "n", "3"));
    EXPECT_EQ(Content(), head + "k=2\r\nn=3\r\n" + tail);

    ASSERT_TRUE(WriteProfileString(file_, "C", "c", "4"));
    // The unterminated NUL line is closed with a CRLF before the new section, and the new lines
    // use CRLF too.
    EXPECT_EQ(Content(), head + "k=2\r\nn=3\r\n" + tail + "\r\n[C]\r\nc=4\r\n");
    // Only the ini file remains after three writes, so no temporary file is left behind.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"VELT-CDU.INI"});
}

TEST_F(ProfileFileTest, WriteCreatesAMissingFileThatReadsBack) {
    // The umask of 027 applies only around the writes, and it is restored before any assertion can
    // return early.
    const mode_t old_mask = umask(027);
    const bool written =
        WriteProfileString(file_, "Configuration", "Module", "/opt/KeyfeedThales.so") &&
        WriteProfileString(file_, "Configuration", "Debug", "1") &&
        WriteProfileString(file_, "Assignments", "0C000123", "-1") &&
        WriteProfileString(file_, "Configuration", "Delay", "5");
    umask(old_mask);
    ASSERT_TRUE(written);

    // Debug and Delay join Configuration after Module, ahead of the Assignments section that was
    // added after them.
    EXPECT_EQ(Content(),
              "[Configuration]\nModule=/opt/KeyfeedThales.so\nDebug=1\nDelay=5\n"
              "[Assignments]\n0C000123=-1\n");
    EXPECT_EQ(ReadProfileString(file_, "Configuration", "module", ""), "/opt/KeyfeedThales.so");
    EXPECT_EQ(ReadProfileInt(file_, "Configuration", "Debug", 0), 1);
    EXPECT_EQ(ReadProfileInt(file_, "Assignments", "0C000123", 7), -1);
    EXPECT_EQ(ReadProfileInt(file_, "Configuration", "Delay", 0), 5);

    struct stat info {};
    ASSERT_EQ(stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);  // 0644 less the umask
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"VELT-CDU.INI"});
}

TEST_F(ProfileFileTest, WriteKeepsTheModeOfTheFileAndFollowsALink) {
    const std::string real = (dir_.path() / "real.ini").string();
    test::WriteFile(real, "[S]\nk=1\n");
    ASSERT_EQ(chmod(real.c_str(), 0660), 0);
    // This is a relative link beside the file, and the write must go through it to real.ini.
    fs::create_symlink("real.ini", file_);

    ASSERT_TRUE(WriteProfileString(file_, "S", "k", "2"));
    // The link stays a link, and the target gets the new content with its 0660 mode kept.
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(test::ReadFile(real), "[S]\nk=2\n");
    struct stat info {};
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
}

TEST_F(ProfileFileTest, WriteToAMissingFolderFailsAndCreatesNothing) {
    const fs::path missing = dir_.path() / "Quillmark Limited" / "VELT-CDU";
    EXPECT_FALSE(WriteProfileString((missing / "VELT-CDU.INI").string(), "S", "k", "v"));
    // The failed write creates none of the missing folders.
    EXPECT_FALSE(fs::exists(dir_.path() / "Quillmark Limited"));
    EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(ProfileFileTest, WriteRefusesTextThatWouldNotReadBack) {
    struct Case {
        const char* what;
        std::string section;
        std::string key;
        std::string value;
    };
    // Each text would not read back as written, for example a line break or NUL in it would split
    // or end the line. The write is refused before the file is touched.
    const Case cases[] = {
        {"LF in value", "S", "k", "a\nb"},        {"CR in value", "S", "k", "a\rb"},
        {"NUL in value", "S", "k", "a\0b"s},      {"LF in key", "S", "k\nx", "v"},
        {"NUL in key", "S", "k\0"s, "v"},         {"'=' in key", "S", "k=x", "v"},
        {"key that is a header", "S", "[k", "v"}, {"']' in section", "S]x", "k", "v"},
        {"LF in section", "S\n[T", "k", "v"},
    };
    const std::string before = "[S]\r\nk=1\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(before);
        EXPECT_FALSE(WriteProfileString(file_, c.section, c.key, c.value));
        EXPECT_EQ(Content(), before);
    }
    fs::remove(file_);
    // Refused text also creates no file when none exists yet.
    EXPECT_FALSE(WriteProfileString(file_, "S", "k", "a\nb"));
    EXPECT_TRUE(FolderEntries().empty());
}

// A write that fails half way (here: the file size limit) leaves the old
// file whole and no temporary file behind.
TEST_F(ProfileFileTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string before = "[S]\nk=1\n";
    Write(before);

    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // 4096 bytes is below the 70 KiB value, so writing the new content fails part way through.
    small.rlim_cur = 4096;
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; while it is
    // ignored, the write returns an error instead.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteProfileString(file_, "S", "k", kLongText);
    // The limit and the handler are restored before any assertion, so a failure cannot leave them
    // changed for later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(Content(), before);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"VELT-CDU.INI"});
}

}  // namespace
}  // namespace velt::platform
