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

class CVELTCDUDlg;

// One opened board.
struct BoardEntry {
    velt::boardio::CpinFUSIONController* controller = nullptr;  // owned by the collection
    std::string board_type;
    int32_t reserved = 0;
    // The brightness thread uses the chip while the window thread may
    // replace it.
    std::mutex chip_lock;  // guards chip
    std::unique_ptr<velt::boardio::LightingChip> chip;
    std::thread brightness_thread;
    // Made before the thread starts, so a stop can never miss it.
    std::unique_ptr<velt::platform::Event> stop_event;
    std::unique_ptr<velt::platform::Event> thread_ended;
    CVELTCDUDlg* owner = nullptr;
    std::atomic<int32_t> backlight_mode{0};
    // The brightness thread's last good reading, -1 before the first: a chip
    // made in automatic mode starts at it rather than waiting for the knob.
    std::atomic<int32_t> last_level{-1};
};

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
    void RequestStop() { m_stopRequested.store(true); }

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
    static int SwitchEvent_NotifyProc(const char* serial, int number, int direction,
                                      void* context);
    static int DeviceChange_NotifyProc(uint32_t event, void* context);
    void ProcessInput(const std::string& key, int32_t number, int32_t direction);
    void ProcessBrightnessChange(const std::string& key, int32_t level);
    static void BrightnessThreadProc(BoardEntry* entry);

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

    const velt::settings::SettingsFile& Settings() const { return m_settingsFile; }
    LogWriter& Log() { return m_log; }
    bool LoggingMutexHeld() const { return m_loggingMutex != nullptr; }
    bool IsModuleLoaded() const { return m_module != nullptr; }
    const std::map<std::string, int32_t>& Assignments() const { return m_assignments; }
    const std::string& ModuleNameText() const { return m_moduleNameText; }
    std::size_t BoardCount() const { return m_boards.size(); }

    void SetView(CMainWindowView* view) { m_view = view; }

    // The configuration dialog, while it is open, receives the switches.
    void AttachConfigDialog(SwitchSink* dialog);
    void DetachConfigDialog();

    // Pauses of the backlight test cycle; tests replace them.
    std::function<void(int milliseconds)> m_sleep;

protected:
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
    void StopBrightnessThread(BoardEntry& entry);
    void OpenBoardsUnguarded();
    bool StartUpCancelled() const;
    int KeyMatrixSnapshot(const std::string& key,
                          const velt::boardio::KeyMatrixSnapshot* snapshot);
    int32_t ForDeviceOrAll(int32_t device, const char* source,
                           const std::function<int32_t(int32_t device)>& process);
    bool IsValidDevice(int32_t device) const;
    BoardEntry* EntryOfDevice(int32_t device);
    BoardEntry* BacklightEntry(int32_t device, const char* source);
    void RunBacklightTestCycle(velt::boardio::LightingChip& chip);
    void ReportBrightness(BoardEntry& entry, int32_t level);
    bool RefusedWhileOutputsOff(const char* source);

    CMainWindowView* m_view;
    velt::platform::Dispatcher* m_dispatcher;
    velt::settings::SettingsFile m_settingsFile;
    std::mutex m_snapshotsLock;  // guards m_snapshots
    std::map<std::string, SnapshotWords> m_snapshots;
    std::unique_ptr<velt::boardio::CpinFUSIONControllers> m_collection;
    std::unique_ptr<CExternalModule> m_module;
    std::map<std::string, BoardEntry> m_boards;       // by board key
    std::map<std::string, int32_t> m_assignments;     // board key -> usage
    SwitchSink* m_configDialog = nullptr;
    std::map<int32_t, std::map<int32_t, int32_t>> m_ledStates;  // device -> LED -> state
    LogWriter m_log;
    std::unique_ptr<velt::platform::NamedMutex> m_loggingMutex;  // held while logging is on
    velt::boardio::ControllerChangeDetector m_detector;
    ModuleCallGate m_moduleGate;
    std::string m_moduleNameText = "Not configured";
    std::vector<std::string> m_usageNames;  // of the loaded module, for status lines
    velt::platform::WindowHandle m_window = velt::platform::kNoWindow;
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
    int m_nestedCalls = 0;
    bool m_reopenPending = false;
    // A board-change message is queued and not yet handled: notices that
    // come meanwhile merge into it, so a burst of them costs one reopen.
    std::atomic<bool> m_boardChangeQueued{false};
    std::atomic<bool> m_stopRequested{false};
    // From the moment CloseBoards switches the outputs off until boards open
    // again, output requests are refused: a module's worker would light them
    // again while the module is being stopped.
    bool m_outputsOff = false;
    DestroyNotice m_destroyNotice{m_log};  // last: destroyed first
};
