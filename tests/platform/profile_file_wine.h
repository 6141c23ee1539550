#pragma once

// Runs the Windows profile probe (profile_file_probe.c) under Wine.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velt::test {

class WineProbe {
public:
    // Finds Wine and the probe; Why() says what is missing.
    WineProbe();

    bool Available() const { return why_.empty(); }
    const std::string& Why() const { return why_; }

    // Runs one Wine process over the commands (the probe's line format) and
    // returns its answer lines; nothing when Wine or the probe failed, with
    // Wine's own output in `log`.
    std::optional<std::vector<std::string>> Run(const std::vector<std::string>& commands,
                                                const std::filesystem::path& work_dir,
                                                std::string* log) const;

    // A Wine server for the prefix that stays until StopServer(), so that each
    // run need not start Wine's services again (seconds on a busy machine).
    // False, with its output in `log`, when it could not be started.
    bool StartServer(std::string* log) const;
    void StopServer() const;

    // The path as a Windows program names it (Wine's drive Z: is "/").
    static std::string WindowsPath(const std::filesystem::path& path);
    // A probe field: "x" and the bytes in hex.
    static std::string Field(std::string_view bytes);

private:
    int Spawn(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& log) const;

    std::string wine_;
    std::string wineserver_;
    std::string why_;
};

}  // namespace velt::test
