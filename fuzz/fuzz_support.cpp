#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace Fuzz {

namespace {

struct Folder {
    std::string path;
    Folder() {
        // A memory file system where there is one: every input is written
        // and read back as a file, and a disk's open and truncate cost more
        // than the run itself.
        const char* base = std::getenv("TMPDIR");
        std::string folder = base != nullptr && *base != '\0' ? base : "";
        if (folder.empty()) {
            std::error_code ignored;
            folder = std::filesystem::is_directory("/dev/shm", ignored) && access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                                        : "/tmp";
        }
        std::string pattern = folder + "/zrnfuzz.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no scratch folder");
        }
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& scratchFolder() {
    static Folder folder;
    return folder.path;
}

std::string writeScratch(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchFolder() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    if (size != 0 && std::fwrite(data, 1, size, file) != size) {
        std::abort();
    }
    std::fclose(file);
    return path;
}

}  // namespace Fuzz
