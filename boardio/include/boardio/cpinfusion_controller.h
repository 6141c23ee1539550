#pragma once

// The board object: one per attached board, made by the collection
// (CpinFUSIONControllers constructed with CpinFUSIONController::Factory()).
// It speaks the board's report protocol on the transport: guarded report
// writes, a report read that sorts what arrives into per-class queues, the
// board's I2C bus and EEPROM, its four ports, the key matrix with its reader
// thread, the LED matrix, the board information block, and the named objects
// that keep other processes informed (board lock, I2C marker, published
// board information, refresh event).
//
// Results follow the board layer's error values: 0 done, 55 the device is not
// present (what the transport calls an invalid parameter), 183 someone else
// holds it, 212 already held here, 1460 timeout; small negative values for a
// function that is off or a bad argument.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "boardio/board_info.h"
#include "boardio/hid_transport.h"
#include "boardio/io_warrior.h"
#include "boardio/key_matrix.h"
#include "boardio/pinfusion_controllers.h"
#include "boardio/report_protocol.h"

namespace velt::platform {
class FileLock;
class NamedMutex;
class NamedSharedMemory;
}  // namespace velt::platform

namespace velt::boardio {

inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorDeviceNotPresent = 55;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorLocked = 212;

// Report classes of ReadWithQueue.
inline constexpr int kReportClassI2C = 1;        // 0x01..0x03
inline constexpr int kReportClassKeyMatrix = 4;  // 0x18..0x1C
inline constexpr int kReportClassPortState = 5;  // 0xFF
inline constexpr int kReportClassLedMatrix = 7;  // 0x14, 0x15
inline constexpr int kReportClassCount = 8;

// The class of a report id, 0 for ids that belong to none.
int ReportClassOf(std::uint8_t report_id);

// The waits of the board layer. Tests shorten them; the defaults are the
// board protocol's.
struct BoardTiming {
    // The key matrix reader's pause before its first request.
    std::chrono::milliseconds reader_start_pause{250};
    // Between two reads of a key report group.
    std::chrono::milliseconds reader_idle_pause{1};
    // The refresh watcher looks for its end this long, then for a refresh
    // request for refresh_wait.
    std::chrono::milliseconds watcher_end_wait{500};
    std::chrono::milliseconds watcher_refresh_wait{200};
    // Another process reading the EEPROM is looked at again this often.
    std::chrono::milliseconds global_lock_retry{200};
    std::chrono::milliseconds global_lock_settle{5};
    // A board that has not answered a request within this long is taken as
    // not answering (1460). Key reports are never waited for this way.
    std::chrono::milliseconds reply_timeout{1000};
};

// The transport's read timeout for the board's function pipe while the board
// object uses it.
inline constexpr std::uint32_t kBoardReadTimeoutMs = 50;

class KeyMatrixReader;

class CpinFUSIONController : public IOWarrior {
public:
    CpinFUSIONController();
    // Shutdown, then the board lock and the named objects are released.
    ~CpinFUSIONController() override;

    // For CpinFUSIONControllers: makes board controllers.
    static CpinFUSIONControllers::BoardFactory Factory();

    // Before the board is used.
    void SetTiming(const BoardTiming& timing);
    const BoardTiming& Timing() const { return timing_; }

    // --- Reports

    // Bytes written (WriteReports).
    int Write(std::uint32_t pipe, const void* report, std::uint32_t length);
    // One report of `report_class` (1..8) into `buffer` (may be null;
    // `length` bytes copied, at most 8): 8 when delivered; 0 when a key
    // matrix read (class 4) timed out, or the board did not answer within the
    // reply timeout (last error 1460) or has gone from the transport (55); -1
    // for a class outside 1..8. Reports of other classes that arrive meanwhile
    // are queued for their class; ids of no class are dropped.
    int ReadWithQueue(int report_class, std::uint32_t pipe, void* buffer, std::uint32_t length);

    // --- The board lock between processes

    // Taken on the board's own file (BoardLockPath), else the named lock
    // "%x-%s:Locked". 0 taken now; 183 another holder exists (nothing
    // taken); 212 this object holds it already; 5 the named object cannot be
    // made. Atomic between processes: of two racing callers exactly one gets 0.
    std::uint32_t Lock();
    bool IsLocked();

    // --- I2C

    // True while the I2C marker exists in any process. The marker is kept
    // on the board's own file too, so that a copy with another runtime
    // folder sees it (and does not switch the function off after its EEPROM
    // read).
    bool IsI2CEnabled();
    bool EnableI2C(bool on);
    // 0, -1 (I2C off; or for a reply, the transfer failed), or an error code.
    int I2CWrite(const FunctionReport& request);
    int I2CReadReply(FunctionReport& reply);
    int I2CTransfer(const FunctionReport& request, FunctionReport& reply);
    // Memory device 1..8, address 0..255: one read of 1 to 4 bytes (as many
    // as outputs are given). Outputs are 0..255, 0 when the read failed.
    bool ReadEEPROM(int device, int address, int* out0, int* out1 = nullptr, int* out2 = nullptr,
                    int* out3 = nullptr);

    // --- Ports

    // The outputs are written only when the board answered.
    void ReadPorts(int* port0, int* port1 = nullptr, int* port2 = nullptr, int* port3 = nullptr);
    // Port 0..3, pin 0..7. True when the pin already had that state or the
    // port report was written completely.
    bool SetPortBit(int port, int pin, bool drive_low);

    // --- Key matrix

    // Switching on: false when already on or both callbacks are null; with a
    // snapshot callback the switch callback is not used. `wide` asks for 128
    // switches, granted to product id 0x03EA. Switching off: false when not on.
    bool EnableKeyMatrix(bool on, SnapshotCallback snapshot, SwitchCallback on_switch,
                         void* user_data, bool wide);
    bool EnableKeyMatrix(bool on, SwitchCallback on_switch, void* user_data, bool wide);
    bool EnableKeyMatrix(bool on, SnapshotCallback snapshot, void* user_data, bool wide);
    // Only switches off; false when asked to switch on.
    bool EnableKeyMatrix(bool on);
    bool IsKeyMatrixEnabled() const { return key_matrix_enabled_.load(); }
    int KeyMatrixMode() const { return key_matrix_mode_.load(); }
    // Ends and joins the reader (from a callback: asks it to end only).
    void StopKeyMatrixReader();
    // Asks the running reader of the board with `serial` for a complete
    // report; any process may. False when no reader of that board listens.
    static bool RequestKeyMatrixRefresh(std::string_view serial);

    // --- LED matrix

    bool EnableLEDMatrix(bool on);
    bool IsLEDMatrixEnabled();
    // Row 0..7, four column bytes, -1 = unchanged. 0 done or nothing to
    // send; -1 not written (or a bad row); -3 the LED matrix is off.
    int WriteLEDMatrixRow(int row, int c0, int c1, int c2, int c3);
    // LED 1..256. 0 done; -1 a number outside 1..256 or a failed write; -3
    // the LED matrix is off.
    int SetMatrixLED(int number, bool on);

    // --- Board information

    // True when the object holds a valid block afterwards.
    bool ReadBoardInfo(bool force = false);
    bool GetBoardInfo(BoardInfo* info);
    // Copies the block into the board's shared memory; false when this
    // object already holds it.
    bool PublishBoardInfo();
    // Takes the block from the shared memory that another holder published.
    bool FetchBoardInfo();
    // The two type bytes of memory device 1..8.
    bool GetBoardType(int* t0, int* t1, int device = 1, bool force = false);
    // "%.02X%.02X" of GetBoardType, e.g. "331A".
    bool GetBoardTypeText(std::string* text, int device = 1, bool force = false);

    // Stops the reader, switches the LED matrix off while the transport still
    // knows the board, lets go of the I2C marker and the shared memory.
    void Shutdown() override;

    // --- Names of the board's named objects

    std::string LockName();                             // "%x-%s:Locked"
    std::string MakeObjectName(std::string_view tail);  // "%X-%s:%s"
    std::string I2CMarkerName();
    std::string BoardInfoName();
    std::string GlobalLockName();  // "GlobalLock:" and the serial number
    static std::string KeyMatrixStartEventName(std::string_view serial);
    static std::string WatcherEndEventName(std::string_view serial);
    static std::string RefreshEventName(std::string_view serial);

private:
    friend class KeyMatrixReader;

    using NamedMutexPtr = std::unique_ptr<platform::NamedMutex>;
    using SharedMemoryPtr = std::unique_ptr<platform::NamedSharedMemory>;

    std::string SerialText();
    // The last error with 87 reported as 55, stored back; never 0.
    std::uint32_t MappedError();
    // ReadWithQueue; for key reports with `pause_end`, the read begins with
    // a pause of the caller's that ends then: the pause is slept as part of
    // the read's wait, and a key report is not handed over before it is over.
    int ReadQueued(int report_class, std::uint32_t pipe, void* buffer, std::uint32_t length,
                   std::optional<std::chrono::steady_clock::time_point> pause_end);
    enum class PipeTurn { kRead, kTakenFromQueue, kTimedOut, kShutDown };
    PipeTurn WaitForPipe(int report_class, void* buffer, std::uint32_t length,
                         std::chrono::steady_clock::time_point deadline, std::uint64_t shutdowns);
    bool ShutDownSince(std::uint64_t shutdowns);
    bool ReleasePipe(const FunctionReport& report, std::uint32_t count, int report_class);
    void EmptyQueue(int report_class);
    void EnsureReadTimeout();
    bool ReadEEPROMStep(const FunctionReport& request, std::uint8_t reply_id,
                        FunctionReport& reply);

    bool StartKeyMatrixReader(SnapshotCallback snapshot, SwitchCallback on_switch, void* user_data);
    bool SwitchKeyMatrixOn(SnapshotCallback snapshot, SwitchCallback on_switch, void* user_data,
                           bool wide);
    bool SwitchKeyMatrixOff();
    bool WriteKeyMatrixMode(int mode);

    int WriteLEDMatrixRowLocked(int row, const int (&columns)[4]);

    bool ReadBoardInfoFromEEPROM(BoardInfo* info);
    NamedMutexPtr TakeGlobalLock();
    void CloseSharedMemory();

    BoardTiming timing_;

    // Serialises the exchanges with the board: an I2C request and its reply,
    // a port request and its reply, one key report group. Recursive so that
    // an EEPROM read holds it around its transfers.
    std::recursive_mutex exchange_lock_;

    // Requests with a reply (I2C, ports) hold exchange_lock_ from request to
    // reply, so one of them waits per board at a time and a reply belongs to
    // the one waiter of its class. The key matrix reader waits for key
    // reports beside it; whoever reads the pipe files what it reads here.
    std::mutex queues_lock_;  // guards queues_, pipe_reading_ and shutdowns_
    std::condition_variable report_sorted_;
    bool pipe_reading_ = false;  // one thread reads the function pipe at a time
    std::array<std::deque<FunctionReport>, kReportClassCount> queues_;
    // Counted up by Shutdown: a wait that began before it gives up. A wait
    // ends otherwise only with a report of its own class or its timeout.
    std::uint64_t shutdowns_ = 0;
    std::atomic<bool> read_timeout_set_{false};

    // The board's own file (BoardLockPath) carries the locks between
    // processes that must hold whatever their runtime folders.
    static constexpr int kBoardLockSlot = 0;
    static constexpr int kI2CMarkerSlot = 1;  // shared: held by each process that switched I2C on

    // guards board_claim_, claim_, i2c_marker_, i2c_board_marker_, board_info_memory_
    std::mutex named_handles_lock_;
    std::unique_ptr<platform::FileLock> board_claim_;  // the lock on the board's own file
    NamedMutexPtr claim_;  // the named lock, where the board's file cannot be locked
    NamedMutexPtr i2c_marker_;
    std::unique_ptr<platform::FileLock> i2c_board_marker_;
    SharedMemoryPtr board_info_memory_;

    std::mutex port_cache_lock_;  // guards port_cache_
    std::array<int, 4> port_cache_{-1, -1, -1, -1};

    std::mutex led_matrix_lock_;  // guards led_matrix_enabled_, led_matrix_rows_
    bool led_matrix_enabled_ = false;
    std::array<std::array<int, 4>, 8> led_matrix_rows_{};

    std::mutex reader_lock_;  // guards reader_
    std::unique_ptr<KeyMatrixReader> reader_;
    std::atomic<bool> key_matrix_enabled_{false};
    std::atomic<int> key_matrix_mode_{kKeyMatrixOff};

    std::recursive_mutex board_info_lock_;  // guards board_info_, board_type_cache_
    BoardInfo board_info_{};
    std::array<std::array<int, 2>, 8> board_type_cache_;
};

}  // namespace velt::boardio
