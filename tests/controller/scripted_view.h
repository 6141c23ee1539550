#pragma once

// The front end as a test drives it: each configuration dialog runs the next
// scripted action, which answers Save (true) or Cancel (false); without one
// the dialog is cancelled.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/main_dialog.h"
#include "core/main_window_view.h"

namespace velt::test {

class ScriptedView : public CMainWindowView {
public:
    void SetModuleNameText(const std::string& text) override { texts.push_back(text); }
    bool RunConfigurationDialog(CVELTCDUDlg& dialog) override {
        ++dialogs;
        if (actions.empty()) {
            return false;
        }
        auto action = actions.front();
        actions.pop_front();
        return action(dialog);
    }
    void CancelConfigurationDialog() override { ++cancels; }

    std::vector<std::string> texts;
    std::deque<std::function<bool(CVELTCDUDlg&)>> actions;
    int dialogs = 0;
    int cancels = 0;
};

}  // namespace velt::test
