#pragma once

// The number conversions the capture writes with: the library counts logical
// drives and buses from 0, capture files from 1. Kept in their own namespace
// so the shared drive-lookup helpers of the front end can take over the
// global names.

#include <string>

#include "common/shared_ptr.h"
#include "core/device/device.h"

namespace CaptureNumbers {

// The text read as a signed 32-bit decimal (white space, sign, digits; 0
// without digits), plus one, as "%d".
std::string plusOneText(std::string value);
// "5" for "ATTR_VALUE_RAID_5", "1ADM" for "ATTR_VALUE_RAID_1ADM"; empty when
// the trimmed text does not begin with the prefix.
std::string raidLevelNumber(std::string value);
// The one-based number of the first logical drive below the device whose
// volume identifier equals the text; empty when none does, or at once when
// the text reads as the number 0.
std::string logicalDriveNumberForVolumeId(Common::shared_ptr<Core::Device> device, const std::string& volumeId);

} // namespace CaptureNumbers
