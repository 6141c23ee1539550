#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the configuration dialog saves, and the folders it lists modules from.

struct ConfigChoice {
    std::string module_path;                                   // empty: none selected
    std::vector<std::pair<std::string, int32_t>> assignments;  // board key -> usage, list order
    bool debug = false;
    std::string delay;  // the field's text, unchanged
};

// Writes the choice into the settings file, all of it or nothing: the
// changes go into a copy beside the file, which then replaces it. False,
// with the file as it was and the reason in `error`, when it cannot be done.
bool SaveConfiguration(const std::string& settings_path, const ConfigChoice& choice,
                       std::string* error);

// `folders` without the ones listed before (the same folder by another
// spelling too), in their first order.
std::vector<std::string> DistinctFolders(const std::vector<std::string>& folders);
