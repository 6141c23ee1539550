#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/log_writer.h"
#include "core/external_module.h"
#include "core/main_window_view.h"
#include "core/module_call_gate.h"
#include "core/settings_file.h"
#include "platform/named_objects.h"

namespace velt::platform {
class Dispatcher;
}
namespace velt::boardio {
class CpinFUSIONController;
}

// One opened board.
struct BoardEntry {
    velt::boardio::CpinFUSIONController* controller = nullptr;  // owned by the collection
    std::string board_type;
};

// The controller's main dialog: the hub that owns the settings, the log, the
// boards and the loaded module. Free of any user-interface toolkit; a front
// end supplies the view and the window thread's dispatcher.
class CVELTCDUDlg {
public:
    CVELTCDUDlg(CMainWindowView* view = nullptr, velt::platform::Dispatcher* dispatcher = nullptr);
    virtual ~CVELTCDUDlg();
    CVELTCDUDlg(const CVELTCDUDlg&) = delete;
    CVELTCDUDlg& operator=(const CVELTCDUDlg&) = delete;

    // Settings and logging.
    void SetupFilePaths();
    void ApplyLoggingSetting();
    void LogVersion();

    // Module host (window thread).
    void LoadExternalModule();
    void UnloadExternalModule();
    // Runs the configuration dialog; after a save, applies the logging
    // setting and loads the module again. 1 when saved, 0 when cancelled.
    int32_t ShowConfiguration();

    // Switch pipeline (board threads).
    void ProcessInput(const std::string& key, int32_t number, int32_t direction);
    void ProcessBrightnessChange(const std::string& key, int32_t level);

    const velt::settings::SettingsFile& Settings() const { return m_settingsFile; }
    LogWriter& Log() { return m_log; }
    bool LoggingMutexHeld() const { return m_loggingMutex != nullptr; }
    bool IsModuleLoaded() const { return m_module != nullptr; }
    const std::map<std::string, int32_t>& Assignments() const { return m_assignments; }
    const std::string& ModuleNameText() const { return m_moduleNameText; }

    // The configuration dialog, while it is open, receives the switches.
    void AttachConfigDialog(SwitchSink* dialog);
    void DetachConfigDialog();

protected:
    void SetModuleNameText(const std::string& text);
    // Tries once; false when the loop must start again from the settings.
    enum class LoadStep { kDone, kRetry };
    LoadStep LoadOnce();
    LoadStep AskForAnotherModule(const char* question);
    int32_t CountUsages();
    void ReadAssignments(int32_t usage_count, bool* any_unassigned);
    void InitializeAssignedBoards();
    void DestroyModule();

    CMainWindowView* m_view;
    velt::platform::Dispatcher* m_dispatcher;
    velt::settings::SettingsFile m_settingsFile;
    std::unique_ptr<CExternalModule> m_module;
    std::map<std::string, BoardEntry> m_boards;       // by board key
    std::map<std::string, int32_t> m_assignments;     // board key -> usage
    SwitchSink* m_configDialog = nullptr;
    LogWriter m_log;
    std::unique_ptr<velt::platform::NamedMutex> m_loggingMutex;  // held while logging is on
    ModuleCallGate m_moduleGate;
    std::string m_moduleNameText = "Not configured";
};
