/*
 * Implements the setup commands that main runs instead of the controller. They read and write the
 * controller's settings file, search the module folders, and open the boards once to list them.
 * ConfiguredModuleInfo describes the module named in the settings, so that usage names and numbers
 * can be checked against it. Each command returns 0 on success and 1 on failure, and AssignBoard
 * returns 2 for a malformed argument. Results go to standard output, Hint lines go to standard
 * error, and text read from files passes through Printable.
 */
#include "setup_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "boardio/board_info.h"
#include "boardio/cpinfusion_controller.h"
#include "boardio/pinfusion_controllers.h"
#include "common/log_writer.h"
#include "core/external_module.h"
#include "core/module_folders.h"
#include "core/module_list.h"
#include "core/settings_file.h"
#include "core/velt_cdu_app.h"
#include "platform/folders.h"
#include "platform/named_objects.h"
#include "platform/version.h"

using namespace velt::settings;

namespace {

// After what was printed so far, also when standard output is a pipe.
void Hint(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "velt-cdu: %s\n", line.c_str());
}

// The controller's settings file; `create` makes its folder, as the
// controller does at start.
std::optional<SettingsFile> OpenSettings(bool create) {
    // The folder comes from CompanyFolder(kControllerFolder), as in SetupFilePaths, so the
    // commands and the controller use one file.
    const std::string folder = velt::log::CompanyFolder(kControllerFolder);
    if (folder.empty()) {
        Hint("no application-data folder (set HOME or XDG_CONFIG_HOME)");
        return std::nullopt;
    }
    // Only the commands that write pass create; the reading ones never make the folder.
    if (create && !velt::platform::CreateFolderWithParents(folder)) {
        Hint("cannot create the settings folder " + folder);
        return std::nullopt;
    }
    return SettingsFile(folder + "/" + kSettingsFileName);
}

std::string ConfiguredModule(const SettingsFile& settings) {
    // kMaxModulePath bounds the read, and SetModule refuses any path too long to fit it.
    return settings.ReadText(kConfigurationSection, kModuleKeyRead, "", kMaxModulePath);
}

// On either failure *error holds a whole sentence for Hint, with the path put in front of
// DescribeModuleFile's own reason.
std::optional<ModuleInfo> ConfiguredModuleInfo(const SettingsFile& settings, std::string* error) {
    const std::string path = ConfiguredModule(settings);
    if (path.empty()) {
        *error = "no module is set";
        return std::nullopt;
    }
    ModuleInfo info;
    if (DescribeModuleFile(path, &info, error) != 0) {
        *error = "module " + path + " cannot be used: " + *error;
        return std::nullopt;
    }
    return info;
}

std::string Lower(std::string text) {
    // Each char goes through unsigned char first, because std::tolower of a negative value is
    // undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Example: usages 1 "A" and 2 "B" give "1 A, 2 B", in the map's iteration order. A module with no
// usages gives "none".
std::string UsageList(const ModuleInfo& module) {
    std::string list;
    for (const auto& [number, name] : module.usages) {
        list += (list.empty() ? "" : ", ") + std::to_string(number) + " " + name;
    }
    return list.empty() ? "none" : list;
}

// Usage 0 is picked out before any module lookup. Other numbers are named from the module when one
// is known, so 3 with no usage 3 reads "3 (the module has no such usage: not assigned)". Without a
// module only the number shows.
std::string AssignmentText(int32_t usage, const std::optional<ModuleInfo>& module) {
    if (usage == kNotAssigned) {
        return "not assigned";
    }
    std::string text = std::to_string(usage);
    if (usage == 0) {
        return text + " (kept out of service)";
    }
    if (module) {
        const auto name = module->usages.find(usage);
        text += name != module->usages.end() ? " (" + name->second + ")"
                                             : " (the module has no such usage: not assigned)";
    }
    return text;
}

bool ControllerRuns() {
    // Looks for the single-instance mutex that CVELTCDUApp::InitInstance holds while a controller
    // runs.
    return velt::platform::NamedMutex::Exists(CVELTCDUApp::kSingleInstanceMutexName);
}

// Where the controller's named objects would be; made by nobody here.
std::string RuntimeFolderText() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty XDG_RUNTIME_DIR is ignored. The fallback adds the effective user id, for
    // example /tmp/velt-cdu-1000 for id 1000.
    if (xdg != nullptr && xdg[0] == '/') {
        return (std::filesystem::path(xdg) / "velt-cdu").lexically_normal().string();
    }
    return "/tmp/velt-cdu-" + std::to_string(geteuid());
}

// Bytes of a complete UTF-8 character at `pos` that is no control
// character (C0, DEL, C1), or 0: those are shown as they are.
std::size_t PrintableCharacter(const std::string& text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    // Printable ASCII, 0x20 to 0x7E, is one byte. DEL and the other C0 bytes fall through to the
    // lead-byte table and get 0.
    if (lead >= 0x20 && lead < 0x7F) return 1;
    // Lead bytes follow UTF-8 rules. C0 and C1 could only start overlong forms and F5 up would
    // pass U+10FFFF, so they give 0, as continuation bytes do.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || pos + length > text.size()) return 0;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    // The smallest code point each length may carry rejects overlong forms; E0 80 80, for example,
    // decodes to 0, which is below 0x800. Surrogates and the C1 controls (C2 80 to C2 9F) are
    // refused too, while C3 A9 decodes to 0xE9 and gives 2.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = code >= smallest[length] && code <= 0x10FFFF &&
                       (code < 0xD800 || code > 0xDFFF) && (code < 0x80 || code > 0x9F);
    return valid ? length : 0;
}

// Text from files for the terminal: control bytes and bytes that are no
// UTF-8 are shown as \xNN, and a backslash as \\, so nothing is hidden.
std::string Printable(const std::string& text) {
    std::string shown;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = PrintableCharacter(text, pos);
        // A backslash is printable but is escaped as \\, so any \xNN in the output always stands
        // for an escaped byte.
        if (length > 0 && text[pos] != '\\') {
            shown.append(text, pos, length);
            pos += length;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[pos]));
        shown += text[pos] == '\\' ? "\\\\" : escaped;
        // Only the offending byte is escaped. A broken sequence shows its lead byte as \xNN, and
        // the bytes after it are examined afresh, so a lone FF becomes \xFF.
        ++pos;
    }
    return shown;
}

}  // namespace

int ShowStartupSettings() {
    const auto settings = OpenSettings(false);
    if (!settings) {
        return 1;
    }
    const std::string module = ConfiguredModule(*settings);
    // Debug counts as on only for exactly 1, as in ApplyLoggingSetting.
    const bool debug = settings->ReadInteger(kConfigurationSection, kDebugKey, 0) == 1;
    // The log sits beside the settings file, in the folder SetupFilePaths gives to both.
    const std::string folder = std::filesystem::path(settings->path()).parent_path().string();
    std::printf("VELT-CDU %s\n", velt::platform::VersionText().c_str());
    std::printf("Settings file:   %s\n", settings->path().c_str());
    std::printf("Module:          %s\n",
                module.empty() ? "(not configured)" : Printable(module).c_str());
    std::printf("Start-up delay:  %d s\n",
                settings->ReadInteger(kConfigurationSection, kDelayKey, 0));
    std::printf("Debug log:       %s (%s/%s)\n", debug ? "on" : "off", folder.c_str(),
                kLogFileName);
    std::printf("Runtime folder:  %s\n", RuntimeFolderText().c_str());
    std::printf("Module folders:  (from %s)\n", ExtraModulesListPath().c_str());
    // Folder names may come from the list file, so each one goes through Printable.
    for (const auto& entry : ModuleFolders(nullptr)) {
        std::printf("  %s\n", Printable(entry).c_str());
    }
    return 0;
}

int ListModules() {
    const auto settings = OpenSettings(false);
    // A missing settings file is not a failure here; with no configured module, no entry gets the
    // star.
    const std::string configured = settings ? ConfiguredModule(*settings) : "";
    const auto folders = ModuleFolders(nullptr);
    const auto modules = FindModules(folders, nullptr);
    // Finding no modules counts as a failure, and the hint names every folder searched.
    if (modules.empty()) {
        std::string list;
        for (const auto& folder : folders) {
            list += (list.empty() ? "" : ", ") + folder;
        }
        Hint("Unable to locate any integration modules (looked in " + list +
             "; the folders are listed in " + ExtraModulesListPath() + ")");
        return 1;
    }
    for (const auto& module : modules) {
        // The star marks the module whose path equals the stored value, or equals the path
        // FindModuleFile gives for that value in these folders.
        const bool chosen =
            !configured.empty() &&
            (module.path == configured || module.path == FindModuleFile(configured, folders));
        std::printf("%s %s\n    file:   %s\n    usages: %s\n", chosen ? "*" : "-",
                    module.name.c_str(), module.path.c_str(), UsageList(module).c_str());
    }
    Hint("choose one with 'velt-cdu --set-module NAME' (its file or display name)");
    return 0;
}

namespace {

std::optional<ModuleInfo> FindByName(const std::string& name) {
    // Case is ignored. The first module in FindModules order wins if its file name equals the name
    // or the name plus ".so", or if its display name equals the name, so "Foo" finds foo.so.
    const std::string wanted = Lower(name);
    for (const auto& module : FindModules(ModuleFolders(nullptr), nullptr)) {
        const std::string file = Lower(std::filesystem::path(module.path).filename().string());
        if (file == wanted || file == wanted + ".so" || Lower(module.name) == wanted) {
            return module;
        }
    }
    return std::nullopt;
}

}  // namespace

int SetModule(const std::string& name_or_path) {
    ModuleInfo module;
    // Any slash makes the argument a path, so "./x.so" is read as a file and "x.so" as a name.
    if (name_or_path.find('/') != std::string::npos) {
        // Kept absolute: the controller may start in another folder.
        const std::string path =
            std::filesystem::absolute(name_or_path).lexically_normal().string();
        std::string error;
        if (DescribeModuleFile(path, &module, &error) != 0) {
            Hint("module " + path + " cannot be used: " + error);
            return 1;
        }
    } else if (auto found = FindByName(name_or_path)) {
        module = *found;
        module.path = std::filesystem::absolute(module.path).lexically_normal().string();
    } else {
        Hint("no module '" + name_or_path +
             "' in the module folders; 'velt-cdu --list-modules' "
             "lists them");
        return 1;
    }
    // As the message says, the longest path accepted is kMaxModulePath - 1 characters, within the
    // bound that ConfiguredModule reads with.
    if (module.path.size() >= kMaxModulePath) {
        Hint("the module path is longer than " + std::to_string(kMaxModulePath - 1) +
             " characters: " + module.path);
        return 1;
    }
    // The folder is made only after the module has been checked, so a refused module never creates
    // it.
    const auto settings = OpenSettings(true);
    if (!settings || !settings->WriteText(kConfigurationSection, kModuleKeyWrite, module.path)) {
        Hint("cannot write the settings file" + (settings ? " " + settings->path() : ""));
        return 1;
    }
    std::printf("Module: %s (%s)\nUsages: %s\n", module.name.c_str(), module.path.c_str(),
                UsageList(module).c_str());
    Hint("now assign each board: 'velt-cdu --list-boards', then 'velt-cdu --assign SERIAL=USAGE'");
    return 0;
}

namespace {

// Eight upper-case hexadecimal digits, or nothing when `text` is no serial.
std::optional<std::string> BoardKey(const std::string& text) {
    // Takes 1 to 8 hex digits, pads them with zeros on the left and upper-cases them, so "1a2b"
    // gives "00001A2B". Empty, longer or non-hex text gives nothing.
    if (text.empty() || text.size() > 8 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
        return std::nullopt;
    }
    std::string key = std::string(8 - text.size(), '0') + text;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

std::optional<int32_t> Number(const std::string& text) {
    int32_t value = 0;
    // from_chars must consume the whole text, so "3x", " 3" and "+3" are refused. A value outside
    // int32_t is refused too, because from_chars reports result_out_of_range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The usage number a USAGE argument names, or nothing (with the reason).
std::optional<int32_t> UsageNumber(const std::string& text, const std::optional<ModuleInfo>& module,
                                   const std::string& module_error, std::string* error) {
    if (const auto number = Number(text)) {
        // Numbers are checked before names, so "-1" takes this path; 0 passes and stands for a
        // board kept out of service.
        if (*number < kNotAssigned) {
            *error = "a usage is a number from -1 up, or a usage name";
            return std::nullopt;
        }
        // With a module known, usages count as numbered from 1 to the number of usages, so 3 is
        // refused for a module with two. Without a module, any number from kNotAssigned up is
        // kept.
        if (module && *number > static_cast<int32_t>(module->usages.size())) {
            *error = module->name + " has the usages " + UsageList(*module);
            return std::nullopt;
        }
        return number;
    }
    if (Lower(text) == "not assigned" || Lower(text) == "none") {
        return kNotAssigned;
    }
    // Names need the module's usage table, and module_error says why that table is missing.
    if (!module) {
        *error = "a usage name needs a module to take it from: " + module_error;
        return std::nullopt;
    }
    std::optional<int32_t> found;  // the highest number of a repeated name, as the dialog
    for (const auto& [number, name] : module->usages) {
        if (Lower(name) == Lower(text)) {
            found = number;
        }
    }
    if (!found) {
        *error = module->name + " has no usage '" + text + "'; its usages: " + UsageList(*module);
    }
    return found;
}

}  // namespace

int AssignBoard(const std::string& assignment) {
    const auto equals = assignment.find('=');
    // With no '=', substr(0, npos) is the whole text, and the check below refuses it before
    // anything is opened.
    const auto key = BoardKey(assignment.substr(0, equals));
    if (equals == std::string::npos || !key) {
        Hint("--assign takes SERIAL=USAGE, SERIAL being the board's 8 hexadecimal digits");
        return 2;
    }
    // Syntax is checked before the settings are opened, so a malformed argument returns 2 with
    // nothing created or written.
    const auto settings = OpenSettings(true);
    if (!settings) {
        return 1;
    }
    std::string module_error;
    // A missing or unusable module does not stop a numeric assignment; only usage names need it.
    const auto module = ConfiguredModuleInfo(*settings, &module_error);
    std::string error;
    const auto usage = UsageNumber(assignment.substr(equals + 1), module, module_error, &error);
    if (!usage) {
        Hint(error);
        return 1;
    }
    // The usage is stored as decimal text under the padded key, so "1a2b=2" writes 00001A2B = 2 in
    // kAssignmentsSection.
    if (!settings->WriteText(kAssignmentsSection, *key, std::to_string(*usage))) {
        Hint("cannot write the settings file " + settings->path());
        return 1;
    }
    std::printf("Board %s: %s\n", key->c_str(), AssignmentText(*usage, module).c_str());
    if (!module) {
        Hint(module_error + "; the assignment is kept for when one is");
    }
    if (ControllerRuns()) {
        Hint(
            "VELT-CDU is running: the assignment takes effect when it starts again or a board "
            "arrives or leaves");
    }
    return 0;
}

namespace {

void PrintBoards(const velt::boardio::BoardsBySerial& boards, const SettingsFile& settings,
                 const std::optional<ModuleInfo>& module) {
    std::printf("%-9s %-5s %s\n", "Board", "Type", "Assignment");
    std::vector<std::string> unassigned;
    for (const auto& [key, board] : boards) {
        std::string type;
        board->GetBoardTypeText(&type);
        const int32_t usage = settings.ReadInteger(kAssignmentsSection, key, kNotAssigned);
        std::printf("%-9s %-5s %s%s\n", key.c_str(), type.c_str(),
                    AssignmentText(usage, module).c_str(),
                    board->IsLocked() ? "  [in use by another program]" : "");
        // A board is listed for a hint when it is unassigned or, with a module known, when its
        // number is past the module's usages; usage 0 does not count.
        if (usage == kNotAssigned ||
            (module && usage > static_cast<int32_t>(module->usages.size()))) {
            unassigned.push_back(key);
        }
    }
    for (const auto& key : unassigned) {
        Hint("board " + key + " is not assigned: 'velt-cdu --assign " + key + "=USAGE'" +
             (module ? " (usages: " + UsageList(*module) + ")" : ""));
    }
}

}  // namespace

int ListBoards() {
    // This only detects the controller through its mutex; boards held by other programs show as
    // locked in the table instead.
    if (ControllerRuns()) {
        // Opening and closing its boards here would switch their lamps off.
        Hint(
            "VELT-CDU is running and has the boards open: stop it to list them (its status "
            "lines name the boards it uses)");
        return 1;
    }
    const auto settings = OpenSettings(false);
    if (!settings) {
        return 1;
    }
    std::string module_error;
    const auto module = ConfiguredModuleInfo(*settings, &module_error);
    try {
        // The board layer may throw, and any std::exception ends the command with exit code 1.
        velt::boardio::CpinFUSIONControllers collection(
            velt::boardio::CpinFUSIONController::Factory());
        const bool opened = collection.OpenAll();
        // Problems the board layer collected while opening are shown whether or not any board
        // opened.
        for (const std::string& problem : velt::boardio::TakeProblems()) {
            Hint(problem);
        }
        if (!opened) {
            std::printf("No CDU boards found.\n");
            Hint("real boards need the udev rule (see the README); virtual ones a velt-vboard");
            return 0;
        }
        // Only boards of the types "3302" and "331A" are listed; any other board that opened is
        // left out.
        const auto boards = velt::boardio::FindByTypes(collection, {"3302", "331A"});
        if (boards.empty()) {
            std::printf("No CDU boards found.\n");
        } else {
            PrintBoards(boards, *settings, module);
        }
        collection.CloseAll();
    } catch (const std::exception& failure) {
        Hint(std::string("the board layer failed: ") + failure.what());
        return 1;
    }
    // The module problem is given after the listing, and the command still succeeds.
    if (!module) {
        Hint(module_error);
    }
    return 0;
}
