/*
 * Checks that FormatVersionText turns comma-separated file-version text into dotted form with
 * every whitespace character removed. It also checks that FileVersionResource equals
 * VELT_EXPECTED_FILE_VERSION and that VersionText equals that value after formatting.
 */
#include "platform/version.h"

#include <gtest/gtest.h>

#include <string>

namespace velt::platform {
namespace {

TEST(VersionTest, FormattingTurnsCommasToDotsAndDropsWhiteSpace) {
    struct Case {
        std::string file_version;
        std::string expected;
    };
    const Case cases[] = {
        {"3, 3, 0, 0", "3.3.0.0"},
        {"3,3,0,0", "3.3.0.0"},
        {"3.3.0.0", "3.3.0.0"},
        {"", ""},
        {"   ", ""},
        {"\t3 ,\t3, 0 ,0 \r\n", "3.3.0.0"},
        {"1, 2, 3, 4 beta", "1.2.3.4beta"},
        {"10, 200, 3000, 40000", "10.200.3000.40000"},
        {",,", ".."},
        {"\v3,\f3", "3.3"},
    };
    for (const Case& c : cases) {
        // Quoting the input makes blank and whitespace-only cases distinguishable in a failure
        // message.
        SCOPED_TRACE("\"" + c.file_version + "\"");
        EXPECT_EQ(FormatVersionText(c.file_version), c.expected);
    }
}

TEST(VersionTest, ResourceTextHasTheBuildVersionInWindowsForm) {
    EXPECT_EQ(FileVersionResource(), VELT_EXPECTED_FILE_VERSION);
    EXPECT_EQ(VersionText(), FormatVersionText(VELT_EXPECTED_FILE_VERSION));
}

}  // namespace
}  // namespace velt::platform
