#pragma once

// The controller's SSD caching (controller_ssd_cache.cpp): cache logical
// drives bound to the data logical drives they cache, the cache RAM limits it
// reports, and the I/O bypass flag of a logical drive's configuration.
//
// The controller entry may hold
//   "ssdCache"   object   the limits the cache RAM information (0xC1,
//                         parameter 3 << 16, unit 1) reports:
//                         "poolBytes" (67108864) and "records", up to four of
//                         {"algorithm" (1 hashing, 2 one line, 3 regional,
//                         4 simple), "bytesPerLine" (64), "headerBytes" (4096),
//                         "dataVolumes" (1), "maxCacheBits" (22),
//                         "maxDataBits" (24)}; default one hashing record.
// Whether the controller caches on SSDs (identify byte 124, bit 0) and takes
// the I/O bypass (identify flags at 268, bit 17, beside a nonzero word at
// 184) are facts of its identify answer, given by the "features" "ssdCaching"
// and "ioBypass" (kestrel_controller.h) or by "answers" patches of "0x11".
//
// A binding (0xC0, parameter 1 << 16 | cache drive) takes a RAID 0 cache
// drive (its property bit 0x04 set) and a configured data logical drive,
// neither bound yet; both records say so afterwards, and the cache
// statistics (0xC1, parameter 1 << 16 | drive, unit 1) answer for either. A
// destroy (sub-function 2 or 3) of either drive dissolves it. A bound drive
// cannot be deleted.

#include <optional>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/controller_internal.h"

namespace Emulator {

namespace Kestrel {

// Checks the state's "ssdCache" object (ControllerStateError).
void checkSsdCache(const nlohmann::json& state);

// The SSD-cache reads of 0xC1 (unit 1); nothing for any other read.
std::optional<ScsiResult> answerSsdCacheRead(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                                             const ScsiRequest& request);

StateChange createSsdCache(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                           const ScsiRequest& request);
StateChange destroySsdCache(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                            const ScsiRequest& request);

// Why a configuration write of logical drive `unit` is refused for its SSD
// caching or I/O bypass ("" when it is not): a bound drive deleted, or the
// bypass flag set off an SSD array or on a controller without the bypass.
std::string ssdCacheRefusal(const Model& m, std::uint16_t unit, bool isDelete, const Configuration& written);

}  // namespace Kestrel

}  // namespace Emulator
