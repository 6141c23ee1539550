/*
 * Defines four application classes, one per aircraft variant, each built on CPMDGPackageApp with
 * the same structure. Each constructor passes the base a log file name, two name strings and a
 * number, then sets the path of the options file and the data-area name, two numbers and a count.
 * CreateMapper returns that variant's own mapper, bound to the given handle address.
 * ProcessPMDGData hands the received data to ProcessAnnunciators together with a per-variant
 * number.
 */
#include "simlink/aircraft_apps.h"

#include "simlink/aircraft_mappers.h"

// Each destructor ends the connection first: the thread calls CreateMapper
// and ProcessPMDGData, which are gone once the aircraft's part is.

CSimlinkFourjetApp::CSimlinkFourjetApp()
    : CPMDGPackageApp("SimlinkFourjet.log", "PMDG 747 QOTS II", "PMDG 747", 3) {
    SetPMDGOptionsINI("PMDG 747 QOTS II/747QOTSII_Options.ini");
    // The data-area name and the three numbers differ per variant; CSimlinkWidebodyApp and
    // CSimlinkNarrowbodyApp pass the same two numbers under different names.
    SetPMDGModuleInfo("PMDG_747QOTSII_Data", 0x504D444B, 0x504D444C, 836);
}

CSimlinkFourjetApp::~CSimlinkFourjetApp() {
    EndConnection();
}

std::unique_ptr<CSimConnectWorkerPMDG> CSimlinkFourjetApp::CreateMapper(
    SimConnectHandle* handle_address) {
    // The mapper gets the address of the handle rather than its value, so it reads whatever is
    // stored there at the time of use.
    return std::make_unique<CSimlinkFourjet_Mapper>(handle_address);
}

void CSimlinkFourjetApp::ProcessPMDGData(const uint8_t* data) {
    // The third argument is the only per-variant difference in data handling: 503 here, 377 for
    // both CSimlinkWidebodyApp and CSimlinkNarrowbodyApp, and 385 for CSimlinkNarrowbodyPlusApp.
    ProcessAnnunciators("CSimlinkFourjetApp::ProcessPMDGData", data, 503);
}

CSimlinkWidebodyApp::CSimlinkWidebodyApp()
    : CPMDGPackageApp("SimlinkWidebody.log", "PMDG 777X", "PMDG 777", 3) {
    SetPMDGOptionsINI("PMDG 777X/777X_Options.ini");
    SetPMDGModuleInfo("SimlinkWidebody_Data", 0x4E477831, 0x4E477832, 700);
}

CSimlinkWidebodyApp::~CSimlinkWidebodyApp() {
    EndConnection();
}

std::unique_ptr<CSimConnectWorkerPMDG> CSimlinkWidebodyApp::CreateMapper(
    SimConnectHandle* handle_address) {
    return std::make_unique<CSimlinkWidebody_Mapper>(handle_address);
}

void CSimlinkWidebodyApp::ProcessPMDGData(const uint8_t* data) {
    ProcessAnnunciators("CSimlinkWidebodyApp::ProcessPMDGData", data, 377);
}

CSimlinkNarrowbodyApp::CSimlinkNarrowbodyApp()
    : CPMDGPackageApp("SimlinkNarrowbody.log", "PMDG 737 NGX", "PMDG 737", 2) {
    SetPMDGOptionsINI("PMDG 737 NGX/737NGX_Options.ini");
    SetPMDGModuleInfo("PMDG_NGX_Data", 0x4E477831, 0x4E477832, 776);
}

CSimlinkNarrowbodyApp::~CSimlinkNarrowbodyApp() {
    EndConnection();
}

std::unique_ptr<CSimConnectWorkerPMDG> CSimlinkNarrowbodyApp::CreateMapper(
    SimConnectHandle* handle_address) {
    return std::make_unique<CSimlinkNarrowbody_Mapper>(handle_address);
}

void CSimlinkNarrowbodyApp::ProcessPMDGData(const uint8_t* data) {
    ProcessAnnunciators("CSimlinkNarrowbodyApp::ProcessPMDGData", data, 377);
}

CSimlinkNarrowbodyPlusApp::CSimlinkNarrowbodyPlusApp()
    : CPMDGPackageApp("SimlinkNarrowbodyPlus.log", "PMDG 737 NGXu", "PMDG 737", 2) {
    SetPMDGOptionsINI("PMDG 737 NGXu/737NGXu_Options.ini");
    SetPMDGModuleInfo("PMDG_NG3_Data", 0x4E473331, 0x4E473332, 792);
}

CSimlinkNarrowbodyPlusApp::~CSimlinkNarrowbodyPlusApp() {
    EndConnection();
}

std::unique_ptr<CSimConnectWorkerPMDG> CSimlinkNarrowbodyPlusApp::CreateMapper(
    SimConnectHandle* handle_address) {
    return std::make_unique<CSimlinkNarrowbodyPlus_Mapper>(handle_address);
}

void CSimlinkNarrowbodyPlusApp::ProcessPMDGData(const uint8_t* data) {
    ProcessAnnunciators("CSimlinkNarrowbodyPlusApp::ProcessPMDGData", data, 385);
}
