// The answers devices send back: a capture of the default machine runs in
// process through the real discovery and read operations, while every answer
// of a controller to a read (identify, status, configuration, bus, enclosure,
// encryption and the rest) has its data bytes changed by the fuzz input, one
// byte of input per answer byte in the order the answers come (xor: an empty
// input leaves the machine's real answers). Writes are never changed.

#include "fuzz/fuzz_support.h"
#include "frontend/script/program.h"
#include "platform/emulator/machine.h"
#include "platform/emulator/machine_devices.h"
#include "platform/emulator/miniport.h"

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

Emulator::ControlAnswer fuzzedAnswer(nlohmann::json& controller, std::uint32_t controlCode, const void* in,
                                     std::uint32_t inLength, void* out, std::uint32_t outLength, bool& changed) {
    const bool reads = !Emulator::miniportMayChangeState(in, inLength);
    Emulator::ControlAnswer answer =
        Emulator::kestrelMiniport(controller, controlCode, in, inLength, out, outLength, changed);
    if (!reads || !answer.ok || out == nullptr) {
        return answer;
    }
    auto* bytes = static_cast<std::uint8_t*>(out);
    const std::uint32_t end = answer.returned < outLength ? answer.returned : outLength;
    for (std::uint32_t at = kAnswerDataOffset; at < end && g_left != 0; ++at, --g_left) {
        bytes[at] ^= *g_input++;
    }
    return answer;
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
    Emulator::setMiniportResponder(&fuzzedAnswer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_input = data;
    g_left = size;
    char program[] = "zrnscripting";
    char capture[] = "-c";
    char captureFile[] = "zrnoutput.ini";
    char errors[] = "-e";
    char errorFile[] = "error.ini";
    char* argv[] = {program, capture, captureFile, errors, errorFile, nullptr};
    (void)zrnMain(5, argv);
    g_input = nullptr;
    g_left = 0;
    return 0;
}
