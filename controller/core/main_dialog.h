#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boardio/controller_change_detector.h"
#include "boardio/key_matrix.h"
#include "boardio/lighting_chip.h"
#include "boardio/pinfusion_controllers.h"
#include "common/log_writer.h"
#include "core/board_entry.h"
#include "core/external_module.h"
#include "core/main_window_view.h"
#include "core/module_call_gate.h"
#include "core/settings_file.h"
#include "core/snapshot_decoder.h"
#include "platform/message_windows.h"
#include "platform/named_objects.h"

namespace velt::platform {
class Dispatcher;
}
namespace velt::boardio {
class CpinFUSIONController;
}

// Logs the dialog's destruction once the window's end has run and before the
// logging mutex and the tables go: the dialog's last member.
class DestroyNotice {
public:
    explicit DestroyNotice(LogWriter& log) : log_(log) {}
    ~DestroyNotice();
    DestroyNotice(const DestroyNotice&) = delete;
    DestroyNotice& operator=(const DestroyNotice&) = delete;

private:
    LogWriter& log_;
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

    // Lifecycle (window thread): start-up up to the open boards, and the
    // orderly end (outputs off, module out of service and freed, boards closed).
    bool OnInitDialog();
    void OnDestroy();
    void OpenBoards();
    void CloseBoards();
    void WaitLoadDelay();
    int32_t OnDeviceChanged();
    // From any thread: the program is to end. A start-up still in its load
    // delay ends it early and opens nothing.
    void RequestStop() { stop_requested_.store(true); }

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
    static int KeyMatrix_NotifyProc(const char* serial,
                                    const velt::boardio::KeyMatrixSnapshot* snapshot,
                                    void* context);
    static int SwitchEvent_NotifyProc(const char* serial, int number, int direction, void* context);
    static int DeviceChange_NotifyProc(uint32_t event, void* context);
    void ProcessInput(const std::string& key, int32_t number, int32_t direction);
    void ProcessBrightnessChange(const std::string& key, int32_t level);
    // A brightness thread's report: ProcessBrightnessChange, with nothing
    // thrown back into the thread.
    void ReportBrightness(BoardEntry& entry, int32_t level);

    // Output requests (window thread): message handlers and their steps.
    int32_t OnSetLED(velt::platform::WParam wparam, velt::platform::LParam lparam);
    int32_t OnSetBacklightMode(velt::platform::WParam wparam, velt::platform::LParam lparam);
    int32_t OnSetBacklightLevel(velt::platform::WParam wparam, velt::platform::LParam lparam);
    int32_t OnReportTest(velt::platform::WParam wparam, velt::platform::LParam lparam);
    int32_t ProcessSetLED(int32_t led, int32_t state, int32_t device);
    int32_t SetLED(int32_t led, int32_t state, int32_t device);
    int32_t SetLEDLegacy(int32_t led, int32_t state, int32_t device, BoardEntry& entry);
    int32_t SetLEDNew(int32_t led, int32_t state, int32_t device, BoardEntry& entry);
    int32_t EnableDimmableKeys(BoardEntry& entry, bool on);
    int32_t ProcessBacklightMode(int32_t device, int32_t mode);
    int32_t ProcessBacklightLevel(int32_t device, int32_t level);

    // The window that modules address ("#32770", "VELT-Pultrix").
    bool CreateMainWindow();
    void DestroyMainWindow();
    velt::platform::LResult WindowProc(velt::platform::MessageId message,
                                       velt::platform::WParam wparam,
                                       velt::platform::LParam lparam);

    const velt::settings::SettingsFile& Settings() const { return settings_file_; }
    LogWriter& Log() { return log_; }
    bool LoggingMutexHeld() const { return logging_mutex_ != nullptr; }
    bool IsModuleLoaded() const { return module_ != nullptr; }
    const std::map<std::string, int32_t>& Assignments() const { return assignments_; }
    const std::string& ModuleNameText() const { return module_name_text_; }
    std::size_t BoardCount() const { return boards_.size(); }

    void SetView(CMainWindowView* view) { view_ = view; }

    // The configuration dialog, while it is open, receives the switches.
    void AttachConfigDialog(SwitchSink* dialog);
    void DetachConfigDialog();
    // Tray command "&Configure...": a box when no board is open, else
    // ShowConfiguration.
    void OnConfigureCommand();
    // A dialog that shows while scanning is off (opened from the load at
    // start-up) switches it on for the time it is open: these return the
    // boards switched on, and switch them off again.
    std::vector<std::string> StartScanningForDialog();
    void StopScanningAfterDialog(const std::vector<std::string>& keys);
    // The keys of the board table, in key order.
    std::vector<std::string> BoardKeys() const;

    // Identify (window thread): lights (or darkens) a board's key backlight
    // and LEDs 1 to 5; the first call remembers what they showed, and
    // IdentifyRestore puts it back. False when the board is not open.
    bool IdentifyLights(const std::string& key, bool lit);
    void IdentifyRestore(const std::string& key);
    // The LED matrix LED of a "331A" board that LED 1 to 10 is; 0 for others.
    static int MatrixLedNumber(int32_t led);

    // Pauses of the backlight test cycle; tests replace them.
    std::function<void(int milliseconds)> test_cycle_pause;

protected:
    // Posted to the dialog's window when boards arrive or leave.
    static constexpr const char* kDeviceChangedMessage = "{74596F8F-5821-4fc2-89CD-2AD4F1863AA2}";

    void SetModuleNameText(const std::string& text);
    enum class LoadStep { kDone, kRetry };
    LoadStep LoadOnce();
    LoadStep AskForAnotherModule(const char* question);
    int32_t CountUsages();
    void ReadAssignments(int32_t usage_count, bool* any_unassigned);
    void InitializeAssignedBoards();
    void DestroyModule();
    // Makes a board table entry for one board of the collection.
    void AddBoardEntry(const std::string& key, velt::boardio::CpinFUSIONController* controller);
    // Switches one board's reporting on; tests make it fail for one board.
    virtual void StartReporting(const std::string& key, BoardEntry& entry);
    void ReportBoardFailure(const std::string& key, const char* outcome,
                            const std::exception& error);
    // Posts one board-change message unless one is queued already.
    void QueueBoardChange();
    void SwitchOutputsOff(BoardEntry& entry);
    void OpenBoardsUnguarded();
    bool StartUpCancelled() const;
    int KeyMatrixSnapshot(const std::string& key, const velt::boardio::KeyMatrixSnapshot* snapshot);
    int32_t ForDeviceOrAll(int32_t device, const char* source,
                           const std::function<int32_t(int32_t device)>& process);
    bool IsValidDevice(int32_t device) const;
    BoardEntry* EntryOfDevice(int32_t device);
    BoardEntry* BacklightEntry(int32_t device, const char* source);
    void RunBacklightTestCycle(velt::boardio::LightingChip& chip);
    bool RefusedWhileOutputsOff(const char* source);
    void IdentifyRestoreAll();

    CMainWindowView* view_;
    velt::platform::Dispatcher* dispatcher_;
    velt::settings::SettingsFile settings_file_;
    std::mutex snapshots_lock_;  // guards snapshots_
    std::map<std::string, SnapshotWords> snapshots_;
    std::unique_ptr<velt::boardio::CpinFUSIONControllers> collection_;
    std::unique_ptr<CExternalModule> module_;
    std::map<std::string, BoardEntry> boards_;    // by board key
    std::map<std::string, int32_t> assignments_;  // board key -> usage
    SwitchSink* config_dialog_ = nullptr;
    std::map<int32_t, std::map<int32_t, int32_t>> led_states_;  // device -> LED -> state
    LogWriter log_;
    std::unique_ptr<velt::platform::NamedMutex> logging_mutex_;  // held while logging is on
    velt::boardio::ControllerChangeDetector detector_;
    ModuleCallGate module_gate_;
    std::string module_name_text_ = "Not configured";
    std::vector<std::string> usage_names_;  // of the loaded module, for status lines
    velt::platform::WindowHandle window_ = velt::platform::kNoWindow;
    // What an identified board showed before its blink.
    struct IdentifySaved {
        int port1 = -1;      // "3302": the port that carries LEDs 1 to 5
        int key_level = -1;  // "331A": the key backlight's level, -1 unknown
        bool matrix_switched_on = false;
        std::unique_ptr<velt::boardio::LightingChip> chip;  // made for the blink
    };
    std::map<std::string, IdentifySaved> identify_;  // by board key
    // OpenBoards, LoadExternalModule and ShowConfiguration may run inside
    // each other and inside a modal dialog's loop.
    void EnterNestedCall();
    void LeaveNestedCall();
    class NestedCall {
    public:
        explicit NestedCall(CVELTCDUDlg& dialog) : dialog_(dialog) { dialog_.EnterNestedCall(); }
        ~NestedCall() { dialog_.LeaveNestedCall(); }
        NestedCall(const NestedCall&) = delete;
        NestedCall& operator=(const NestedCall&) = delete;

    private:
        CVELTCDUDlg& dialog_;
    };

    // Board changes that arrive while nested calls (a dialog opened from a
    // load) run wait until those have unwound.
    int nested_calls_ = 0;
    bool reopen_pending_ = false;
    // A board-change message is queued and not yet handled: notices that
    // come meanwhile merge into it, so a burst of them costs one reopen.
    std::atomic<bool> board_change_queued_{false};
    std::atomic<bool> stop_requested_{false};
    // From the moment CloseBoards switches the outputs off until boards open
    // again, output requests are refused: a module's worker would light them
    // again while the module is being stopped.
    bool outputs_off_ = false;
    DestroyNotice destroy_notice_{log_};  // last: destroyed first
};
