// The machine-file loader: read, parse and check the file, then build what
// every device request of that state looks up (the controllers, their models,
// the OS disks and volumes). A file the machine cannot use must end in
// MachineError or ControllerStateError, never in anything else.

#include "fuzz/fuzz_support.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/machine_index.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = Fuzz::writeScratch("machine.json", data, size);
    std::shared_ptr<const nlohmann::json> machine;
    try {
        machine = Emulator::loadSharedMachine(file);
    } catch (const Emulator::MachineError&) {
        return 0;
    }
    (void)Emulator::userIsAdministrator(*machine);
    const Emulator::MachineIndex index(*machine);
    for (const Emulator::ControllerView& view : index.controllers()) {
        try {
            (void)index.controllerModel(view.position);
        } catch (const Emulator::ControllerStateError&) {
        }
    }
    return 0;
}
