// velt-cdu: the controller program.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cdupanel/display_probe.h"
#include "headless_front_end.h"
#include "platform/version.h"
#include "setup_commands.h"
#include "ui/qt_front_end.h"

namespace {

// The caller chooses the stream: standard output for --help, and standard error just before exit
// code 2.
void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: velt-cdu [--headless]\n"
                 "       velt-cdu SETUP-COMMAND...\n"
                 "\n"
                 "Drives CDU keyboard panels of a home cockpit and hands their keys to the\n"
                 "integration module chosen in the settings.\n"
                 "\n"
                 "Without options it opens its windows: a main window and a tray icon whose\n"
                 "menu has Configure, About and Exit.\n"
                 "\n"
                 "  --headless       run without a window system; status lines go to standard\n"
                 "                   error. Ctrl+C or SIGTERM ends it (outputs off, module\n"
                 "                   stopped); a second one ends it at once, switching the\n"
                 "                   outputs off only where that cannot wait. With windows,\n"
                 "                   the first ends it the same way, a second at once\n"
                 "  --version        print the version and exit\n"
                 "  --help           print this text and exit\n"
                 "\n"
                 "Setup commands, run in the order given (they change the settings file the\n"
                 "configuration dialog writes):\n"
                 "  --show-settings  print the settings and module folders; changes nothing\n"
                 "  --list-modules   list the modules in the module folders, with their usages\n"
                 "  --list-boards    list the CDU boards present, with type and assignment\n"
                 "                   (not while VELT-CDU runs)\n"
                 "  --set-module NAME|PATH\n"
                 "                   use this module: a path, or a file or display name from\n"
                 "                   --list-modules\n"
                 "  --assign SERIAL=USAGE\n"
                 "                   give a board a usage: its number, a usage name of the\n"
                 "                   module, or -1 for none\n");
}

using Command = std::function<int()>;

// The value of an option given as "--name VALUE" or "--name=VALUE".
bool OptionValue(int argc, char** argv, int* index, const char* name, std::string* value) {
    // Matches name as a prefix, then checks the next character. "--assign=1A=2" gives "1A=2",
    // while "--assign 1A=2" takes the next argument and advances *index past it. "--assignX", or a
    // "--assign" with nothing after it, gives false.
    const std::size_t length = std::strlen(name);
    const char* arg = argv[*index];
    if (std::strncmp(arg, name, length) != 0) {
        return false;
    }
    if (arg[length] == '=') {
        *value = arg + length + 1;
        return true;
    }
    if (arg[length] == '\0' && *index + 1 < argc) {
        *value = argv[++*index];
        return true;
    }
    return false;
}

// Reads the setup commands; false on an unknown option (with the message).
bool ParseCommand(int argc, char** argv, int* index, std::vector<Command>* commands) {
    // Commands are only collected here, and none runs until the whole command line has parsed, so
    // a bad option anywhere changes nothing.
    const std::string arg = argv[*index];
    std::string value;
    if (arg == "--show-settings") {
        commands->push_back(ShowStartupSettings);
    } else if (arg == "--list-modules") {
        commands->push_back(ListModules);
    } else if (arg == "--list-boards") {
        commands->push_back(ListBoards);
    } else if (OptionValue(argc, argv, index, "--set-module", &value)) {
        // value is captured by copy because the local ends with this call, while the command runs
        // later.
        commands->push_back([value] { return SetModule(value); });
    } else if (OptionValue(argc, argv, index, "--assign", &value)) {
        commands->push_back([value] { return AssignBoard(value); });
    } else if (arg == "--set-module" || arg == "--assign") {
        std::fprintf(stderr, "velt-cdu: %s needs a value\n", arg.c_str());
        return false;
    } else {
        std::fprintf(stderr, "velt-cdu: unknown option '%s'\n", arg.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    std::vector<Command> commands;
    // --help and --version act when the loop reaches them. So "--set-module --help" never prints
    // help: OptionValue takes "--help" as the module name and the loop skips past it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("velt-cdu %s\n", velt::platform::VersionText().c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (!ParseCommand(argc, argv, &i, &commands)) {
            PrintUsage(stderr);
            return 2;
        }
    }
    // This is checked after the loop, so the order of --headless and the commands makes no
    // difference.
    if (headless && !commands.empty()) {
        std::fprintf(stderr,
                     "velt-cdu: run the setup commands first, then --headless on its own\n");
        return 2;
    }
    // The first command that fails ends the program with its code, and the commands before it keep
    // what they wrote.
    for (const auto& command : commands) {
        if (const int code = command(); code != 0) {
            return code;
        }
    }
    // Setup commands never start the controller, even when all of them succeed.
    if (!commands.empty()) {
        return 0;
    }
    if (headless) {
        return RunHeadless();
    }
    std::string why;
    // Windows are tried only when DisplayAvailable reports a display; otherwise its reason goes
    // into the message and the exit code is 1.
    if (!velt::cdupanel::DisplayAvailable(&why)) {
        std::fprintf(stderr, "velt-cdu: %s; 'velt-cdu --headless' runs without windows\n",
                     why.c_str());
        return 1;
    }
    return velt::ui::RunWithWindows(argc, argv);
}
