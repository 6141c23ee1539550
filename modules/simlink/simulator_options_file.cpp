// CreateINIEntry: the aircraft publishes its data block only when its
// options file says so. The simulator's installation folder comes from the
// machine-wide simulators.ini, one section per Prepar3D major version.
#include <string>

#include "platform/folders.h"
#include "platform/message_box.h"
#include "platform/profile_file.h"
#include "simlink/pmdg_package_app.h"

namespace {

constexpr const char* kSource = "CPMDGPackageApp::CreateINIEntry";
// A value can hold no line break, so this default marks a missing key.
constexpr const char* kMissing = "\n";

std::string SimulatorsIni() {
    return velt::platform::SystemConfigFolder().path + "/simulators.ini";
}

}  // namespace

void CPMDGPackageApp::CreateINIEntry(int32_t major_version) {
    const std::string section = "Prepar3D v" + std::to_string(major_version);
    const std::string ini = SimulatorsIni();
    // Where the folder is looked up, as the log names it.
    const std::string key_path = ini + " [" + section + "]";
    WriteLog(0, kSource, "Checking Prepar3D version %d", major_version);
    const std::string setup_path =
        velt::platform::ReadProfileString(ini, section, "SetupPath", kMissing);
    if (setup_path == kMissing) {
        WriteLog(1, kSource,
                 "Unable to locate Prepar3D installation folder (%s) to set EnableDataBroadcast",
                 key_path.c_str());
        return;
    }
    WriteLog(0, kSource, "64 Bit registry opened... reading Prepar3D v4 folder.");
    if (setup_path.empty()) {
        WriteLog(3, kSource,
                 "Unable to find where Prepar3D is installed.  HKLM\\SOFTWARE\\Lockheed "
                 "Martin\\Prepar3D v4\\SetupPath is missing\n");
        return;
    }
    WriteLog(0, kSource, "SetupPath is >%s<\n.", setup_path.c_str());
    const std::string options = setup_path + "/PMDG/" + options_ini_;
    WriteLog(0, kSource, "PMDG Options INI is >%s<\n", options.c_str());
    if (velt::platform::ReadProfileInt(options, "sdk", "EnableDataBroadcast", 0) != 0) {
        WriteLog(0, kSource, "EnableDataBroadcast is already set.  Good to go.\n");
        return;
    }
    WriteLog(0, kSource, "EnableDataBroadcast is not set, setting...\n");
    if (!velt::platform::WriteProfileString(options, "sdk", "EnableDataBroadcast", "1")) {
        // Telling the user it was updated would be false: the annunciators
        // would stay dark after the restart.
        WriteLog(3, kSource, "Unable to write EnableDataBroadcast to %s\n", options.c_str());
        velt::platform::ShowMessageBox(
            "Unable to update the PMDG options file " + options +
                "\n\nPlease set EnableDataBroadcast=1 in its [SDK] section and restart Prepar3D.",
            module_name(), velt::platform::MessageBoxIcon::kWarning,
            velt::platform::MessageBoxButtons::kOk);
        return;
    }
    velt::platform::ShowMessageBox(
        "PMDG options updated to allow reading variables.\n\nPlease restart Prepar3D.",
        module_name(), velt::platform::MessageBoxIcon::kInformation,
        velt::platform::MessageBoxButtons::kOk);
}
