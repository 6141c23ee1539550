#pragma once

// Message boxes as Qt dialogs. A box asked for on another thread is shown on
// the window thread through its dispatcher, so it works while that thread
// waits for the asker; the asker waits for the answer.

#include <atomic>
#include <functional>

#include "platform/dispatcher.h"
#include "platform/message_box.h"

class QMessageBox;
class QWidget;

namespace velt::ui {

class QtMessageBoxProvider final : public velt::platform::MessageBoxProvider {
public:
    explicit QtMessageBoxProvider(velt::platform::Dispatcher& window_thread);

    // Answers the default button when the window thread has ended.
    std::int32_t Show(const velt::platform::MessageBoxRequest& request) override;
    // The desktop's bell, rung on the window thread.
    void Beep(velt::platform::MessageBoxIcon icon) override;

    // From now on every box is answered with its default button unseen:
    // the program is ending and nobody is asked any more.
    void AnswerDefaults() { answer_defaults_ = true; }
    // The parent of the boxes (the main window, say); null: none.
    void SetParent(QWidget* parent) { parent_ = parent; }
    // Called with each box before it runs (tests answer it from here).
    void SetShownHook(std::function<void(QMessageBox&)> hook) { shown_hook_ = std::move(hook); }

private:
    std::int32_t ShowHere(const velt::platform::MessageBoxRequest& request);

    velt::platform::Dispatcher& window_thread_;
    QWidget* parent_ = nullptr;  // window thread only
    std::function<void(QMessageBox&)> shown_hook_;
    std::atomic<bool> answer_defaults_{false};
};

}  // namespace velt::ui
