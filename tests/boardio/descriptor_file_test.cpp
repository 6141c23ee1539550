// Descriptor files that are no descriptors: FIFOs, folders, huge files and
// links are skipped with one line each, without blocking or reading them,
// and a descriptor that vanished is a board that left.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "board_problems_text.h"
#include "boardio/hid_transport.h"
#include "hid/virtual_board_descriptor.h"
#include "transport_fixture.h"

namespace velt::test {
namespace {

using namespace boardio;

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(TransportTest, OddDescriptorFilesAreSkippedWithOneLineEach) {
    AddBoard(Board("0000AB01"));
    const struct {
        const char* name;
        OddFile kind;
        const char* problem;
    } cases[] = {
        {"0000FF01.board", OddFile::kFifo, "a FIFO, not a regular file"},
        {"0000FF02.board", OddFile::kDirectory, "a directory, not a regular file"},
        {"0000FF03.board", OddFile::kOversized, "larger than 16384 bytes"},
        {"0000FF04.board", OddFile::kSymlink, "a symbolic link, not a regular file"},
    };
    for (const auto& c : cases) {
        MakeOddFile(folder_.path() / c.name, c.kind);
    }
    const std::uint64_t read_before = BytesReadSoFar();
    TakeProblemLines();
    testing::internal::CaptureStderr();
    OpenAllDevices();
    const int found_first = DeviceCount();
    CloseAllDevices();
    OpenAllDevices();                                       // a rescan repeats no line
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the lines go to the caller
    const std::string log = TakeProblemLines();

    EXPECT_EQ(found_first, 1);
    EXPECT_EQ(DeviceCount(), 1);
    for (const auto& c : cases) {
        const std::string path = (folder_.path() / c.name).string();
        const hid::DescriptorFile file = hid::ReadDescriptorFile(path);
        EXPECT_EQ(file.status, hid::DescriptorFileStatus::kRefused) << c.name;
        EXPECT_EQ(file.problem, c.problem) << c.name;
        EXPECT_EQ(Occurrences(log, "skipping virtual board " + path + ": " + c.problem + "\n"), 1u)
            << c.name << "\n"
            << log;
    }
    // The 200 MB file and /dev/zero were not read: two scans of the whole
    // folder stay far below a single megabyte.
    EXPECT_LT(BytesReadSoFar() - read_before, 1u << 20);
}

TEST(DescriptorFileTest, AVanishedDescriptorIsABoardThatLeftNotABrokenOne) {
    TempDir folder("velt-vboards");
    const std::string path = (folder.path() / "0000AB01.board").string();
    EXPECT_EQ(hid::ReadDescriptorFile(path).status, hid::DescriptorFileStatus::kVanished);
    TakeProblemLines();
    EXPECT_FALSE(hid::LoadVirtualBoardDescriptor(path));
    EXPECT_EQ(TakeProblemLines(), "");
}

// A broken descriptor mended and broken again is told again; the same
// problem is not.
TEST(DescriptorFileTest, AProblemIsToldAgainOnlyAfterItChanged) {
    TempDir folder("velt-vboards");
    const auto path = folder.path() / "0000AB01.board";
    FakeBoardSetup setup;
    std::string good;
    {
        FakeBoard board(folder.path(), setup);
        good = board.DescriptorText();
    }
    const std::string missing = "skipping virtual board " + path.string() + ": missing vendor_id";
    TakeProblemLines();
    for (const std::string& text :
         {std::string("x=1\n"), std::string("x=1\n"), good, std::string("x=1\n")}) {
        WriteFile(path, text);
        EXPECT_EQ(hid::LoadVirtualBoardDescriptor(path.string()).has_value(), text == good);
    }
    EXPECT_EQ(Occurrences(TakeProblemLines(), missing), 2u);
}

}  // namespace
}  // namespace velt::test
