/*
 * Defines the six keystroke library applications, each fixing its module name, usage names,
 * settings section and a factory for its worker variant. CreateWorker runs the factory, applies
 * any window overrides from the settings file, and only then starts the worker's lock-key thread.
 */
#include "keyfeed/keyfeed_apps.h"

#include <utility>

#include "common/log_writer.h"
#include "keyfeed/package_variants.h"

namespace {

// Stored as the worker's no_window_: 0 types into the found window, 1 synthesises keys to whatever
// window has focus.
constexpr uint8_t kWindowMode = 0;
constexpr uint8_t kNoWindowMode = 1;

// Builds a factory that captures the mode by value and makes a Variant with it for each usage and
// device.
template <typename Variant>
CKeyfeedApp::Factory VariantWith(uint8_t no_window) {
    return
        [no_window](int32_t usage, int32_t device_id) -> std::unique_ptr<CPackageProjectMagenta> {
            return std::make_unique<Variant>(usage, device_id, no_window);
        };
}

}  // namespace

std::string KeyfeedSettingsFile() {
    const std::string folder = velt::log::CompanyFolder("VELT-CDU");
    // An empty folder yields an empty path, which makes CreateWorker skip the overrides.
    return folder.empty() ? std::string() : folder + "/VELT-CDU.INI";
}

CKeyfeedApp::CKeyfeedApp(std::string module_name, std::vector<std::string> usage_names,
                         std::string settings_section, Factory factory)
    : CPackageDeviceApp(std::move(module_name), std::move(usage_names)),
      settings_section_(std::move(settings_section)),
      factory_(std::move(factory)) {}

// Workers go before the factory that made them.
CKeyfeedApp::~CKeyfeedApp() {
    DestroyAllWorkers();
}

std::unique_ptr<CPackageProjectMagenta> CKeyfeedApp::CreateWorker(int32_t usage,
                                                                  int32_t device_id) {
    std::unique_ptr<CPackageProjectMagenta> worker = factory_(usage, device_id);
    // Read on each worker creation, so a changed settings file takes effect for workers made
    // later.
    const std::string settings = KeyfeedSettingsFile();
    if (!settings.empty()) worker->UseWindowOverrides(settings, settings_section_);
    // Complete now: the lock-key monitor may start.
    worker->StartMonitor();
    return worker;
}

CKeyfeedThalesApp::CKeyfeedThalesApp()
    : CKeyfeedApp("Project Magenta Airbus CDU (Thales)", {"Captain", "First Officer"},
                  "KeyfeedThales", VariantWith<CPackageProjectMagentaAirbusThales>(kWindowMode)) {}

CKeyfeedThalesFrontApp::CKeyfeedThalesFrontApp()
    : CKeyfeedApp("Project Magenta Airbus CDU (Thales - No Window)", {"Top Window"},
                  "KeyfeedThalesFront",
                  VariantWith<CPackageProjectMagentaAirbusThales>(kNoWindowMode)) {}

CKeyfeedAirbusApp::CKeyfeedAirbusApp()
    : CKeyfeedApp("Project Magenta Airbus CDU", {"Captain", "First Officer"}, "KeyfeedAirbus",
                  VariantWith<CPackageProjectMagentaAirbus>(kWindowMode)) {}

CKeyfeedAirbusFrontApp::CKeyfeedAirbusFrontApp()
    : CKeyfeedApp("Project Magenta Airbus CDU (No Window)", {"Top Window"}, "KeyfeedAirbusFront",
                  VariantWith<CPackageProjectMagentaAirbus>(kNoWindowMode)) {}

CKeyfeedBoeingFrontApp::CKeyfeedBoeingFrontApp()
    : CKeyfeedApp("Project Magenta Boeing CDU/FMC (No Window)", {"Top Window"},
                  "KeyfeedBoeingFront", VariantWith<CPackageProjectMagentaBoeing>(kNoWindowMode)) {}

CKeyfeedA320App::CKeyfeedA320App()
    : CKeyfeedApp("AST Airbus MCDU", {"Captain"}, "KeyfeedA320",
                  [](int32_t usage, int32_t device_id) -> std::unique_ptr<CPackageProjectMagenta> {
                      return std::make_unique<CPackageASTAirbus>(usage, device_id);
                  }) {}
