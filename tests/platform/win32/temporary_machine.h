#pragma once

// Points the emulated machine (and with it the named objects' namespace) at a
// fresh temporary folder for the life of the object.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

class TemporaryMachine {
public:
    TemporaryMachine() {
        char pattern[] = "/tmp/zrn-win32-test-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        folder_ = pattern;
        const char* previous = std::getenv("ZRN_EMULATED_MACHINE");
        hadPrevious_ = previous != nullptr;
        if (hadPrevious_) {
            previous_ = previous;
        }
        ::setenv("ZRN_EMULATED_MACHINE", file().c_str(), 1);
    }

    ~TemporaryMachine() {
        if (hadPrevious_) {
            ::setenv("ZRN_EMULATED_MACHINE", previous_.c_str(), 1);
        } else {
            ::unsetenv("ZRN_EMULATED_MACHINE");
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    TemporaryMachine(const TemporaryMachine&) = delete;
    TemporaryMachine& operator=(const TemporaryMachine&) = delete;

    const std::string& folder() const { return folder_; }
    std::string file() const { return folder_ + "/machine.json"; }

private:
    std::string folder_;
    std::string previous_;
    bool hadPrevious_ = false;
};
