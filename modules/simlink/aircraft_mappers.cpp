/*
 * Builds the four switch mappers. Each one passes its handle address and the shared press and
 * release values to CSimConnectWorkerPMDG. It then adds its aircraft's rows from the tables, where
 * each row maps a CDU switch, per side, to a client event id and an event number. Two of the
 * mappers also log when they are destroyed.
 */
#include "simlink/aircraft_mappers.h"

using velt::simlink::FourjetRows;
using velt::simlink::NarrowbodyPlusRows;
using velt::simlink::NarrowbodyRows;
using velt::simlink::WidebodyRows;

// The base class is fully built here, so it is ready when the rows are added in the constructor
// body.
CSimlinkFourjet_Mapper::CSimlinkFourjet_Mapper(SimConnectHandle* handle_address)
    : CSimConnectWorkerPMDG(handle_address, kPressValue, kReleaseValue) {
    // The qualified call names exactly this class's version, which is what a virtual call made
    // from a constructor would also reach.
    CSimlinkFourjet_Mapper::AddSwitchMappings();
}

void CSimlinkFourjet_Mapper::AddSwitchMappings() {
    // Passes its own qualified name along with the 69 rows, in the order FourjetRows builds them.
    AddRows("CSimlinkFourjet_Mapper::AddSwitchMappings", FourjetRows());
}

CSimlinkWidebody_Mapper::CSimlinkWidebody_Mapper(SimConnectHandle* handle_address)
    : CSimConnectWorkerPMDG(handle_address, kPressValue, kReleaseValue) {
    CSimlinkWidebody_Mapper::AddSwitchMappings();
}

void CSimlinkWidebody_Mapper::AddSwitchMappings() {
    AddRows("CSimlinkWidebody_Mapper::AddSwitchMappings", WidebodyRows());
}

CSimlinkNarrowbody_Mapper::CSimlinkNarrowbody_Mapper(SimConnectHandle* handle_address)
    : CSimConnectWorkerPMDG(handle_address, kPressValue, kReleaseValue) {
    CSimlinkNarrowbody_Mapper::AddSwitchMappings();
}

CSimlinkNarrowbody_Mapper::~CSimlinkNarrowbody_Mapper() {
    // Level 0 is the level these files use for plain progress messages.
    WriteLog(0, "CSimlinkNarrowbody_Mapper::~CSimlinkNarrowbody_Mapper", "Deleting mapper...");
}

void CSimlinkNarrowbody_Mapper::AddSwitchMappings() {
    AddRows("CSimlinkNarrowbody_Mapper::AddSwitchMappings", NarrowbodyRows());
}

CSimlinkNarrowbodyPlus_Mapper::CSimlinkNarrowbodyPlus_Mapper(SimConnectHandle* handle_address)
    : CSimConnectWorkerPMDG(handle_address, kPressValue, kReleaseValue) {
    CSimlinkNarrowbodyPlus_Mapper::AddSwitchMappings();
}

CSimlinkNarrowbodyPlus_Mapper::~CSimlinkNarrowbodyPlus_Mapper() {
    WriteLog(0, "CSimlinkNarrowbodyPlus_Mapper::~CSimlinkNarrowbodyPlus_Mapper",
             "Deleting mapper...");
}

void CSimlinkNarrowbodyPlus_Mapper::AddSwitchMappings() {
    AddRows("CSimlinkNarrowbodyPlus_Mapper::AddSwitchMappings", NarrowbodyPlusRows());
}
