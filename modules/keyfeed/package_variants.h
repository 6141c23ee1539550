#pragma once

#include <cstdint>

#include "keyfeed/package_project_magenta.h"

// The avionics programs' variants of the keystroke worker: key table, window
// titles and classes by usage, and the lock keys that drive LEDs. Each
// destructor stops the worker's thread before its own part goes.

class CPackageProjectMagentaAirbus : public CPackageProjectMagenta {
public:
    CPackageProjectMagentaAirbus(int32_t usage, int32_t device_id, uint8_t no_window);
    ~CPackageProjectMagentaAirbus() override;

protected:
    void FillKeyTable() override;
};

class CPackageProjectMagentaAirbusThales : public CPackageProjectMagentaAirbus {
public:
    CPackageProjectMagentaAirbusThales(int32_t usage, int32_t device_id, uint8_t no_window);
    ~CPackageProjectMagentaAirbusThales() override;

protected:
    void FillKeyTable() override;
};

class CPackageProjectMagentaBoeing : public CPackageProjectMagenta {
public:
    CPackageProjectMagentaBoeing(int32_t usage, int32_t device_id, uint8_t no_window);
    ~CPackageProjectMagentaBoeing() override;

protected:
    void FillKeyTable() override;
};

class CPackageASTAirbus : public CPackageProjectMagenta {
public:
    CPackageASTAirbus(int32_t usage, int32_t device_id);
    ~CPackageASTAirbus() override;

protected:
    void FillKeyTable() override;
};
