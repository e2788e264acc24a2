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
// Creating and deleting an accelerated volume (requests 3 and 4) are not
// modelled: they fail with an invalid-function error and change nothing.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/emulator/machine_devices.h"

namespace Emulator {

bool cacheDriverPresent(const nlohmann::json& machine);

// One request buffer in and out: a 92-byte header (request code at 0, the
// input and output lengths at 4 and 8, the driver's status at 84), then the answer.
ControlAnswer cacheDriverControl(const nlohmann::json& machine, std::uint32_t controlCode, const void* in,
                                 std::uint32_t inLength, void* out, std::uint32_t outLength);

// The answer of an operating-system disk named in the section to a partition,
// geometry or identity query; false for any other disk or request.
bool cacheDiskControl(const nlohmann::json& machine, std::uint32_t disk, std::uint32_t controlCode, void* out,
                      std::uint32_t outLength, ControlAnswer& answer);

void validateCacheDriver(const nlohmann::json& machine, const std::string& file);

}  // namespace Emulator
