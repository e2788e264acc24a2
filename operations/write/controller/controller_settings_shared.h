#pragma once

// What the controller-settings writes share: the cache facts they read from
// the device tree, the cache-ratio text, and the accelerator bit map of the
// logical drives.

#include <cstddef>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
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

// Sets, in the bit map of `bytes` bytes, the bit of every logical drive below
// the device whose array accelerator is enabled (bit = its drive number;
// numbers beyond the map are skipped).
void FillAcceleratorMap(Common::shared_ptr<Core::Device> device, unsigned char* map, std::size_t bytes);
