#pragma once

// What the fuzz targets share: a private scratch folder for the files a run
// reads and leaves, writing one input there, and the program run in process
// on a few fixed emulated machines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Fuzz {

// A folder of this process, made on first use and emptied at exit.
const std::string& scratchFolder();

// Writes the bytes to `name` in the scratch folder; answers its path.
std::string writeScratch(const std::string& name, const std::uint8_t* data, std::size_t size);

// The fixed machines an input run starts from, on virtual time: the default
// machine (one array and logical drive, six free drives), the same with its
// eight drives free, and one the program configured (two arrays with a
// logical drive each on part of their drives, a spare).
constexpr std::size_t kMachineCount = 3;
const std::string& machineText(std::size_t which);

// Puts fixed machine `which` back in the scratch folder's machine file, which
// the program then reads; the emulator keeps its state parsed from the start,
// as after a save of its own.
void resetMachine(std::size_t which);

// The same three machines on fewer drives, for runs whose scripts need no
// more: four on the default and the free machine, six on the configured one
// (each of them in an array or a spare). Every drive costs each enumeration
// of a run its reads.
void resetSmallMachine(std::size_t which);

// The program's entry on these arguments (the program name first; its files
// given as paths in the scratch folder); answers its exit status. What the
// emulator and the library kept of the run (the driver objects, the last
// walk's read memo, the volume map, the drive statistics) is dropped at its
// end, so that an input's run frees what it allocated (libFuzzer runs an
// input again to look for a leak when it did not) and starts as in a process
// of its own.
int runProgram(std::vector<std::string> words);

// The error file the targets' runs write, in the scratch folder.
std::string errorFile();

}  // namespace Fuzz
