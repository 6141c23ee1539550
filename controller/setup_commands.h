#pragma once

#include <string>

// The headless equivalent of the configuration dialog, and a look at the
// settings: each command reads and writes the settings file the dialog
// uses, with its keys, prints its result on standard output (hints and
// errors on standard error, "velt-cdu: " first) and returns the exit code.

// The settings, log and module folders the controller would start with.
// Changes nothing: no folder, log line or named object is made.
int ShowStartupSettings();
// Every CDU module in the module folders, with its usages.
int ListModules();
// The CDU boards present, with serial number, type and assignment.
int ListBoards();
// Sets the module: a path, or a file or display name looked up in the
// module folders as the dialog lists them.
int SetModule(const std::string& name_or_path);
// "SERIAL=USAGE": USAGE is a usage number, -1, or a usage name of the
// configured module.
int AssignBoard(const std::string& assignment);
