#pragma once

// A scratch folder per test, removed afterwards, and small file helpers.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/zrn-frontend-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~ScratchFolder() {
        if (!path_.empty()) {
            const std::string command = "rm -rf '" + path_ + "'";
            if (std::system(command.c_str()) != 0) {
                // Leaving a scratch folder behind is harmless.
            }
        }
    }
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
    return ::access(path.c_str(), F_OK) == 0;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
