/*
 * Shows message boxes through a replaceable provider: ShowMessageBox builds a request and hands it
 * to the installed provider, or to a default one that prints the box to stderr and answers with
 * the request's default button. A scripted provider records requests and beeps and answers from a
 * queue, falling back to the default answer once the queue runs dry. The provider slot and the
 * default provider are heap objects never deleted, so they outlive static destruction.
 */
#include "platform/message_box.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace velt::platform {
namespace {

// One block, written with one call, so that boxes shown by several threads
// never interleave line by line.
std::string FormatBox(const MessageBoxRequest& request, std::int32_t answer) {
    std::string block = "[message box] " + request.caption + " (" +
                        std::string(MessageBoxIconName(request.icon)) + ")\n";
    std::string_view text = request.text;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        if (!line.empty()) block += "  " + std::string(line);
        block += '\n';
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    block += "  buttons:";
    for (const std::int32_t button : MessageBoxAnswers(request.buttons)) {
        block += ' ';
        block += MessageBoxAnswerName(button);
    }
    block += "; answer: ";
    block += MessageBoxAnswerName(answer);
    block += " (default)\n";
    return block;
}

// Reached only through Slot(), whose object is never deleted.
struct ProviderSlot {
    // Guards installed.
    std::mutex provider_mutex;
    MessageBoxProvider* installed = nullptr;
};

ProviderSlot& Slot() {
    static auto* slot = new ProviderSlot;
    return *slot;
}

MessageBoxProvider& DefaultProvider() {
    static auto* provider = new DefaultMessageBoxProvider;
    return *provider;
}

}  // namespace

// Answers in button order; default_button indexes this list. A value outside the switch falls back
// to OK alone.
std::vector<std::int32_t> MessageBoxAnswers(MessageBoxButtons buttons) {
    switch (buttons) {
        case MessageBoxButtons::kOk:
            return {kIdOk};
        case MessageBoxButtons::kOkCancel:
            return {kIdOk, kIdCancel};
        case MessageBoxButtons::kYesNo:
            return {kIdYes, kIdNo};
        case MessageBoxButtons::kYesNoCancel:
            return {kIdYes, kIdNo, kIdCancel};
        case MessageBoxButtons::kRetryCancel:
            return {kIdRetry, kIdCancel};
        case MessageBoxButtons::kAbortRetryIgnore:
            return {kIdAbort, kIdRetry, kIdIgnore};
    }
    return {kIdOk};
}

// A negative or too large index picks the first button: kYesNoCancel with default_button 2 gives
// Cancel, with 5 gives Yes.
std::int32_t DefaultMessageBoxAnswer(const MessageBoxRequest& request) {
    const auto answers = MessageBoxAnswers(request.buttons);
    const int index = request.default_button;
    if (index < 0 || static_cast<std::size_t>(index) >= answers.size()) return answers.front();
    return answers[static_cast<std::size_t>(index)];
}

std::string_view MessageBoxAnswerName(std::int32_t answer) {
    switch (answer) {
        case kIdOk:
            return "OK";
        case kIdCancel:
            return "Cancel";
        case kIdAbort:
            return "Abort";
        case kIdRetry:
            return "Retry";
        case kIdIgnore:
            return "Ignore";
        case kIdYes:
            return "Yes";
        case kIdNo:
            return "No";
        default:
            return "?";
    }
}

std::string_view MessageBoxIconName(MessageBoxIcon icon) {
    switch (icon) {
        case MessageBoxIcon::kNone:
            return "no icon";
        case MessageBoxIcon::kInformation:
            return "information";
        case MessageBoxIcon::kWarning:
            return "warning";
        case MessageBoxIcon::kError:
            return "error";
        case MessageBoxIcon::kQuestion:
            return "question";
    }
    return "no icon";
}

// Never waits for input: the answer is chosen first and printed as part of the box.
std::int32_t DefaultMessageBoxProvider::Show(const MessageBoxRequest& request) {
    const std::int32_t answer = DefaultMessageBoxAnswer(request);
    const std::string block = FormatBox(request, answer);
    std::fwrite(block.data(), 1, block.size(), stderr);
    std::fflush(stderr);
    return answer;
}

// The bell goes only to a terminal; a piped or redirected stderr gets nothing, and the icon is not
// used.
void MessageBoxProvider::Beep(MessageBoxIcon /*icon*/) {
    if (isatty(STDERR_FILENO) != 1) return;
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

ScriptedMessageBoxProvider::ScriptedMessageBoxProvider(std::initializer_list<std::int32_t> answers)
    : answers_(answers) {}

void ScriptedMessageBoxProvider::QueueAnswer(std::int32_t answer) {
    std::lock_guard lock(script_mutex_);
    answers_.push_back(answer);
}

// Every request is recorded, also when no scripted answer is left.
std::int32_t ScriptedMessageBoxProvider::Show(const MessageBoxRequest& request) {
    std::lock_guard lock(script_mutex_);
    records_.push_back(request);
    if (answers_.empty()) return DefaultMessageBoxAnswer(request);
    const std::int32_t answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void ScriptedMessageBoxProvider::Beep(MessageBoxIcon icon) {
    std::lock_guard lock(script_mutex_);
    beeps_.push_back(icon);
}

// Returns a copy taken under the lock, so it can be read while other threads still show boxes.
std::vector<MessageBoxRequest> ScriptedMessageBoxProvider::records() const {
    std::lock_guard lock(script_mutex_);
    return records_;
}

std::vector<MessageBoxIcon> ScriptedMessageBoxProvider::beeps() const {
    std::lock_guard lock(script_mutex_);
    return beeps_;
}

// Returns the provider installed before; null brings back the default. Only a pointer is kept, so
// the caller owns the provider, and since ShowMessageBox calls it after releasing the lock, it
// must outlive any call that may have read it.
MessageBoxProvider* SetMessageBoxProvider(MessageBoxProvider* provider) {
    auto& slot = Slot();
    std::lock_guard lock(slot.provider_mutex);
    return std::exchange(slot.installed, provider);
}

namespace {

MessageBoxProvider& InstalledProvider() {
    auto& slot = Slot();
    std::lock_guard lock(slot.provider_mutex);
    // The reference is used after the lock is released, as in ShowMessageBox.
    return slot.installed ? *slot.installed : DefaultProvider();
}

}  // namespace

void MessageBeep(MessageBoxIcon icon) {
    InstalledProvider().Beep(icon);
}

std::int32_t ShowMessageBox(std::string text, std::string caption, MessageBoxIcon icon,
                            MessageBoxButtons buttons, int default_button) {
    // Only reading the slot is locked; Show runs unlocked, so a provider may itself install
    // providers or show nested boxes without deadlock, and one swapped out meanwhile may still get
    // this call.
    MessageBoxProvider* provider = nullptr;
    {
        auto& slot = Slot();
        std::lock_guard lock(slot.provider_mutex);
        provider = slot.installed;
    }
    if (!provider) provider = &DefaultProvider();
    const MessageBoxRequest request{std::move(text), std::move(caption), icon, buttons,
                                    default_button};
    return provider->Show(request);
}

}  // namespace velt::platform
