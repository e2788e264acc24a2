/*
 * Gives a test its own place on disk and byte-exact file access: the constructor makes the folder,
 * file() and write() build paths inside it, and the destructor deletes it with its contents.
 */
#pragma once

// A scratch folder per test, removed afterwards, and small file helpers.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "support/temporary_folder.h"

class ScratchFolder {
public:
    ScratchFolder() {
        path_ = TestSupport::makeTemporaryFolder("zrn-frontend");
    }
    ~ScratchFolder() {
        // Leaving a scratch folder behind is harmless.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Two copies would share one path, and the first destroyed would delete the folder under the
    // other.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    std::string write(const std::string& name, const std::string& content) const {
        const std::string full = file(name);
        std::ofstream out(full, std::ios::binary);
        out << content;
        return full;
    }

private:
    std::string path_;
};

inline bool fileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// A path that cannot be opened gives an empty string, just like an empty file; fileExists tells
// the two apart.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
