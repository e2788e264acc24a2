/*
 * Creates the folder, remembers the old value of ZRN_EMULATED_MACHINE and sets it to a path inside
 * the folder; the destructor undoes this and deletes the folder. The machine file itself is not
 * written here. Nested objects must end in reverse order, or the variable is left at an inner
 * path.
 */
#pragma once

// Points the emulated machine (and with it the named objects' namespace) at a
// fresh temporary folder for the life of the object.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temporary_folder.h"

class TemporaryMachine {
public:
    TemporaryMachine() {
        folder_ = TestSupport::makeTemporaryFolder("zrn-win32-test");
        const char* previous = std::getenv("ZRN_EMULATED_MACHINE");
        hadPrevious_ = previous != nullptr;
        if (hadPrevious_) {
            previous_ = previous;
        }
        TestSupport::setEnvironment("ZRN_EMULATED_MACHINE", file());
    }

    ~TemporaryMachine() {
        if (hadPrevious_) {
            TestSupport::setEnvironment("ZRN_EMULATED_MACHINE", previous_);
        } else {
            TestSupport::clearEnvironment("ZRN_EMULATED_MACHINE");
        }
        // The error_code form keeps a failed removal from throwing out of the destructor.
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
