#include "profile_file_wine.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace velt::test {
namespace fs = std::filesystem;

namespace {

bool IsProgram(const fs::path& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path);
}

std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path == nullptr ? "" : path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && IsProgram(fs::path(folder) / name)) return folder + "/" + name;
    }
    return "";
}

// VELT_WINE, then wine64 or wine in PATH, then where Debian's wine64 package
// puts it without the wine package's links.
std::string FindWine() {
    if (const char* chosen = std::getenv("VELT_WINE"); chosen != nullptr && *chosen != '\0') {
        return IsProgram(chosen) ? chosen : "";
    }
    for (const char* name : {"wine64", "wine"}) {
        if (std::string found = FindInPath(name); !found.empty()) return found;
    }
    return IsProgram("/usr/lib/wine/wine64") ? "/usr/lib/wine/wine64" : "";
}

// Beside Wine, else in PATH, else where Debian's wine64 package puts it.
std::string FindWineServer(const std::string& wine) {
    const fs::path folder = fs::path(wine).parent_path();
    for (const char* name : {"wineserver64", "wineserver"}) {
        if (IsProgram(folder / name)) return (folder / name).string();
    }
    if (std::string found = FindInPath("wineserver"); !found.empty()) return found;
    return IsProgram("/usr/lib/wine/wineserver64") ? "/usr/lib/wine/wineserver64" : "";
}

// Wine in its own prefix in the build tree, silent, with no window system
// (a first start would show its progress window) and without the .NET and
// browser installers and the desktop menu entries it would otherwise make.
std::vector<std::string> WineEnvironment() {
    return {"WINEPREFIX=" VELT_WINE_PREFIX, "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=", "DISPLAY=", "WAYLAND_DISPLAY="};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

}  // namespace

WineProbe::WineProbe() : wine_(FindWine()), wineserver_(FindWineServer(wine_)) {
    if (wine_.empty()) {
        why_ = "Wine was not found (wine64 or wine in PATH, /usr/lib/wine/wine64, VELT_WINE)";
    } else if (!fs::exists(VELT_PROFILE_PROBE)) {
        why_ = "the Windows probe " VELT_PROFILE_PROBE
               " is missing: x86_64-w64-mingw32-gcc was not found when the build was configured";
    }
}

std::string WineProbe::WindowsPath(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

std::string WineProbe::Field(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string field = "x";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        field += kHex[byte >> 4];
        field += kHex[byte & 15];
    }
    return field;
}

// Standard input, output and error go to files, so that the Wine server and
// services this start leaves behind hold no pipe of the test runner's open.
int WineProbe::Spawn(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& log) const {
    test::ChildProcess child(program, args,
                             test::ChildOptions{.environment = WineEnvironment(),
                                                .input_file = "/dev/null",
                                                .output_file = log,
                                                .errors_to_output = true});
    // Its first start builds the prefix: tens of seconds.
    return child.Wait(10 * 60 * 1000).value_or(-1);
}

std::optional<std::vector<std::string>> WineProbe::Run(const std::vector<std::string>& commands,
                                                       const fs::path& work_dir,
                                                       std::string* log) const {
    const fs::path command_file = work_dir / "commands.txt";
    const fs::path answer_file = work_dir / "answers.txt";
    const fs::path log_file = work_dir / "wine.log";
    std::string text;
    for (const std::string& command : commands) text += command + "\n";
    WriteFile(command_file, text);
    fs::remove(answer_file);

    const int status = Spawn(
        wine_, {VELT_PROFILE_PROBE, WindowsPath(command_file), WindowsPath(answer_file)}, log_file);
    *log = ReadFile(log_file);
    if (status != 0 || !fs::exists(answer_file)) return std::nullopt;
    return Lines(ReadFile(answer_file));
}

// The server needs its prefix folder; Wine fills it on its first start.
bool WineProbe::StartServer(std::string* log) const {
    if (wineserver_.empty()) {
        *log = "wineserver was not found beside " + wine_ + " or in PATH\n";
        return false;
    }
    std::error_code ignored;
    fs::create_directories(VELT_WINE_PREFIX, ignored);
    const TempDir dir("velt-wine");
    const bool started = Spawn(wineserver_, {"-p"}, dir.path() / "server.log") == 0;
    *log = ReadFile(dir.path() / "server.log");
    return started;
}

void WineProbe::StopServer() const {
    if (wineserver_.empty()) return;
    const TempDir dir("velt-wine");
    Spawn(wineserver_, {"-k"}, dir.path() / "server.log");  // fails when none runs
}

}  // namespace velt::test
