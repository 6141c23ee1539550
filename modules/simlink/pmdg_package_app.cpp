/*
 * Implements the shared application of the aircraft modules. Initialize(0, 0) starts one
 * connection thread, and each per-device Initialize records the side (usage) that panel serves.
 * The thread repeats ConnectOnce until stopped: it opens SimConnect, SetUpConnection builds the
 * mapper and requests the data block, DispatchUntilBrokenOrStopped pumps messages into
 * InternalDispatchProc, and TearDown drops the mapper and closes the handle. Each client data
 * block goes to the derived ProcessPMDGData. Its ProcessAnnunciators compares the annunciator
 * bytes of each side with annunciators_ and sends LED requests for the changed sides' panels to
 * the controller window. Key presses go from ProcessInput to the mapper for the panel's side.
 */
#include "simlink/pmdg_package_app.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "common/module_interface.h"
#include "modsdk/pumping_wait.h"
#include "platform/message_windows.h"

namespace {

using velt::platform::Event;

constexpr int kDisplayOutput = 254;
constexpr int kBacklighting = 253;

// Keeps the first usage_count names, so with a count of 2, "Center" is dropped and usage n is
// names[n-1].
std::vector<std::string> UsageNames(int32_t usage_count) {
    std::vector<std::string> names = {"Left", "Right", "Center"};
    names.resize(static_cast<std::size_t>(usage_count));
    return names;
}

// A record of type T fits in `size` bytes.
template <typename T>
bool Fits(uint32_t size) {
    // Each message handler checks this before its reinterpret_cast, so a short message is never
    // read past its end.
    return size >= sizeof(T);
}

// Text of a fixed-size field that may lack its terminator.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    // strnlen stops at N, so a field filled to the end without a terminator gives N characters
    // rather than a read beyond the field.
    return std::string(field, strnlen(field, N));
}

// The connection thread's end, signalled however its body leaves.
class EndedSignal {
public:
    explicit EndedSignal(Event& ended) : ended_(ended) {}
    // Setting the event in the destructor signals thread_ended_ even when the thread body leaves
    // by an exception; StopConnection waits on this event.
    ~EndedSignal() { ended_.Set(); }
    EndedSignal(const EndedSignal&) = delete;
    EndedSignal& operator=(const EndedSignal&) = delete;

private:
    Event& ended_;
};

}  // namespace

// match_text_ is only searched for in the loaded aircraft's title, to choose a log line.
CPMDGPackageApp::CPMDGPackageApp(const std::string& log_file, const std::string& module_name,
                                 const std::string& match_text, int32_t usage_count)
    : CPackageApp(module_name, UsageNames(usage_count)),
      CPackageLogger("VELT-CDU", log_file),
      match_text_(match_text) {
    WriteLog(0, "CPMDGPackageApp::CPMDGPackageApp", "Creation of object (%s).\n",
             module_name.c_str());
}

CPMDGPackageApp::~CPMDGPackageApp() {
    EndConnection();
}

void CPMDGPackageApp::EndConnection() {
    // The derived destructor and this class's destructor both call this method; the ended_ flag
    // makes the second call return here.
    if (ended_) return;
    ended_ = true;
    WriteLog(0, "CPMDGPackageApp::~CPMDGPackageApp", "Delete of object.\n");
    // After Uninitialize(0), or when the thread never started, started_ is false and nothing is
    // stopped.
    if (!started_) return;
    WriteLog(0, "CPMDGPackageApp::~CPMDGPackageApp",
             "Module was not uninitalized, closing thread just in case\n");
    StopConnection();
}

void CPMDGPackageApp::SetPMDGOptionsINI(const std::string& relative_path) {
    // An empty path makes Initialize(0, 0) leave the options files alone.
    options_ini_ = relative_path;
    WriteLog(0, "CPMDGPackageApp::SetPMDGOptionsINI", "Setting options INI file %s",
             relative_path.c_str());
}

void CPMDGPackageApp::SetPMDGModuleInfo(const std::string& client_data_name, int32_t client_data_id,
                                        int32_t definition_id, int32_t data_size) {
    WriteLog(0, "CPMDGPackageApp::SetPMDGModuleInfo", "Setting PMDG Info");
    client_data_name_ = client_data_name;
    client_data_id_ = client_data_id;
    definition_id_ = definition_id;
    data_size_ = data_size;
}

// ---- entry points ----------------------------------------------------------

int32_t CPMDGPackageApp::Initialize(int32_t usage, int32_t device_id) {
    WriteLog(0, "CPMDGPackageApp::Initialize", "initialize - device type: %d, device id: %d", usage,
             device_id);
    // Only the whole-module call edits the options files and starts the thread; StartConnection
    // returns at once if the thread is already running, so a repeated call still returns
    // kResultOk.
    if (usage != velt::module::kWholeModule) return InitializeDevice(usage, device_id);
    if (!options_ini_.empty()) {
        WriteLog(0, "CPMDGPackageApp::Initialize",
                 "Checking (and changing) PMDG INI files for broadcast messages\n.");
        CreateINIEntry(4);
        CreateINIEntry(5);
    }
    StartConnection();
    return velt::module::kResultOk;
}

int32_t CPMDGPackageApp::InitializeDevice(int32_t usage, int32_t device_id) {
    // The valid range is 1 to usage_count(): with two sides, usage 3 is rejected and the side
    // table is left untouched.
    if (usage < 1 || usage > usage_count()) return velt::module::kResultInvalidDevice;
    // The remembered annunciators of the panel's side, taken together with
    // the table entry: a change after this point reaches the panel itself.
    std::vector<LedRequest> annunciators;
    bool any_lit = false;
    {
        std::lock_guard lock(device_table_mutex_);
        // A panel initialized a second time simply gets the new side.
        devices_[device_id] = usage;
        for (int led = 0; led < kAnnunciators; ++led) {
            const bool lit = annunciators_[led][static_cast<std::size_t>(usage - 1)] == 1;
            any_lit = any_lit || lit;
            annunciators.push_back({device_id, led + 1, lit ? 1 : 0});
        }
    }
    SendLEDRequest(device_id, kDisplayOutput, 1);
    SendLEDRequest(device_id, kBacklighting, 1);
    // A panel that comes while an annunciator of its side is lit would stay
    // dark until that annunciator next changes.
    if (any_lit) SendLEDRequests(annunciators, false);
    return velt::module::kResultOk;
}

int32_t CPMDGPackageApp::Uninitialize(int32_t device_id) {
    WriteLog(0, "CPMDGPackageApp::Uninitialize", "uninitialize - device id: %d", device_id);
    // Only the thread is stopped here; started_ becomes false, so the later EndConnection from the
    // destructor has nothing to stop.
    if (device_id == velt::module::kWholeModule) {
        WriteLog(0, "CPMDGPackageApp::Uninitialize", "Stopping Sim Connect thread\n");
        StopConnection();
        return velt::module::kResultOk;
    }
    {
        std::lock_guard lock(device_table_mutex_);
        // A device that was never initialized gets no LED requests.
        if (devices_.count(device_id) == 0) return velt::module::kResultInvalidDevice;
    }
    // The entry stays: the panel keeps its side.
    SendLEDRequest(device_id, kDisplayOutput, 0);
    SendLEDRequest(device_id, kBacklighting, 0);
    return velt::module::kResultOk;
}

void CPMDGPackageApp::ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction) {
    WriteLog(0, "CPMDGPackageApp::ProcessInput", "DeviceID: %d\tInput: %d\tDirection: %d",
             device_id, switch_number, direction);
    // An unknown device keeps usage 0 and falls through to the default case, so its key is
    // dropped.
    int32_t usage = 0;
    {
        std::lock_guard lock(device_table_mutex_);
        const auto it = devices_.find(device_id);
        if (it != devices_.end()) usage = it->second;
    }
    // TearDown clears mapper_ and simconnect_ under this lock, so a send that is in progress
    // finishes before either of them goes.
    std::lock_guard lock(mapper_mutex_);
    // mapper_ is null before the first connection and between connections; keys pressed then are
    // logged and dropped.
    if (!mapper_) {
        WriteLog(1, "CPMDGPackageApp::ProcessInput", "No current mapper loaded!");
        return;
    }
    switch (usage) {
        case 1:
            mapper_->SendSwitchToSimConnectL(switch_number, direction);
            break;
        case 2:
            mapper_->SendSwitchToSimConnectR(switch_number, direction);
            break;
        case 3:
            mapper_->SendSwitchToSimConnectC(switch_number, direction);
            break;
        default:
            break;
    }
}

// ---- connection thread -----------------------------------------------------

void CPMDGPackageApp::StartConnection() {
    if (started_) return;
    // Clears any signal left by a previous run, which would otherwise end StopConnection's wait
    // before the new thread finishes.
    thread_ended_.Reset();
    std::string error;
    if (!connection_thread_.Start([this](Event& stop) { ThreadSimConnect(stop); }, &error)) {
        WriteLog(3, "CPMDGPackageApp::Initialize", "Unable to start the Sim Connect thread: %s\n",
                 error.c_str());
        // started_ stays false, so a later Initialize(0, 0) tries to start the thread again.
        return;
    }
    started_ = true;
}

void CPMDGPackageApp::StopConnection() {
    if (!started_) return;
    connection_thread_.RequestStop();
    // Pumping: the thread may be inside an LED request to the window whose
    // thread is stopping us. It sends none once the stop is asked for.
    if (velt::modsdk::WaitPumpingSent({&thread_ended_}, kStopWaitMs) != 0) {
        WriteLog(1, "CPMDGPackageApp::Uninitialize",
                 "Sim Connect thread still running after %d ms; waiting for it\n", kStopWaitMs);
        velt::modsdk::WaitPumpingSent({&thread_ended_}, velt::platform::kInfinite);
    }
    connection_thread_.Join();
    // A later Initialize(0, 0) can start a new thread.
    started_ = false;
}

void CPMDGPackageApp::ThreadSimConnect(Event& stop) {
    EndedSignal ended(thread_ended_);
    // After each connection ends or fails, the thread waits kReconnectWaitMs on stop, and the loop
    // ends once that wait reports the stop.
    do {
        ConnectOnce(stop);
    } while (!stop.Wait(kReconnectWaitMs));
    WriteLog(0, "CPMDGPackageApp::ThreadSimConnect", "Closing Sim Connect thread\n");
}

void CPMDGPackageApp::ConnectOnce(Event& stop) {
    const std::string client_name = "VELT-CDU - " + module_name();
    SimConnectHandle opened = nullptr;
    const SimConnectResult result =
        SimConnect_Open(&opened, client_name.c_str(), nullptr, 0, nullptr, 0);
    // A failed open waits up to kOpenRetryWaitMs (2000 ms) on stop, and then ThreadSimConnect
    // waits 300 ms more, so attempts come about 2.3 s apart.
    if (result < 0 || opened == nullptr) {
        stop.Wait(kOpenRetryWaitMs);
        return;
    }
    {
        std::lock_guard lock(mapper_mutex_);
        // Written under the lock because the mapper reads this handle during sends that hold the
        // same lock.
        simconnect_ = opened;
    }
    WriteLog(0, "CPMDGPackageApp::ThreadSimConnect", "Connected to Sim Connect\n");
    SetUpConnection();
    DispatchUntilBrokenOrStopped(stop);
    TearDown(opened);
}

void CPMDGPackageApp::SetUpConnection() {
    SimConnect_MapClientDataNameToID(simconnect_, client_data_name_.c_str(),
                                     static_cast<uint32_t>(client_data_id_));
    SimConnect_AddToClientDataDefinition(simconnect_, static_cast<uint32_t>(definition_id_), 0,
                                         static_cast<uint32_t>(data_size_), 0.0f, 0);
    // The mapper gets the address of simconnect_, not its value, so it sees the handle become null
    // after a break. The mapper is built outside the lock and only swapped in under it.
    std::unique_ptr<CSimConnectWorkerPMDG> mapper = CreateMapper(&simconnect_);
    {
        std::lock_guard lock(mapper_mutex_);
        mapper_ = std::move(mapper);
    }
    // Blocks are sent when the data is set and only when it changed, so annunciators_ must keep
    // the last values seen for CheckCDU to compare with.
    SimConnect_RequestClientData(simconnect_, static_cast<uint32_t>(client_data_id_),
                                 kClientDataRequest, static_cast<uint32_t>(definition_id_),
                                 kSimConnectClientDataPeriodOnSet,
                                 kSimConnectClientDataRequestFlagChanged, 0, 0, 0);
    // AircraftLoaded is asked for now and again by OnEvent on each SimStart; OnSystemState acts
    // only on this request id.
    SimConnect_RequestSystemState(simconnect_, kAircraftLoadedRequest, "AircraftLoaded");
    SimConnect_SubscribeToSystemEvent(simconnect_, kSimStartEvent, "SimStart");
    SimConnect_SubscribeToSystemEvent(simconnect_, kSimStopEvent, "SimStop");
    SimConnect_RequestSystemState(simconnect_, kSimStateRequest, "Sim");
    WriteLog(0, "CPMDGPackageApp::ThreadSimConnect", "Monitoring SimConnect dispatch...\n");
}

void CPMDGPackageApp::DispatchUntilBrokenOrStopped(Event& stop) {
    do {
        // Each message queued for this connection is handed to DispatchProc on this thread, with
        // this object as its context.
        const SimConnectResult result = SimConnect_CallDispatch(simconnect_, &DispatchProc, this);
        if (result == kSimConnectBrokenConnection) {
            WriteLog(0, "CPMDGPackageApp::ThreadSimConnect",
                     "Connection to SimConnect was broken...Going to try to connect again\n");
            std::lock_guard lock(mapper_mutex_);
            // A null handle stops the mapper's sends from using the broken connection before
            // TearDown and the next ConnectOnce.
            simconnect_ = nullptr;
            return;
        }
        // The 1 ms sleep plus the wait of up to kDispatchWaitMs on stop puts about 300 ms between
        // dispatch passes, which bounds how late a data change reaches the panels.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (!stop.Wait(kDispatchWaitMs));
}

void CPMDGPackageApp::TearDown(SimConnectHandle opened) {
    // With the handle as it now is: null after a broken connection.
    SimConnect_ClearDataDefinition(simconnect_, static_cast<uint32_t>(definition_id_));
    SimConnect_UnsubscribeFromSystemEvent(simconnect_, kSimStopEvent);
    SimConnect_UnsubscribeFromSystemEvent(simconnect_, kSimStartEvent);
    {
        std::lock_guard lock(mapper_mutex_);
        // Resetting the mapper under the lock waits for any ProcessInput send still holding it.
        mapper_.reset();
        simconnect_ = nullptr;
    }
    WriteLog(0, "CPMDGPackageApp::ThreadSimConnect", "Disconnecting from SimConnect\n");
    // The connection this attempt opened, also after a break: a cleared
    // handle must not leave its socket open.
    SimConnect_Close(opened);
}

// ---- received messages -----------------------------------------------------

void CPMDGPackageApp::DispatchProc(const SimConnectRecv* data, uint32_t size, void* context) {
    // Messages with no context are dropped, since there is no application object to route them to.
    if (context == nullptr) return;
    static_cast<CPMDGPackageApp*>(context)->InternalDispatchProc(data, size);
}

void CPMDGPackageApp::InternalDispatchProc(const SimConnectRecv* data, uint32_t size) {
    // The header check covers the read of data->id; each handler then checks its own larger record
    // type.
    if (data == nullptr || !Fits<SimConnectRecv>(size)) return;
    switch (data->id) {
        case kSimConnectRecvIdException:
            OnException(data, size);
            break;
        case kSimConnectRecvIdOpen:
            OnOpen(data, size);
            break;
        case kSimConnectRecvIdEvent:
            OnEvent(data, size);
            break;
        case kSimConnectRecvIdSystemState:
            OnSystemState(data, size);
            break;
        case kSimConnectRecvIdClientData:
            OnClientData(data, size);
            break;
        default:
            break;
    }
}

void CPMDGPackageApp::OnException(const SimConnectRecv* data, uint32_t size) {
    static constexpr const char* kSource = "CPMDGPackageApp::InternalDispatchProc";
    WriteLog(2, kSource, "SIM Connect Exception received\n");
    // Only the general line is logged when the message is too short for the exception record.
    if (!Fits<SimConnectRecvException>(size)) return;
    const auto* exception = reinterpret_cast<const SimConnectRecvException*>(data);
    WriteLog(2, kSource, "EXCEPTION=%d  SendID=%d  uOffset=%d  cbData=%d\n",
             static_cast<int>(exception->exception), static_cast<int>(exception->send_id),
             static_cast<int>(exception->index), static_cast<int>(size));
}

void CPMDGPackageApp::OnOpen(const SimConnectRecv* data, uint32_t size) {
    static constexpr const char* kSource = "CPMDGPackageApp::InternalDispatchProc";
    if (!Fits<SimConnectRecvOpen>(size)) return;
    const auto* open = reinterpret_cast<const SimConnectRecvOpen*>(data);
    WriteLog(0, kSource, "Application Name: %s", FieldText(open->application_name).c_str());
    WriteLog(0, kSource, "SimConnect Version: %d.%d.%d.%d\n",
             static_cast<int>(open->simconnect_version_major),
             static_cast<int>(open->simconnect_version_minor),
             static_cast<int>(open->simconnect_build_major),
             static_cast<int>(open->simconnect_build_minor));
    WriteLog(0, kSource, "Simulator Version: %d.%d.%d.%d\n",
             static_cast<int>(open->application_version_major),
             static_cast<int>(open->application_version_minor),
             static_cast<int>(open->application_build_major),
             static_cast<int>(open->application_build_minor));
}

void CPMDGPackageApp::OnEvent(const SimConnectRecv* data, uint32_t size) {
    if (!Fits<SimConnectRecvEvent>(size)) return;
    const auto* event = reinterpret_cast<const SimConnectRecvEvent*>(data);
    // SimStop and any other event ids are ignored.
    if (event->event_id != kSimStartEvent) return;
    WriteLog(0, "CPMDGPackageApp::InternalDispatchProc", "SIM started...\n");
    SimConnect_RequestSystemState(simconnect_, kAircraftLoadedRequest, "AircraftLoaded");
}

void CPMDGPackageApp::OnSystemState(const SimConnectRecv* data, uint32_t size) {
    static constexpr const char* kSource = "CPMDGPackageApp::InternalDispatchProc";
    if (!Fits<SimConnectRecvSystemState>(size)) return;
    const auto* state = reinterpret_cast<const SimConnectRecvSystemState*>(data);
    // Answers to kSimStateRequest arrive here too and are ignored.
    if (state->request_id != kAircraftLoadedRequest) return;
    const std::string aircraft = FieldText(state->text);
    WriteLog(0, kSource, "Aircraft is >%s<", aircraft.c_str());
    // Only logged: keys and annunciators work whatever is loaded.
    if (aircraft.find(match_text_) != std::string::npos) {
        WriteLog(0, kSource, "%s Aircraft running...\n", aircraft.c_str());
    } else {
        WriteLog(0, kSource, "%s Aircraft not running..\n", aircraft.c_str());
    }
}

void CPMDGPackageApp::OnClientData(const SimConnectRecv* data, uint32_t size) {
    if (!Fits<SimConnectRecvClientData>(size)) return;
    const auto* block = reinterpret_cast<const SimConnectRecvClientData*>(data);
    if (block->request_id != kClientDataRequest) return;
    // The payload starts at the data member. Fits has already ensured size is at least sizeof the
    // record, so this subtraction cannot wrap. For example, with data_size_ 100 and 80 bytes
    // available, the block is dropped.
    const std::size_t data_offset = offsetof(SimConnectRecvClientData, data);
    const std::size_t available = size - data_offset;
    if (available < static_cast<std::size_t>(data_size_)) {
        WriteLog(1, "CPMDGPackageApp::InternalDispatchProc",
                 "PMDG data block of %zu bytes is shorter than %d; ignored\n", available,
                 data_size_);
        return;
    }
    ProcessPMDGData(reinterpret_cast<const uint8_t*>(data) + data_offset);
}

// ---- annunciators ----------------------------------------------------------

void CPMDGPackageApp::ProcessAnnunciators(const char* source, const uint8_t* data, int offset) {
    if (data == nullptr) {
        WriteLog(1, source, "PMDG data is invalid!\n");
        return;
    }
    // Annunciator led has one byte per side at offset + led * sides. For example, with 2 sides and
    // offset 40, LED index 2 reads bytes 44 and 45.
    const int sides = usage_count();
    for (int led = 0; led < kAnnunciators; ++led)
        UpdateAnnunciator(data + offset + led * sides, led);
}

void CPMDGPackageApp::UpdateAnnunciator(const uint8_t* values, int32_t led_index) {
    std::vector<LedRequest> requests;
    {
        std::lock_guard lock(device_table_mutex_);
        // The array is sized for three sides at most; sides beyond usage_count() stay unchanged.
        // Every side is checked even when it has no panel, so annunciators_ stays current for a
        // later InitializeDevice.
        std::array<bool, 3> changed{};
        for (int side = 0; side < usage_count(); ++side) {
            changed[static_cast<std::size_t>(side)] = CheckCDU(side, values, led_index);
        }
        for (const auto& [device_id, usage] : devices_) {
            if (usage < 1 || usage > usage_count()) continue;
            if (!changed[static_cast<std::size_t>(usage - 1)]) continue;
            // The controller numbers LEDs from 1. Only a byte of exactly 1 gives state 1; any
            // other byte, such as 2, gives 0.
            requests.push_back({device_id, led_index + 1, values[usage - 1] == 1 ? 1 : 0});
        }
    }
    // Outside the lock: the controller may be inside Initialize meanwhile.
    SendLEDRequests(requests, true);
}

bool CPMDGPackageApp::CheckCDU(int32_t side, const uint8_t* values, int32_t led_index) {
    uint8_t& remembered =
        annunciators_[static_cast<std::size_t>(led_index)][static_cast<std::size_t>(side)];
    // The raw byte is compared, so a change between two non-1 values also counts as a change.
    if (values[side] == remembered) return false;
    WriteLog(0, "CPMDGPackageApp::CheckCDU", "CDU %d led changed state to %d\n", led_index + 1,
             values[side]);
    remembered = values[side];
    return true;
}

void CPMDGPackageApp::SendLEDRequests(const std::vector<LedRequest>& requests,
                                      bool from_connection) {
    for (const LedRequest& request : requests) {
        // Once a stop is asked for, the stopper may be the window thread
        // itself: the request would only hold both up.
        if (from_connection && connection_thread_.StopRequested()) return;
        SendLEDRequest(request.device_id, request.led, request.state);
    }
}

void CPMDGPackageApp::SendLEDRequest(int32_t device_id, int32_t led, int32_t state) {
    namespace platform = velt::platform;
    // The window and the message id are looked up again for each request; if either cannot be
    // found, the request is dropped silently.
    const platform::WindowHandle window = platform::FindMessageWindow(
        velt::module::kControllerWindowClass, velt::module::kControllerWindowCaption);
    if (window == platform::kNoWindow) return;
    const platform::MessageId message =
        platform::RegisterWindowMessage(velt::module::kSetLedMessage);
    if (message == 0) return;
    // Packs the state into the high 16 bits and the LED into the low 16 bits: state 1 and LED 3
    // give 0x00010003. The device id goes in wParam.
    const uint32_t lparam =
        ((static_cast<uint32_t>(state) & 0xFFFFu) << 16) | (static_cast<uint32_t>(led) & 0xFFFFu);
    platform::SendMessage(window, message,
                          static_cast<platform::WParam>(static_cast<uint32_t>(device_id)),
                          static_cast<platform::LParam>(lparam));
}
