#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/module_interface.h"
#include "modsdk/package_app.h"

// The application object of modules that keep one worker per board in
// service. Worker needs a constructor the derived app calls in CreateWorker,
// a plain ProcessInput(device id, switch number, direction) and a destructor
// that stops its thread.
template <typename Worker>
class CPackageDeviceApp : public CPackageApp {
public:
    using CPackageApp::CPackageApp;

    // The exit hook: runs when the library is freed, and destroys every
    // worker still in service, each one waiting for its thread to end, so
    // no thread runs the library's code once it is unmapped.
    ~CPackageDeviceApp() override { DestroyAllWorkers(); }

    int32_t Initialize(int32_t usage, int32_t device_id) override {
        if (usage == velt::module::kWholeModule) return velt::module::kResultOk;
        if (usage < 1 || usage > usage_count()) return velt::module::kResultInvalidDevice;
        // A device already in service keeps its worker, whatever the usage.
        if (HasWorker(device_id)) return velt::module::kResultOk;
        std::unique_ptr<Worker> made = CreateWorker(usage, device_id);
        if (!made) return kWorkerNotMade;
        Worker& worker = *made;
        {
            std::lock_guard lock(device_table_mutex_);
            devices_[device_id] = std::move(made);
        }
        // Outside the lock: this may show a message box, and other boards'
        // input must not wait for it.
        return OnWorkerAdded(worker);
    }

    void ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction) override {
        Worker* worker = nullptr;
        {
            std::lock_guard lock(device_table_mutex_);
            const auto it = devices_.find(device_id);
            if (it != devices_.end()) worker = it->second.get();
        }
        // Not under the lock: the controller takes a board out of service
        // only after its key reporting has stopped, so the worker outlives
        // this call, and boards do not wait for each other.
        if (worker != nullptr) worker->ProcessInput(device_id, switch_number, direction);
    }

    int32_t Uninitialize(int32_t device_id) override {
        if (device_id == velt::module::kWholeModule) return velt::module::kResultOk;
        std::unique_ptr<Worker> worker;
        {
            std::lock_guard lock(device_table_mutex_);
            const auto it = devices_.find(device_id);
            if (it == devices_.end() || !it->second) return velt::module::kResultInvalidDevice;
            worker = std::move(it->second);
            devices_.erase(it);
        }
        // Destroyed outside the lock: stopping waits for the worker's thread,
        // which may need the window thread (and so other module calls) first.
        worker.reset();
        return velt::module::kResultOk;
    }

    bool HasWorker(int32_t device_id) const {
        std::lock_guard lock(device_table_mutex_);
        const auto it = devices_.find(device_id);
        return it != devices_.end() && it->second != nullptr;
    }

protected:
    // Initialize's result when CreateWorker made nothing.
    static constexpr int32_t kWorkerNotMade = -1;

    // The worker for a board taken into service.
    virtual std::unique_ptr<Worker> CreateWorker(int32_t usage, int32_t device_id) = 0;
    // Runs right after the new worker is stored; its result is Initialize's,
    // and the worker stays in service whatever it is.
    virtual int32_t OnWorkerAdded(Worker& /*worker*/) { return velt::module::kResultOk; }

    void DestroyAllWorkers() {
        std::map<int32_t, std::unique_ptr<Worker>> workers;
        {
            std::lock_guard lock(device_table_mutex_);
            workers.swap(devices_);
        }
        // One after the other, in device order.
        while (!workers.empty()) workers.erase(workers.begin());
    }

private:
    // Guards devices_ (the table, not the workers in it).
    mutable std::mutex device_table_mutex_;
    std::map<int32_t, std::unique_ptr<Worker>> devices_;
};
