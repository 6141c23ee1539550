/*
 * Declares one final application class for each of the four aircraft modules. Each class derives
 * from CPMDGPackageApp and overrides two hooks. CreateMapper is called by the connection thread
 * each time a SimConnect connection opens. ProcessPMDGData receives every client data block that
 * is at least the configured size.
 */
#pragma once

#include <memory>

#include "simlink/pmdg_package_app.h"

// The application classes of the four PMDG modules: each passes its
// aircraft's constants, makes its mapper and reads its annunciators.
class CSimlinkFourjetApp final : public CPMDGPackageApp {
public:
    CSimlinkFourjetApp();
    // The base class requires each of these destructors to call EndConnection() first, so the
    // connection thread is stopped before this class's parts are destroyed.
    ~CSimlinkFourjetApp() override;

protected:
    std::unique_ptr<CSimConnectWorkerPMDG> CreateMapper(SimConnectHandle* handle_address) override;
    // Gets a pointer to the data block's payload only, not its length; the base has already
    // dropped any block shorter than data_size_.
    void ProcessPMDGData(const uint8_t* data) override;
};

class CSimlinkWidebodyApp final : public CPMDGPackageApp {
public:
    CSimlinkWidebodyApp();
    ~CSimlinkWidebodyApp() override;

protected:
    std::unique_ptr<CSimConnectWorkerPMDG> CreateMapper(SimConnectHandle* handle_address) override;
    void ProcessPMDGData(const uint8_t* data) override;
};

class CSimlinkNarrowbodyApp final : public CPMDGPackageApp {
public:
    CSimlinkNarrowbodyApp();
    ~CSimlinkNarrowbodyApp() override;

protected:
    std::unique_ptr<CSimConnectWorkerPMDG> CreateMapper(SimConnectHandle* handle_address) override;
    void ProcessPMDGData(const uint8_t* data) override;
};

class CSimlinkNarrowbodyPlusApp final : public CPMDGPackageApp {
public:
    CSimlinkNarrowbodyPlusApp();
    ~CSimlinkNarrowbodyPlusApp() override;

protected:
    std::unique_ptr<CSimConnectWorkerPMDG> CreateMapper(SimConnectHandle* handle_address) override;
    void ProcessPMDGData(const uint8_t* data) override;
};
