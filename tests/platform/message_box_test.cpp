/*
 * Checks the message-box layer. A default provider answers with the box's default button and
 * writes a description of the box to stderr. A scripted provider hands out queued answers and
 * records each box and beep. ShowMessageBox and MessageBeep reach whichever provider is installed
 * in one process-wide slot. ScopedProvider swaps that slot for one test and restores it on scope
 * exit, so an installed script must outlive every call made through it. Stderr is captured around
 * calls so the default provider's output can be compared whole or searched for pieces.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velt::platform {
namespace {

::testing::AssertionResult Contains(const std::string& written, const std::string& part) {
    // It returns an AssertionResult rather than a bool, so a failure prints both the missing piece
    // and the whole captured text.
    if (written.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" not in:\n" << written;
}

// Installs a provider for one test and puts the previous one back.
class ScopedProvider {
public:
    // It keeps whatever SetMessageBoxProvider reports as the previous provider, null included, and
    // the destructor puts exactly that back.
    explicit ScopedProvider(MessageBoxProvider* provider)
        : previous_(SetMessageBoxProvider(provider)) {}
    ~ScopedProvider() { SetMessageBoxProvider(previous_); }

private:
    MessageBoxProvider* previous_;
};

TEST(DefaultMessageBoxProviderTest, AnswersTheDefaultButtonOfEachButtonSet) {
    struct Case {
        MessageBoxButtons buttons;
        int default_button;
        std::int32_t expected;
    };
    // Each row pairs a button set and a zero-based default index with the id that must come back.
    // For example, kYesNoCancel with index 2 picks the third button, Cancel.
    const Case cases[] = {
        {MessageBoxButtons::kOk, 0, kIdOk},
        {MessageBoxButtons::kOkCancel, 0, kIdOk},
        {MessageBoxButtons::kOkCancel, 1, kIdCancel},
        {MessageBoxButtons::kYesNo, 0, kIdYes},
        {MessageBoxButtons::kYesNo, 1, kIdNo},
        {MessageBoxButtons::kYesNoCancel, 1, kIdNo},
        {MessageBoxButtons::kYesNoCancel, 2, kIdCancel},
        {MessageBoxButtons::kRetryCancel, 0, kIdRetry},
        {MessageBoxButtons::kRetryCancel, 1, kIdCancel},
        {MessageBoxButtons::kAbortRetryIgnore, 0, kIdAbort},
        {MessageBoxButtons::kAbortRetryIgnore, 1, kIdRetry},
        {MessageBoxButtons::kAbortRetryIgnore, 2, kIdIgnore},
        // A default beyond the buttons falls back to the first.
        {MessageBoxButtons::kOk, 1, kIdOk},
        {MessageBoxButtons::kYesNo, 2, kIdYes},
        {MessageBoxButtons::kRetryCancel, -1, kIdRetry},
    };
    DefaultMessageBoxProvider provider;
    for (const Case& c : cases) {
        // The trace tags any failure in this iteration with the enum's integer value and the
        // default index, because every row shares the same EXPECTs.
        SCOPED_TRACE("buttons " + std::to_string(static_cast<int>(c.buttons)) + ", default " +
                     std::to_string(c.default_button));
        // Stderr is captured per case, so each check sees only the text of that one box.
        testing::internal::CaptureStderr();
        const std::int32_t answer =
            provider.Show({"text", "caption", MessageBoxIcon::kNone, c.buttons, c.default_button});
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.expected);
        // The answer is also looked for in the text, under the name MessageBoxAnswerName gives the
        // expected id, so the printed answer and the returned answer must agree.
        EXPECT_TRUE(Contains(written, "answer: " + std::string(MessageBoxAnswerName(c.expected))));
    }
}

TEST(DefaultMessageBoxProviderTest, WritesCaptionIconTextButtonsAndAnswerToStderr) {
    testing::internal::CaptureStderr();
    // Default index 1 of Yes/No/Cancel is No, so the default provider answers kIdNo.
    const std::int32_t answer =
        ShowMessageBox("Unable to load the module.\n\nPlease check the folder.\n", "Level-D Module",
                       MessageBoxIcon::kError, MessageBoxButtons::kYesNoCancel, 1);
    const std::string written = testing::internal::GetCapturedStderr();

    EXPECT_EQ(answer, kIdNo);
    // The exact layout is pinned: the caption, then the icon in parentheses, then each text line
    // indented two spaces with the blank line kept. The trailing newline of the text adds no empty
    // line before the button names, and the answer is marked (default).
    EXPECT_EQ(written,
              "[message box] Level-D Module (error)\n"
              "  Unable to load the module.\n"
              "\n"
              "  Please check the folder.\n"
              "  buttons: Yes No Cancel; answer: No (default)\n");
}

TEST(DefaultMessageBoxProviderTest, NamesEveryIcon) {
    const std::pair<MessageBoxIcon, const char*> icons[] = {
        {MessageBoxIcon::kNone, "(no icon)"},      {MessageBoxIcon::kInformation, "(information)"},
        {MessageBoxIcon::kWarning, "(warning)"},   {MessageBoxIcon::kError, "(error)"},
        {MessageBoxIcon::kQuestion, "(question)"},
    };
    // Each icon is shown once by a fresh provider, and only its word in parentheses is checked, so
    // a wrong or missing name fails under that icon's trace.
    for (const auto& [icon, word] : icons) {
        SCOPED_TRACE(word);
        testing::internal::CaptureStderr();
        DefaultMessageBoxProvider().Show({"text", "caption", icon, MessageBoxButtons::kOk, 0});
        EXPECT_TRUE(Contains(testing::internal::GetCapturedStderr(), word));
    }
}

TEST(ScriptedMessageBoxProviderTest, AnswersInOrderThenTheDefaultAndRecordsEveryBox) {
    // The two constructor ids are queued first and QueueAnswer appends a third. The fourth box
    // finds the queue empty and gets its own default button, index 1 of Yes/No, which is No.
    ScriptedMessageBoxProvider script{kIdCancel, kIdRetry};
    script.QueueAnswer(kIdIgnore);
    ScopedProvider installed(&script);

    testing::internal::CaptureStderr();
    EXPECT_EQ(
        ShowMessageBox("one", "A", MessageBoxIcon::kInformation, MessageBoxButtons::kOkCancel),
        kIdCancel);
    EXPECT_EQ(ShowMessageBox("two", "B", MessageBoxIcon::kWarning, MessageBoxButtons::kRetryCancel),
              kIdRetry);
    EXPECT_EQ(
        ShowMessageBox("three", "C", MessageBoxIcon::kError, MessageBoxButtons::kAbortRetryIgnore),
        kIdIgnore);
    EXPECT_EQ(ShowMessageBox("four", "D", MessageBoxIcon::kQuestion, MessageBoxButtons::kYesNo, 1),
              kIdNo);
    // Empty stderr shows that none of the four boxes fell through to the default provider, which
    // writes to it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the default provider was used";

    const auto records = script.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].text, "one");
    EXPECT_EQ(records[0].caption, "A");
    EXPECT_EQ(records[0].icon, MessageBoxIcon::kInformation);
    EXPECT_EQ(records[0].buttons, MessageBoxButtons::kOkCancel);
    EXPECT_EQ(records[3].text, "four");
    EXPECT_EQ(records[3].caption, "D");
    EXPECT_EQ(records[3].icon, MessageBoxIcon::kQuestion);
    EXPECT_EQ(records[3].buttons, MessageBoxButtons::kYesNo);
    EXPECT_EQ(records[3].default_button, 1);
}

TEST(MessageBoxProviderTest, SetReturnsThePreviousProviderAndNullRestoresTheDefault) {
    ScriptedMessageBoxProvider first;
    ScriptedMessageBoxProvider second;
    // before is whatever was installed when the test began; it is put back at the end so later
    // tests see the same provider.
    MessageBoxProvider* const before = SetMessageBoxProvider(&first);
    EXPECT_EQ(SetMessageBoxProvider(&second), &first);
    ShowMessageBox("to second", "", MessageBoxIcon::kNone, MessageBoxButtons::kOk);
    // Installing null returns the provider it replaces and sends later boxes to the default
    // provider. For Yes/No with default 0, that provider answers Yes and echoes the text.
    EXPECT_EQ(SetMessageBoxProvider(nullptr), &second);

    testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBox("to default", "", MessageBoxIcon::kNone, MessageBoxButtons::kYesNo),
              kIdYes);
    EXPECT_TRUE(Contains(testing::internal::GetCapturedStderr(), "to default"));
    // Because null was installed, restoring before reports null as the previous provider.
    EXPECT_EQ(SetMessageBoxProvider(before), nullptr);

    EXPECT_TRUE(first.records().empty());
    ASSERT_EQ(second.records().size(), 1u);
    EXPECT_EQ(second.records()[0].text, "to second");
}

TEST(ScriptedMessageBoxProviderTest, BoxesFromManyThreadsAreAllAnsweredAndRecorded) {
    constexpr int kThreads = 4;
    constexpr int kBoxes = 50;
    ScriptedMessageBoxProvider script;
    // A queued No is given for half of the 200 boxes, and once the queue is drained the rest get
    // Yes, the default of Yes/No. The final counts therefore show each queued answer was used
    // exactly once under concurrent calls.
    for (int i = 0; i < kThreads * kBoxes / 2; ++i) script.QueueAnswer(kIdNo);
    ScopedProvider installed(&script);

    // Each thread appends only to its own inner vector, so the answers need no lock.
    std::vector<std::vector<std::int32_t>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&answers, t] {
            for (int i = 0; i < kBoxes; ++i) {
                answers[t].push_back(
                    ShowMessageBox("box " + std::to_string(t) + "/" + std::to_string(i), "threads",
                                   MessageBoxIcon::kQuestion, MessageBoxButtons::kYesNo));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    int no = 0;
    int yes = 0;
    for (const auto& per_thread : answers) {
        for (const std::int32_t answer : per_thread) (answer == kIdNo ? no : yes)++;
    }
    EXPECT_EQ(no, kThreads * kBoxes / 2) << "a scripted answer was lost or used twice";
    EXPECT_EQ(yes, kThreads * kBoxes / 2);
    // All 200 boxes must be recorded, none lost to appends made at the same time.
    EXPECT_EQ(script.records().size(), static_cast<std::size_t>(kThreads * kBoxes));
}

}  // namespace

// Beeps go through the same provider slot: the script keeps the icon of each beep in order and
// records no box for it.
TEST(MessageBeepTest, GoesToTheInstalledProviderWithItsIcon) {
    ScriptedMessageBoxProvider script;
    {
        ScopedProvider installed(&script);
        MessageBeep(MessageBoxIcon::kError);
        MessageBeep(MessageBoxIcon::kWarning);
    }
    MessageBeep(MessageBoxIcon::kError);  // the default provider: not recorded
    EXPECT_EQ(script.beeps(),
              (std::vector<MessageBoxIcon>{MessageBoxIcon::kError, MessageBoxIcon::kWarning}));
    EXPECT_TRUE(script.records().empty());
}

}  // namespace velt::platform
