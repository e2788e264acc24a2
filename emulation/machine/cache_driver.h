#pragma once

// The operating system's SSD cache driver and its control device
// ("\\.\ZxCache", control code 0x72004). The device opens only when the
// machine has a cache driver. The operating-system disks it would cache are
// the machine's own disks ("\\.\PhysicalDriveN"): those named in the
// section answer the size, geometry and identity the driver's disk listing
// asks of them. What the driver answers itself is the list of accelerated
// volumes (request 2).
//
// Machine file ("cacheDriver", optional):
//   { "osDisks": [ { "disk": N (the PhysicalDriveN it describes),
//                    "sizeBytes": partition length, "mediaType": geometry media type (12),
//                    "vendor" ("ZX"), "product" ("LOGICAL"): at most 15 characters each } ],
//     "acceleratedVolumes": [ { "address": [b0, b1, b2, b3],  the accelerated volume
//                               "backend": [b0, b1, b2, b3],  the data volume it caches
//                               "cache": [b0, b1, b2, b3],    the volume that caches it
//                               "cacheLineSize", "state", "algorithm": 32-bit numbers } ] }
//   Every field of a volume is optional (zeros); at most 64 volumes.
//
// Creating an accelerated volume (request 3) pairs two of those disks by
// their SCSI addresses (a disk listed in "osDisks" answers its controller's
// port, path 0, its logical drive as the target, LUN 0): the new volume is
// kept in "acceleratedVolumes" at once, with the address [the data disk's
// port, path 1, the lowest target that port's accelerated volumes leave free,
// LUN 0], the mode as its algorithm, cache line size 64 and state 0.
// Deleting (request 4) names an accelerated volume by its address and drops
// it. The driver's status (header byte 84) refuses, changing nothing:
//   2   a create naming a disk that is not listed, or a delete naming no accelerated volume
//   87  a create giving one disk as both volumes, or a descriptor of another kind than 2
//   170 a create naming a disk already cached or caching
//   8   a create beyond 64 volumes
// Removing a volume from the file removes it as well.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "emulation/machine/machine_devices.h"

namespace Emulator {

bool cacheDriverPresent(const nlohmann::json& machine);

class MachineIndex;

// One request buffer in and out: a 92-byte header (request code at 0, the
// input and output lengths at 4 and 8, the driver's status at 84), then the
// answer. A create or delete needs `writable` (the machine of the index) and
// sets `changed` when it took.
ControlAnswer cacheDriverControl(const MachineIndex& index, nlohmann::json* writable, std::uint32_t controlCode,
                                 const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength,
                                 bool& changed);

// Whether the request may change the accelerated volumes (a create or delete).
bool cacheDriverMayChange(std::uint32_t controlCode, const void* in, std::uint32_t inLength);

// The answer of an operating-system disk named in the section to a partition,
// geometry or identity query; false for any other disk or request.
bool cacheDiskControl(const nlohmann::json& machine, std::uint32_t disk, std::uint32_t controlCode, void* out,
                      std::uint32_t outLength, ControlAnswer& answer);

void validateCacheDriver(const nlohmann::json& machine, const std::string& file);

}  // namespace Emulator
