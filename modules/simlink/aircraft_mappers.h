#pragma once

#include "simlink/simconnect_worker_pmdg.h"

// The switch mappers of the four aircraft: each fills the tables with its
// own event numbers, mapping the client events as it goes.
class CSimlinkFourjet_Mapper : public CSimConnectWorkerPMDG {
public:
    explicit CSimlinkFourjet_Mapper(SimConnectHandle* handle_address);
    void AddSwitchMappings() override;
};

class CSimlinkWidebody_Mapper : public CSimConnectWorkerPMDG {
public:
    explicit CSimlinkWidebody_Mapper(SimConnectHandle* handle_address);
    void AddSwitchMappings() override;
};

class CSimlinkNarrowbody_Mapper : public CSimConnectWorkerPMDG {
public:
    explicit CSimlinkNarrowbody_Mapper(SimConnectHandle* handle_address);
    ~CSimlinkNarrowbody_Mapper() override;
    void AddSwitchMappings() override;
};

class CSimlinkNarrowbodyPlus_Mapper : public CSimConnectWorkerPMDG {
public:
    explicit CSimlinkNarrowbodyPlus_Mapper(SimConnectHandle* handle_address);
    ~CSimlinkNarrowbodyPlus_Mapper() override;
    void AddSwitchMappings() override;
};
