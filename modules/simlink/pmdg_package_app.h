#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_writer.h"
#include "modsdk/package_app.h"
#include "platform/named_objects.h"
#include "platform/owned_thread.h"
#include "simconnect/simconnect.h"
#include "simlink/simconnect_worker_pmdg.h"

// The application class shared by the four PMDG modules: one connection
// thread that keeps a SimConnect connection open (retrying and reconnecting),
// maps the CDU keys through the aircraft's mapper, and turns the aircraft's
// data block into LED requests for the panels of each side.
//
// Each aircraft derives one final class that passes its constants, makes
// its mapper and reads its data block; its destructor calls EndConnection()
// first, so the thread never calls into a half-destroyed object.
class CPMDGPackageApp : public CPackageApp, public CPackageLogger {
public:
    // Usages 1 "Left", 2 "Right" and, when usage_count is 3, 3 "Center".
    CPMDGPackageApp(const std::string& log_file, const std::string& module_name,
                    const std::string& match_text, int32_t usage_count);
    ~CPMDGPackageApp() override;

    // (0, 0) checks the options files and starts the connection thread;
    // (usage, id) takes a panel into service for that side (again: the new
    // side) and switches its display and backlighting on.
    int32_t Initialize(int32_t usage, int32_t device_id) override;
    // 0 stops the connection thread; an id switches that panel's display
    // and backlighting off (6 when it was never taken into service).
    int32_t Uninitialize(int32_t device_id) override;
    void ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction) override;

    // The aircraft options file, relative to the simulator's PMDG folder.
    void SetPMDGOptionsINI(const std::string& relative_path);
    void SetPMDGModuleInfo(const std::string& client_data_name, int32_t client_data_id,
                           int32_t definition_id, int32_t data_size);
    // Switches the aircraft's data broadcast on in the options file of the
    // given Prepar3D major version, telling the user to restart it.
    void CreateINIEntry(int32_t major_version);

    // The callback of SimConnect_CallDispatch; context is the application.
    static void DispatchProc(const SimConnectRecv* data, uint32_t size, void* context);
    void InternalDispatchProc(const SimConnectRecv* data, uint32_t size);

    // Waits of the connection thread.
    static constexpr int kOpenRetryWaitMs = 2000;
    static constexpr int kReconnectWaitMs = 300;
    static constexpr int kDispatchWaitMs = 300;
    static constexpr int kStopWaitMs = 2500;

    // Request, definition and event ids the thread uses.
    static constexpr uint32_t kSimStateRequest = 1;
    static constexpr uint32_t kClientDataRequest = 2;
    static constexpr uint32_t kAircraftLoadedRequest = 3;
    static constexpr uint32_t kSimStartEvent = 1;
    static constexpr uint32_t kSimStopEvent = 2;

    static constexpr int kAnnunciators = 5;

protected:
    // The aircraft's mapper, made right after the connection opens.
    virtual std::unique_ptr<CSimConnectWorkerPMDG> CreateMapper(
        SimConnectHandle* handle_address) = 0;
    // One received data block, at least the aircraft's size long.
    virtual void ProcessPMDGData(const uint8_t* data) = 0;

    // ProcessPMDGData of an aircraft whose annunciator arrays start at
    // `offset`, one byte per side each.
    void ProcessAnnunciators(const char* source, const uint8_t* data, int offset);
    // One annunciator (LED index 0 to 4): the changed sides' panels get a request.
    void UpdateAnnunciator(const uint8_t* values, int32_t led_index);
    // True when side `side` of that annunciator differs from the last one
    // seen, which it then remembers. Called with device_table_mutex_ held.
    bool CheckCDU(int32_t side, const uint8_t* values, int32_t led_index);
    void SendLEDRequest(int32_t device_id, int32_t led, int32_t state);

    // Stops the connection thread as Uninitialize(0) would, once; the
    // aircraft's destructor calls it before its own parts go.
    void EndConnection();

private:
    struct LedRequest {
        int32_t device_id;
        int32_t led;
        int32_t state;
    };
    using AnnunciatorState = std::array<std::array<uint8_t, 3>, kAnnunciators>;

    int32_t InitializeDevice(int32_t usage, int32_t device_id);
    void StartConnection();
    void StopConnection();
    void ThreadSimConnect(velt::platform::Event& stop);
    void ConnectOnce(velt::platform::Event& stop);
    void SetUpConnection();
    void DispatchUntilBrokenOrStopped(velt::platform::Event& stop);
    void TearDown(SimConnectHandle opened);
    void OnOpen(const SimConnectRecv* data, uint32_t size);
    void OnException(const SimConnectRecv* data, uint32_t size);
    void OnEvent(const SimConnectRecv* data, uint32_t size);
    void OnSystemState(const SimConnectRecv* data, uint32_t size);
    void OnClientData(const SimConnectRecv* data, uint32_t size);
    void SendLEDRequests(const std::vector<LedRequest>& requests, bool from_connection);

    const std::string match_text_;
    std::string options_ini_;
    std::string client_data_name_;
    int32_t client_data_id_ = 0;
    int32_t definition_id_ = 0;
    int32_t data_size_ = 0;

    // Guards devices_ and annunciators_, so that a panel taken into service
    // and an annunciator change never miss each other.
    mutable std::mutex device_table_mutex_;
    std::map<int32_t, int32_t> devices_;  // device id -> usage
    AnnunciatorState annunciators_{};

    // Guards mapper_ and simconnect_ (its writes; the connection thread, its
    // only writer, reads it without the lock). A switch is sent under it, so
    // the mapper and the connection stay while a send uses them.
    std::mutex mapper_mutex_;
    std::unique_ptr<CSimConnectWorkerPMDG> mapper_;
    SimConnectHandle simconnect_ = nullptr;

    bool started_ = false;
    bool ended_ = false;  // EndConnection has run
    // Set by the connection thread as its last act.
    velt::platform::Event thread_ended_{velt::platform::EventReset::kManual};
    // Last: it goes (joining the thread) before everything the thread uses.
    velt::platform::OwnedThread connection_thread_;
};
