#pragma once

// Lookups and conversions between the way scripts name things (array
// letters, one-based logical-drive and bus numbers, drive addresses) and the
// device tree's zero-based attribute values. Nothing is reported: an answer
// that cannot be found is an empty text, 0, -1 or false.

#include <cstdint>
#include <string>
#include <vector>

#include "common/shared_ptr.h"
#include "core/device/device.h"

// Whether the first physical drive below the controller reports a port, or
// both a box and a bay; false without any physical drive.
bool hasPortAddressing(Common::shared_ptr<Core::Device> controller);
bool hasBoxBayAddressing(Common::shared_ptr<Core::Device> controller);

// One more than the highest array number among the controller's arrays; 0
// without arrays. Gaps are not filled.
std::int32_t nextArrayNumber(Common::shared_ptr<Core::Device> controller);
// The parent's logical-drive count; 0 without parent or count.
std::int32_t parentLogicalDriveCount(Common::shared_ptr<Core::Device> array);
// The array's logical drives among its direct children.
std::int32_t countLogicalDrives(Common::shared_ptr<Core::Device> array);

// Volume identifier of the logical drive with the one-based number below the
// controller; empty for a number that is not plain digits or not found.
std::string logicalDriveVolumeId(Common::shared_ptr<Core::Device> controller, std::string number);
// One-based number of the first logical drive below the controller with that
// volume identifier; empty when none has it, or when the text reads as 0.
std::string logicalDriveNumberForVolumeId(Common::shared_ptr<Core::Device> controller, const std::string& volumeId);

// The text read as a signed 32-bit number, plus or minus one, as "%d".
std::string plusOneText(std::string text);
std::string minusOneText(std::string text);
// The text read as a floating-point number, plus or minus 1.0, truncated
// toward zero to a 32-bit integer.
std::string plusOneRealText(const std::string& text);
std::string minusOneRealText(const std::string& text);

// "50" for "ATTR_VALUE_RAID_50"; empty when the trimmed text does not begin
// with that prefix.
std::string raidLevelNumber(std::string raid);
// The first three parts joined with ":".
std::string joinDriveAddress(std::vector<std::string> parts);
// True when every character is A to Z (also for the empty text).
bool isUpperCaseLetters(const std::string& text);
// Zero-based array index of a label: A to Z give 0 to 25, AA to ZZ give 26
// to 701; -1 for anything else.
std::int32_t arrayLabelToIndex(std::string label);
