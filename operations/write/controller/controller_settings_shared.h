#pragma once

// What the controller-settings writes share: the cache facts they read from
// the device tree, the cache-ratio text, and the accelerator bit map of the
// logical drives.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"

// True when a logical drive below the controller takes part in SSD caching
// (as its cache or as the drive it caches).
bool ControllerHasCachingLogicalDrive(Core::DeviceOperation& operation, Common::shared_ptr<Core::Device> controller);

// The share of the controller cache that may hold write data, in percent:
// 100 with the no-battery write cache, else the battery-backed part of the
// total. A total of 0 gives a value that is not a number.
double BatteryBackedCachePercent(Core::DeviceOperation& operation, Common::shared_ptr<Core::Device> controller);

// The read and write percentages of a ratio text of the form
// ATTR_VALUE_CACHE_RATIO_<read>_<write>; each part is a decimal number
// (fraction allowed; no number reads as 0). False, with both outputs left
// as they were, for a text shorter than its prefix.
bool ParseCacheRatio(const Common::string& text, double* read, double* write);

// A logical drive whose use of the controller cache the settings may change:
// a data drive or the primary of a split mirror, neither the primary of an
// SSD caching pair nor a drive in I/O bypass.
bool IsAcceleratorEligible(const Core::Device& drive);

// Sets, in the bit map of `bytes` bytes, the bit of every logical drive below
// the device whose array accelerator is enabled (bit = its drive number;
// numbers beyond the map are skipped). everyDrive false: only the drives
// that are not eligible.
void FillAcceleratorMap(Common::shared_ptr<Core::Device> device, unsigned char* map, std::size_t bytes,
                        bool everyDrive = true);

// The read and write sizes of a split of the cache configuration block's
// total (wTotalMemorySize units of 2^bMemorySizeShiftFactor bytes) at the
// percentages; the block holds at least its fixed structure.
void SplitCacheSizes(const unsigned char* block, double read, double write, std::uint16_t* readSize,
                     std::uint16_t* writeSize);

// Stores a map of the logical drives that use the cache into the block as
// the controller keeps it: inverted (a set bit disables), bDisableFlag 1 when
// no drive uses it, in dwCacheDisabledMap or, for more than 32 logical
// drives, at the extended offset. False, with nothing stored, when the
// extended map would not lie wholly inside the block.
bool StoreCacheDisabledMap(unsigned char* block, std::size_t size, std::vector<unsigned char> map, bool extended);

// Writes the read and write sizes into the cache configuration block.
void PutCacheSizes(unsigned char* block, std::uint16_t readSize, std::uint16_t writeSize);

// The read-percentage class of a cache that can be split (no split cache, no
// SSD caching drive, a board with batteries or the no-battery write cache):
// the battery-backed range, the step, the current and the default read
// percentages of the device. Empty when the cache cannot be split or gives
// no range (no total, a total below its unbacked part, a missing ratio).
Common::shared_ptr<Core::Capability> CacheReadPercentClass(Core::DeviceOperation& operation, Core::Device& device,
                                                           Common::shared_ptr<Core::Device> controller);
