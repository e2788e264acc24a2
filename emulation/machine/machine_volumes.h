#pragma once

// The operating system's view of the emulated machine's logical drives: one
// OS disk ("\\.\PhysicalDriveN") per logical drive, in the order of
// controllers, arrays and drives, answering SCSI pass-through (INQUIRY,
// standard and the device-identification page with the drive's identifier),
// and the volumes on those disks with their drive letters and mount folders.
//
// Per logical drive in the machine file:
//   "volumes"  array of {"start": bytes, "length": bytes,
//                        "mountPoints": ["E:\\", "C:\\mnt\\data\\"]}
// Volume names are "\\?\Volume{7a524e00-0000-0000-0000-NNNNNNNNNNNN}\" by
// their position in the machine; a volume device opens by that name
// without its trailing backslash and answers the disk-extents request.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "emulation/machine/machine_devices.h"
#include "emulation/machine/machine_model.h"

namespace Emulator {

class MachineIndex;

struct OsDiskFact {
    std::uint32_t disk = 0;
    std::size_t controller = 0;  // position in "controllers"
    std::uint32_t port = 0;
    std::uint16_t logicalDrive = 0;
    const nlohmann::json* entry = nullptr;  // the logical drive's entry
};

// Over the views of the machine's controllers (controllerViews).
std::vector<OsDiskFact> osDisks(const nlohmann::json& machine, const std::vector<ControllerView>& views);

// The SCSI address the disk answers (port, path, target, LUN): its
// controller's port and its logical drive's number as the target.
std::array<std::uint8_t, 4> osDiskScsiAddress(const OsDiskFact& disk);

// The identifier the controller gives logical drive `number` in its identify
// answer, asked of the controller over its state and the model read of it;
// false when it does not answer.
bool logicalDriveIdentifier(const nlohmann::json& controller, std::shared_ptr<const KestrelController::Model> model,
                            std::uint16_t number, std::array<std::uint8_t, 16>& identifier);

struct VolumeFact {
    std::string name;  // with its trailing backslash
    std::uint32_t disk = 0;
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::vector<std::string> mountPoints;
};

// The volumes on the machine's OS disks (osDisks).
std::vector<VolumeFact> machineVolumes(const std::vector<OsDiskFact>& disks);

// The request codes the disks and volumes answer.
constexpr std::uint32_t kScsiPassThroughDirect = 0x0004D014u;
constexpr std::uint32_t kVolumeDiskExtents = 0x00560000u;

// One request to OS disk `disk`: SCSI pass-through direct (one 96-byte
// block in and out whose data pointer is the caller's buffer).
ControlAnswer osDiskControl(const MachineIndex& machine, std::uint32_t disk, std::uint32_t controlCode, void* in,
                            std::uint32_t inLength, void* out, std::uint32_t outLength);

// One request to the volume at `index` of machineVolumes.
ControlAnswer volumeControl(const MachineIndex& machine, std::uint32_t index, std::uint32_t controlCode, void* out,
                            std::uint32_t outLength);

// "\\?\Volume{...}" (without the trailing backslash): the volume's index.
bool parseVolumeDeviceName(const std::string& name, std::uint32_t& index);

}  // namespace Emulator
