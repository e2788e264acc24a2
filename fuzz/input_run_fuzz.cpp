// A whole input run in process: the script from the fuzz input, run by the
// program's entry (reader, actioneers, writes) against one of a few fixed
// emulated machines, which is put back before each input. The first byte
// chooses the machine (its value modulo three) and the form (below 128 the
// text script, else the XML one); the rest is the script.

#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)Fuzz::machineText(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool xml = data[0] >= 128;
    Fuzz::resetMachine(data[0] % Fuzz::kMachineCount);
    const std::string script = Fuzz::writeScratch(xml ? "zrninput.xml" : "zrninput.ini", data + 1, size - 1);
    (void)Fuzz::runProgram({"zrnscripting", "-i", script, "-e", Fuzz::errorFile()});
    return 0;
}

// A whole run allocates much: the sanitizer keeps no allocation stacks,
// fills no new blocks and holds 32 MiB of freed blocks back rather than 256
// (a use after free is still found while the block is among the last freed),
// which makes an execution several times faster. A finding is replayed with
// ASAN_OPTIONS=malloc_context_size=30:quarantine_size_mb=256 for the
// allocation stacks.
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=0:max_malloc_fill_size=0:quarantine_size_mb=32";
}
