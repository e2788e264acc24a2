// The answers devices send back: a capture of the default machine runs in
// process through the real discovery and read operations, while the answers
// of a controller to reads (identify, status, configuration, bus, enclosure,
// encryption and the rest) have their data bytes changed by the fuzz input.
// The input's first two bytes (low first) are how many reading answers pass
// unchanged, so that a short input can reach the answers late in a capture;
// the rest changes the data of the answers that follow, one byte of input
// per answer byte in the order they come (xor: an input of two zero bytes, or
// an empty one, leaves the machine's real answers). Writes are never changed,
// and the machine is read as without the fuzzer (its shared state, no save).

#include "fuzz/fuzz_support.h"
#include "frontend/script/program.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/machine_devices.h"
#include "emulation/machine/miniport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The pass-through answer's data begins after the request header and the
// command block.
constexpr std::uint32_t kAnswerDataOffset = 148;

const std::uint8_t* g_input = nullptr;
std::size_t g_left = 0;
std::uint32_t g_pass = 0;

void fuzzAnswer(const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength,
                Emulator::ControlAnswer& answer) {
    if (Emulator::miniportMayChangeState(in, inLength) || !answer.ok || out == nullptr || g_left == 0) {
        return;
    }
    if (g_pass != 0) {
        --g_pass;
        return;
    }
    auto* bytes = static_cast<std::uint8_t*>(out);
    const std::uint32_t end = answer.returned < outLength ? answer.returned : outLength;
    for (std::uint32_t at = kAnswerDataOffset; at < end && g_left != 0; ++at, --g_left) {
        bytes[at] ^= *g_input++;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = Fuzz::scratchFolder();
    const std::string machine = folder + "/machine.json";
    // Virtual time: the retry loops a bad answer starts cost no real seconds.
    nlohmann::json state = nlohmann::json::parse(Emulator::defaultMachineText());
    state["facts"]["virtualTime"] = true;
    Emulator::saveMachine(state, machine);
    ::setenv("ZRN_EMULATED_MACHINE", machine.c_str(), 1);
    if (::chdir(folder.c_str()) != 0) {
        std::abort();
    }
    Emulator::setMiniportAnswerFilter(&fuzzAnswer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_pass = size >= 2 ? static_cast<std::uint32_t>(data[0] | data[1] << 8) : 0;
    g_input = size >= 2 ? data + 2 : data;
    g_left = size >= 2 ? size - 2 : 0;
    char program[] = "zrnscripting";
    char capture[] = "-c";
    char captureFile[] = "zrnoutput.ini";
    char errors[] = "-e";
    char errorFile[] = "error.ini";
    char* argv[] = {program, capture, captureFile, errors, errorFile, nullptr};
    (void)zrnMain(5, argv);
    g_input = nullptr;
    g_left = 0;
    g_pass = 0;
    return 0;
}
