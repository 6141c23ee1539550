// velt-cdu: the controller program.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/main_dialog.h"
#include "headless_front_end.h"
#include "core/module_folders.h"
#include "platform/folders.h"
#include "platform/version.h"

namespace {

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: velt-cdu [--headless] [--show-settings] [--help] [--version]\n"
                 "\n"
                 "Drives CDU keyboard panels of a home cockpit and hands their keys to the\n"
                 "integration module chosen in the settings.\n"
                 "\n"
                 "  --headless       run without a window system; Ctrl+C or SIGTERM ends it\n"
                 "                   (outputs off, module stopped); a second one ends it at once\n"
                 "  --show-settings  print the settings and module folders and exit\n"
                 "  --version        print the version and exit\n"
                 "  --help           print this text and exit\n");
}

// What the controller would start with: its settings, its log and the
// folders it looks for modules in.
int ShowStartupSettings() {
    const auto runtime = velt::platform::RuntimeFolder();
    if (!runtime.ok()) {
        std::fprintf(stderr, "velt-cdu: %s\n", runtime.error.c_str());
        return 1;
    }
    CVELTCDUDlg dialog;
    dialog.SetupFilePaths();
    dialog.ApplyLoggingSetting();
    const auto& settings = dialog.Settings();
    if (settings.path().empty()) {
        std::fprintf(stderr, "velt-cdu: no application-data folder (set HOME or XDG_CONFIG_HOME)\n");
        return 1;
    }
    using namespace velt::settings;
    const std::string module =
        settings.ReadText(kConfigurationSection, kModuleKeyRead, "", kMaxModulePath);
    std::printf("VELT-CDU %s\n", velt::platform::VersionText().c_str());
    std::printf("Settings file:   %s\n", settings.path().c_str());
    std::printf("Module:          %s\n", module.empty() ? "(not configured)" : module.c_str());
    std::printf("Start-up delay:  %d s\n", settings.ReadInteger(kConfigurationSection, kDelayKey, 0));
    std::printf("Debug log:       %s (%s)\n", dialog.LoggingMutexHeld() ? "on" : "off",
                dialog.Log().LogPath().c_str());
    std::printf("Runtime folder:  %s\n", runtime.path.c_str());
    std::printf("Module folders:  (from %s)\n", ExtraModulesListPath().c_str());
    for (const auto& folder : GetFoldersFromRegistry(&dialog.Log())) {
        std::printf("  %s\n", folder.c_str());
    }
    std::printf("  .\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    bool show_settings = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("velt-cdu %s\n", velt::platform::VersionText().c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--show-settings") == 0) {
            show_settings = true;
            continue;
        }
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
            continue;
        }
        std::fprintf(stderr, "velt-cdu: unknown option '%s'\n", argv[i]);
        PrintUsage(stderr);
        return 2;
    }
    if (show_settings) {
        return ShowStartupSettings();
    }
    if (!headless) {
        std::fprintf(stderr, "velt-cdu: the window front end is not built yet; running headless\n");
    }
    return RunHeadless();
}
