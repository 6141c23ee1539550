#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keyfeed/package_project_magenta.h"
#include "modsdk/package_device_app.h"

// The application classes of the six keystroke libraries: their names and
// usages, and which worker variant they make. A worker's window class and
// title may be overridden in the library's own section of the settings file
// (section named like the library: Class1=, Title1=, ...).
class CKeyfeedApp : public CPackageDeviceApp<CPackageProjectMagenta> {
public:
    using Factory =
        std::function<std::unique_ptr<CPackageProjectMagenta>(int32_t usage, int32_t device_id)>;

    CKeyfeedApp(std::string module_name, std::vector<std::string> usage_names,
                std::string settings_section, Factory factory);
    ~CKeyfeedApp() override;

    const std::string& settings_section() const { return settings_section_; }

protected:
    std::unique_ptr<CPackageProjectMagenta> CreateWorker(int32_t usage, int32_t device_id) override;

private:
    const std::string settings_section_;
    const Factory factory_;
};

class CKeyfeedThalesApp : public CKeyfeedApp {
public:
    CKeyfeedThalesApp();
};

class CKeyfeedThalesFrontApp : public CKeyfeedApp {
public:
    CKeyfeedThalesFrontApp();
};

class CKeyfeedAirbusApp : public CKeyfeedApp {
public:
    CKeyfeedAirbusApp();
};

class CKeyfeedAirbusFrontApp : public CKeyfeedApp {
public:
    CKeyfeedAirbusFrontApp();
};

class CKeyfeedBoeingFrontApp : public CKeyfeedApp {
public:
    CKeyfeedBoeingFrontApp();
};

class CKeyfeedA320App : public CKeyfeedApp {
public:
    CKeyfeedA320App();
};

// The controller's settings file, where the overrides are read.
std::string KeyfeedSettingsFile();
