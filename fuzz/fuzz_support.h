#pragma once

// What the fuzz targets share: a private scratch folder for the files a run
// reads and leaves, and writing one input there.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Fuzz {

// A folder of this process, made on first use and emptied at exit.
const std::string& scratchFolder();

// Writes the bytes to `name` in the scratch folder; answers its path.
std::string writeScratch(const std::string& name, const std::uint8_t* data, std::size_t size);

}  // namespace Fuzz
