#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace RequestLog {

// The file beside a machine file that the emulated machine appends a JSON
// line to per request when the machine names it as "commandLogFile": no
// rewrite of the machine file per request, as its "commandLog" would cost.
inline std::string PathBeside(const std::string& machineFile, const std::string& name = "requests.log")
{
    const std::size_t slash = machineFile.rfind('/');
    return (slash == std::string::npos ? std::string() : machineFile.substr(0, slash + 1)) + name;
}

// The requests logged so far, in order.
inline nlohmann::json Read(const std::string& machineFile, const std::string& name = "requests.log")
{
    nlohmann::json log = nlohmann::json::array();
    std::ifstream lines(PathBeside(machineFile, name));
    for (std::string line; std::getline(lines, line);) {
        // A run stopped at its time limit can leave its last line torn.
        nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded()) {
            log.push_back(entry);
        }
    }
    return log;
}

// Starts the log afresh.
inline void Clear(const std::string& machineFile, const std::string& name = "requests.log")
{
    std::remove(PathBeside(machineFile, name).c_str());
}

}  // namespace RequestLog
