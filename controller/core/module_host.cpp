/*
 * Hosts the external module on the window thread. It loads the library named in the settings,
 * checks that it is a CDU module and starts it, then reads its usage names and the boards'
 * assignments, initialises each assigned board, and only then lets board threads reach it through
 * the call gate. A failed step asks for another module and may open the configuration dialog,
 * whose save reloads the module from inside the load; LoadExternalModule repeats LoadOnce until a
 * step reports done. Unloading shuts the gate first, then uninitialises the boards and the module
 * before the library is freed.
 */
#include <string>
#include <vector>

#include "boardio/cpinfusion_controller.h"
#include "core/device_id.h"
#include "core/main_dialog.h"
#include "platform/message_box.h"

using velt::platform::MessageBoxButtons;
using velt::platform::MessageBoxIcon;
using namespace velt::settings;

namespace {

constexpr const char* kLoadSource = "CVELTCDUDlg::LoadExternalModule";
constexpr const char* kCaption = "VELT-CDU";
constexpr std::size_t kUsageNameBufferSize = 1024;

// Without a view the status line is dropped.
void Status(CMainWindowView* view, const std::string& line) {
    if (view != nullptr) {
        view->ShowStatus(line);
    }
}

// Names {"Captain", "FO"} give "1 Captain, 2 FO"; no names give "none".
std::string UsageList(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : ", ") + std::to_string(i + 1) + " " + names[i];
    }
    return list.empty() ? "none" : list;
}

// "usage N (NAME)" of an assigned usage, N at most names.size().
std::string UsageText(int32_t usage, const std::vector<std::string>& names) {
    // Usage 2 with names {"A", "B"} gives "usage 2 (B)"; any usage of 0 or below reads as kept out
    // of service.
    return "usage " + std::to_string(usage) +
           (usage > 0 ? " (" + names[static_cast<std::size_t>(usage - 1)] + ")"
                      : " (kept out of service)");
}

// Checked in order: no path set, then a missing export, then the loader's own text.
std::string LoadFailure(const CExternalModule& module) {
    if (module.Path().empty()) {
        return "no module is set: list the modules with 'velt-cdu --list-modules' and choose one "
               "with 'velt-cdu --set-module NAME'";
    }
    if (!module.MissingExport().empty()) {
        return "module " + module.Path() + " cannot be used: it does not export " +
               module.MissingExport();
    }
    return "module " + module.Path() + " cannot be loaded: " + module.LoadError();
}

}  // namespace

void CVELTCDUDlg::SetModuleNameText(const std::string& text) {
    // Kept here so that ModuleNameText answers even without a view.
    module_name_text_ = text;
    if (view_ != nullptr) {
        view_->SetModuleNameText(text);
    }
}

int32_t CVELTCDUDlg::ShowConfiguration() {
    // Marks the nesting, so board changes that arrive while the dialog runs wait until it has
    // unwound.
    NestedCall nested(*this);
    const bool saved = view_ != nullptr && view_->RunConfigurationDialog(*this);
    // Identify blinks started in the dialog are undone whether it was saved or cancelled.
    IdentifyRestoreAll();
    if (!saved) {
        return 0;
    }
    // Logging is applied before the reload, so the load logs under the new setting.
    ApplyLoggingSetting();
    LoadExternalModule();
    return 1;
}

void CVELTCDUDlg::OnConfigureCommand() {
    if (boards_.empty()) {
        velt::platform::ShowMessageBox(
            "No CDU's detect in the system to configure.\n\nPlease connect a CDU before "
            "attempting to change the configuration.",
            kCaption, MessageBoxIcon::kInformation, MessageBoxButtons::kOk);
        return;
    }
    ShowConfiguration();
}

// A dialog opened from the load at start-up comes before scanning starts:
// the user must still see which board a key belongs to.
std::vector<std::string> CVELTCDUDlg::StartScanningForDialog() {
    std::vector<std::string> started;
    for (auto& [key, entry] : boards_) {
        // Skips boards not open and boards already scanning, so only boards this call switched on
        // are returned and later switched off.
        if (entry.controller == nullptr || entry.controller->IsKeyMatrixEnabled()) {
            continue;
        }
        try {
            // "331A" boards report single switch events; the others report key matrix snapshots.
            if (entry.board_type == "331A") {
                entry.controller->EnableKeyMatrix(true, &CVELTCDUDlg::SwitchEvent_NotifyProc, this,
                                                  true);
            } else {
                entry.controller->EnableKeyMatrix(true, &CVELTCDUDlg::KeyMatrix_NotifyProc, this,
                                                  true);
            }
            // A key is recorded only after its board was switched on.
            started.push_back(key);
        } catch (const std::exception& error) {
            // One failing board does not stop the others.
            ReportBoardFailure(key, "not reporting", error);
        }
    }
    return started;
}

void CVELTCDUDlg::StopScanningAfterDialog(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        const auto found = boards_.find(key);
        if (found == boards_.end() || found->second.controller == nullptr) {
            continue;  // the boards were re-opened meanwhile
        }
        try {
            found->second.controller->EnableKeyMatrix(false);
        } catch (const std::exception& error) {
            ReportBoardFailure(key, "still reporting", error);
        }
    }
}

void CVELTCDUDlg::AttachConfigDialog(SwitchSink* dialog) {
    // The gate returns only once no board thread is still handing switches to the old dialog.
    config_dialog_ = dialog;
    module_gate_.SetDialog(dialog, dispatcher_);
}

void CVELTCDUDlg::DetachConfigDialog() {
    // Once this returns, no board call can reach the dialog, so the caller may destroy it.
    config_dialog_ = nullptr;
    module_gate_.SetDialog(nullptr, dispatcher_);
}

void CVELTCDUDlg::DestroyModule() {
    // No board thread may be inside the module when its library goes.
    module_gate_.SetModule(nullptr, dispatcher_);
    // Freed only after SetModule has returned, so no board thread is still inside the library.
    module_.reset();
}

void CVELTCDUDlg::LoadExternalModule() {
    NestedCall nested(*this);
    if (view_ != nullptr) {
        view_->BoardTableFilled();
    }
    // Each kRetry means a configuration was saved but left no module loaded, so the load is tried
    // again.
    while (LoadOnce() == LoadStep::kRetry) {
    }
}

CVELTCDUDlg::LoadStep CVELTCDUDlg::AskForAnotherModule(const char* question) {
    // Read before DestroyModule frees module_.
    const bool configured = !module_->Path().empty();
    DestroyModule();
    // With no module set, the question is skipped and the configuration dialog opens directly.
    if (configured) {
        const int32_t answer = velt::platform::ShowMessageBox(
            question, kCaption, MessageBoxIcon::kQuestion, MessageBoxButtons::kYesNo);
        if (answer != velt::platform::kIdYes) {
            return LoadStep::kDone;
        }
    }
    // A cancelled dialog ends the load with no module.
    if (ShowConfiguration() == 0) {
        return LoadStep::kDone;
    }
    // A save ran a nested LoadExternalModule; a module left in place by it ends this load,
    // otherwise the load is tried again.
    return module_ ? LoadStep::kDone : LoadStep::kRetry;
}

CVELTCDUDlg::LoadStep CVELTCDUDlg::LoadOnce() {
    // Read on each attempt, so a retry picks up the path the dialog saved.
    const std::string path =
        settings_file_.ReadText(kConfigurationSection, kModuleKeyRead, "", kMaxModulePath);
    // The module in place is shut down before the new one loads.
    if (module_) {
        UnloadExternalModule();
    }
    // Cleared so that assignments made for the old module do not carry over.
    assignments_.clear();
    module_ = std::make_unique<CExternalModule>(path);

    if (module_->Load() != CExternalModule::kLoaded) {
        log_.WriteLog(1, kLoadSource, "Error loading and initializing external module.\n");
        if (!path.empty()) {
            log_.WriteLog(1, kLoadSource, "%s\n", module_->LoadError().c_str());
        }
        Status(view_, LoadFailure(*module_));
        return AskForAnotherModule(
            "Unable to load selected module.  Would you like to choose another module?");
    }
    const int32_t usage = module_->GetModuleUsage();
    // Any usage other than the CDU kind is refused.
    if (usage != velt::module::kHardwareKindCdu) {
        Status(view_, "module " + path + " is not a CDU module: it reports usage " +
                          std::to_string(usage) + ", not 12");
        return AskForAnotherModule(
            "Invalid module usage.  Would you like to choose another module?");
    }
    // Initialize(0, 0) starts the module as a whole, before any board is given to it.
    if (const int32_t started = module_->Initialize(0, 0); started != 0) {
        Status(view_, "module " + path + " did not start: Initialize(0, 0) returned " +
                          std::to_string(started));
        return AskForAnotherModule(
            "Error initializing module.  Would you like to choose another module?");
    }

    const int32_t usage_count = CountUsages();
    Status(view_, "module: " + module_name_text_ + " (" + module_->FilePath() + ")");
    bool any_unassigned = false;
    ReadAssignments(usage_count, &any_unassigned);
    if (any_unassigned && ShowConfiguration() == 1) {
        // The nested load is not the one that goes into service.
        UnloadExternalModule();
        // module_ is null after the unload, so this always returns kRetry and the outer loop loads
        // again under the saved settings.
        return module_ ? LoadStep::kDone : LoadStep::kRetry;
    }
    if (module_) {
        InitializeAssignedBoards();
        // The gate opens only after the boards are initialised, so no switch reaches a module
        // before its boards are set up.
        module_gate_.SetModule(module_.get(), dispatcher_);
    }
    return module_ ? LoadStep::kDone : LoadStep::kRetry;
}

int32_t CVELTCDUDlg::CountUsages() {
    char name[velt::module::kNameBufferSize] = {};
    module_->GetModuleName(0, name);
    // The last byte is forced to NUL, so a name that fills the buffer is cut there rather than
    // read past.
    name[sizeof(name) - 1] = '\0';  // a module that overruns its text must not run us over
    SetModuleNameText(name);

    std::vector<char> text(kUsageNameBufferSize);
    int32_t count = 0;
    usage_names_.clear();
    // Usage numbers start at 1, and counting stops at the first nonzero return: answers of 0 for
    // usages 1 and 2 and nonzero for 3 give 2; the INT32_MAX test keeps count + 1 from
    // overflowing.
    while (count < INT32_MAX && module_->GetModuleName(count + 1, text.data()) == 0) {
        ++count;
        text.back() = '\0';
        usage_names_.emplace_back(text.data());
    }
    return count;
}

void CVELTCDUDlg::ReadAssignments(int32_t usage_count, bool* any_unassigned) {
    const std::vector<std::string>& names = usage_names_;
    for (const auto& [key, entry] : boards_) {
        if (entry.controller == nullptr) {
            continue;
        }
        // A board with no stored assignment reads as kNotAssigned.
        int32_t usage = settings_file_.ReadInteger(kAssignmentsSection, key, kNotAssigned);
        // A stored usage above the module's count, such as 5 with 3 usages, is treated as
        // unassigned.
        if (usage > usage_count) {
            usage = kNotAssigned;
        }
        const std::string board = "board " + key + " (" + entry.board_type + ")";
        if (usage == kNotAssigned) {
            *any_unassigned = true;
            Status(view_, board + " is not assigned: assign it with 'velt-cdu --assign " + key +
                              "=USAGE' (usages: " + UsageList(names) + ")");
        } else {
            // Only assigned boards enter assignments_, and only those are initialised and later
            // uninitialised.
            assignments_[key] = usage;
            Status(view_, board + ": " + UsageText(usage, names));
        }
    }
}

void CVELTCDUDlg::InitializeAssignedBoards() {
    for (const auto& [key, usage] : assignments_) {
        // A usage of 0 or below keeps the board out of service: the module never hears of it.
        if (usage <= 0) {
            continue;
        }
        const int32_t result = module_->Initialize(usage, DeviceIdFromKey(key));
        if (result != 0) {
            Status(view_, "board " + key + ": the module refused usage " + std::to_string(usage) +
                              " (Initialize returned " + std::to_string(result) + ")");
        }
        // An invalid-device result gets its own box; any other nonzero result gets the general
        // one.
        if (result == velt::module::kResultInvalidDevice) {
            velt::platform::ShowMessageBox(
                "Error initializing the device.\nPlease check the configuration to ensure it is "
                "correct for this module.",
                kCaption, MessageBoxIcon::kError, MessageBoxButtons::kOk);
        } else if (result != 0) {
            velt::platform::ShowMessageBox(
                "Error initializing a device.  Please check integration module for errors",
                kCaption, MessageBoxIcon::kError, MessageBoxButtons::kOk);
        }
    }
}

void CVELTCDUDlg::UnloadExternalModule() {
    if (!module_) {
        return;
    }
    // Board threads are shut out first, so Uninitialize never overlaps a switch.
    module_gate_.SetModule(nullptr, dispatcher_);
    // Uninitialize runs only when the library loaded, since a failed load may lack the entry
    // points.
    if (module_->IsLoaded()) {
        for (const auto& [key, usage] : assignments_) {
            if (usage > 0) {
                // Each board is uninitialised before the module as a whole, the reverse of the
                // order they were started in.
                module_->Uninitialize(DeviceIdFromKey(key));
            }
        }
        module_->Uninitialize(0);
    }
    module_.reset();
}
