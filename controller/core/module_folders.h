#pragma once

#include <istream>
#include <string>
#include <vector>

class LogWriter;

// The machine-wide list of extra module folders, in the order listed. The
// same folder may occur twice. Logs what it reads when given a log.
std::vector<std::string> GetFoldersFromRegistry(LogWriter* log);

// Reads one folder a line from `list` into `folders`: blank lines and lines
// starting with '#' are skipped, blanks around a folder dropped. Returns 0,
// or the error of the stream.
int ReadModuleKeyValues(std::istream& list, std::vector<std::string>& folders, LogWriter* log);

// Path of the machine-wide list.
std::string ExtraModulesListPath();
