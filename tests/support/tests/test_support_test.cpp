// The shared helpers where a slip would let other tests pass wrongly or
// hang: exit codes, environments and full pipes of child processes, a calls
// file that is replaced under its reader, and velt-vboard state answers.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "test_support/call_log.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/vboard_runner.h"

namespace velt::test {
namespace {

ProgramResult Shell(const std::string& script, const std::vector<std::string>& environment = {}) {
    // The environment entries are applied on top of the inherited environment, as the third case
    // in the next test shows.
    return RunProgram("/bin/sh", {"-c", script}, ChildOptions{.environment = environment});
}

TEST(RunProgram, ReportsHowTheProgramEnded) {
    struct Case {
        const char* script;
        std::vector<std::string> environment;
        int exit_code;
        std::string out;
        std::string err;
    };
    // These are set in this process, so the child inherits them unless a case overrides them.
    setenv("VELT_SUPPORT_TEST_KEPT", "kept", 1);
    setenv("VELT_SUPPORT_TEST_GONE", "here", 1);
    // The second case expects a death by signal to be reported shell-style, as 128 plus the signal
    // number. The third case shows that "NAME=" removes a variable (so the output reads "unset")
    // and that only the first '=' splits an entry, so NEW gets "a=b".
    const Case cases[] = {
        {"echo out; echo err >&2; exit 3", {}, 3, "out\n", "err\n"},
        {"kill -TERM $$", {}, 128 + SIGTERM, "", ""},
        {"echo \"$VELT_SUPPORT_TEST_KEPT-${VELT_SUPPORT_TEST_GONE-unset}-$VELT_SUPPORT_TEST_NEW\"",
         {"VELT_SUPPORT_TEST_GONE=", "VELT_SUPPORT_TEST_NEW=a=b"},
         0,
         "kept-unset-a=b\n",
         ""},
        {"read line; echo \"[$line]\"", {}, 0, "[]\n", ""},  // standard input is empty
    };
    for (const auto& c : cases) {
        // Labels every failure with the script that caused it.
        SCOPED_TRACE(c.script);
        const auto result = Shell(c.script, c.environment);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(RunProgram, DrainsBothStreamsSoThatAChattyProgramEnds) {
    // More than a pipe holds on each stream, error first.
    const auto result = Shell("head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero; exit 7");
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(result.out.size(), 300000u);
    EXPECT_EQ(result.err.size(), 300000u);
}

TEST(ChildProcess, AnswersLineByLine) {
    // The shell echoes each input line back inside angle brackets.
    ChildProcess child("/bin/sh", {"-c", "echo ready; while read l; do echo \"<$l>\"; done"});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.WaitForLine("ready"), "ready");
    EXPECT_EQ(child.Command("a"), "<a>");
    EXPECT_EQ(child.Command("b"), "<b>");
    // Closing standard input ends the read loop, so the shell exits with 0.
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);
    // Output holds every line read so far, including the ones already returned by Command.
    EXPECT_EQ(child.Output(), "ready\n<a>\n<b>\n");
    EXPECT_EQ(child.Command("late"), "(not sent)");
}

TEST(CallLog, ReadsOnAfterTheFileIsReplacedOrCut) {
    TempDir dir("velt-calls");
    CallLog log(dir.path() / "calls.log", CallLog::Stamp::kThreadSuffix);
    EXPECT_TRUE(log.Calls().empty());
    // The trailing "Partial" has no newline, so it is not yet a call. The " tid=..." suffixes are
    // stripped under kThreadSuffix.
    WriteFile(dir.path() / "calls.log", "Initialize 0 0 tid=1\nProcessInput 1 2 1 tid=2\nPartial");
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"Initialize 0 0", "ProcessInput 1 2 1"}));
    EXPECT_EQ(log.TakeNext("ProcessInput", 0), "ProcessInput 1 2 1");
    // Initialize came before the ProcessInput that was taken, so taking a call also passes over
    // the calls ahead of it.
    EXPECT_EQ(log.TakeNext("Initialize", 0), std::nullopt) << "taken calls are not met again";
    // The shorter rewrite must make the log start over from the new content instead of reading on
    // from the old offset.
    WriteFile(dir.path() / "calls.log", "Uninitialize 0 tid=3\n");
    EXPECT_EQ(log.Calls(), std::vector<std::string>{"Uninitialize 0"});
    EXPECT_EQ(log.Count("Uninitialize 0"), 1);

    CallLog clocked(dir.path() / "sdk.log", CallLog::Stamp::kClockPrefix);
    // Under kClockPrefix the leading number is stripped.
    WriteFile(dir.path() / "sdk.log", "123 SendLVLDCommand 140 0\n");
    EXPECT_TRUE(clocked.WaitFor("SendLVLDCommand 140 0", 1, 0));
}

TEST(ParseVboardState, TakesOnlyWholeStates) {
    const std::string whole =
        "{\"ports\":[1,2,3,4],\"matrix_on\":true,\"matrix_rows\":[[1,0,0,0],[0,0,0,0],"
        "[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,9]],\"i2c_on\":false,"
        "\"chip_channels\":[5,0,0,0,0,0,0,0],\"key_mode\":2,\"keys_down\":[3,64]}";
    const auto state = ParseVboardState(whole);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->ports, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(state->matrix_on);
    EXPECT_EQ(state->matrix_rows.front(), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(state->matrix_rows.back(), (std::vector<int>{0, 0, 0, 9}));
    EXPECT_FALSE(state->i2c_on);
    EXPECT_EQ(state->chip_channels.front(), 5);
    EXPECT_EQ(state->key_mode, 2);
    EXPECT_EQ(state->keys_down, (std::vector<int>{3, 64}));

    // The three rejected inputs are an error line, a state cut off before key_mode, and a matrix
    // whose last row is one number short (31 numbers instead of 32).
    for (const std::string& broken :
         {std::string("error: no board 0000AB01"), whole.substr(0, whole.find(",\"key_mode\"")),
          std::string(whole).replace(whole.find("[0,0,0,9]"), 9, "[0,0,9]")}) {
        EXPECT_EQ(ParseVboardState(broken), std::nullopt) << broken;
    }
}

}  // namespace
}  // namespace velt::test
