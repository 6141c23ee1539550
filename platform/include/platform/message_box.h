#pragma once

// Message boxes go through a process-wide provider that the front end
// installs: Qt dialogs in the desktop program, the default provider (answer
// the default button, tell stderr) when nothing else is installed, a
// scripted one in tests.

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velt::platform {

enum class MessageBoxIcon { kNone, kInformation, kWarning, kError, kQuestion };
enum class MessageBoxButtons {
    kOk,
    kOkCancel,
    kYesNo,
    kYesNoCancel,
    kRetryCancel,
    kAbortRetryIgnore
};

// Answers, with the values the callers compare against.
inline constexpr std::int32_t kIdOk = 1;
inline constexpr std::int32_t kIdCancel = 2;
inline constexpr std::int32_t kIdAbort = 3;
inline constexpr std::int32_t kIdRetry = 4;
inline constexpr std::int32_t kIdIgnore = 5;
inline constexpr std::int32_t kIdYes = 6;
inline constexpr std::int32_t kIdNo = 7;

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    MessageBoxIcon icon = MessageBoxIcon::kNone;
    MessageBoxButtons buttons = MessageBoxButtons::kOk;
    int default_button = 0;  // 0 = first; out of range counts as the first
};

// The answers of a button set, in the order the buttons are shown.
std::vector<std::int32_t> MessageBoxAnswers(MessageBoxButtons buttons);
// The answer of the request's default button.
std::int32_t DefaultMessageBoxAnswer(const MessageBoxRequest& request);
// "OK", "Cancel", ... for an answer; "?" for anything else.
std::string_view MessageBoxAnswerName(std::int32_t answer);
// "information", "warning", ...; "no icon" for kNone.
std::string_view MessageBoxIconName(MessageBoxIcon icon);

class MessageBoxProvider {
public:
    virtual ~MessageBoxProvider() = default;
    // Shows the box and returns the answer. May be called from any thread.
    virtual std::int32_t Show(const MessageBoxRequest& request) = 0;
    // Sounds the desktop's alert for `icon`. May be called from any thread.
    // The base rings the terminal's bell when stderr is a terminal.
    virtual void Beep(MessageBoxIcon icon);
};

// Answers the default button and writes the box to stderr as one block.
class DefaultMessageBoxProvider : public MessageBoxProvider {
public:
    std::int32_t Show(const MessageBoxRequest& request) override;
};

// For tests: answers given in advance, in order, then the default button;
// remembers every request.
class ScriptedMessageBoxProvider : public MessageBoxProvider {
public:
    ScriptedMessageBoxProvider() = default;
    explicit ScriptedMessageBoxProvider(std::initializer_list<std::int32_t> answers);

    void QueueAnswer(std::int32_t answer);
    std::int32_t Show(const MessageBoxRequest& request) override;
    void Beep(MessageBoxIcon icon) override;
    std::vector<MessageBoxRequest> records() const;
    std::vector<MessageBoxIcon> beeps() const;

private:
    // Guards answers_, records_ and beeps_.
    mutable std::mutex script_mutex_;
    std::deque<std::int32_t> answers_;
    std::vector<MessageBoxRequest> records_;
    std::vector<MessageBoxIcon> beeps_;
};

// Installs `provider` (null: the default provider) and returns the one
// installed before (null when that was the default). The caller keeps the
// provider alive until no ShowMessageBox can still be using it.
MessageBoxProvider* SetMessageBoxProvider(MessageBoxProvider* provider);

// Shows a box through the installed provider and returns its answer.
std::int32_t ShowMessageBox(std::string text, std::string caption, MessageBoxIcon icon,
                            MessageBoxButtons buttons, int default_button = 0);

// Sounds the alert for `icon` through the installed provider.
void MessageBeep(MessageBoxIcon icon);

}  // namespace velt::platform
