#pragma once

// A fresh folder below the system's temporary folder, and the environment
// settings tests change, the same on POSIX and on Windows (where the tests of
// the width-bound folders also run).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace TestSupport {

inline std::string makeTemporaryFolder(const std::string& prefix) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device entropy;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%08x%08x", static_cast<unsigned>(entropy()),
                      static_cast<unsigned>(entropy()));
        const std::filesystem::path folder = base / (prefix + "-" + suffix);
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) {
            return folder.string();
        }
    }
    throw std::runtime_error("no temporary folder could be made below " + base.string());
}

inline void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void clearEnvironment(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");  // an empty value removes it
#else
    ::unsetenv(name);
#endif
}

}  // namespace TestSupport
