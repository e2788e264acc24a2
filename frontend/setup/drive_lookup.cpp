/*
 * Answers questions about the device tree for script commands and turns numbers, RAID names, drive
 * addresses and array labels into the form the other side uses. The lookups either walk a device's
 * direct children or run a DeviceFinder filtered by attribute values, and a null device ends them
 * early with an empty answer. The volume lookups depend on the text converters: a script's drive
 * number goes through minusOneText before the search, and a found drive's number through
 * plusOneText on the way out. No state is kept between calls.
 */
#include "frontend/setup/drive_lookup.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/device/device_finder.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/setup/number_text.h"
#include "text/string_utils.h"

namespace {

// Only the pointer is handed over, so the copy ends at the first zero byte.
Common::string common(const std::string& text)
{
    return Common::string(text.c_str());
}

std::string standard(const Common::string& text)
{
    return std::string(text.c_str(), text.length());
}

// Both addressing checks judge a controller by this one drive. A null controller gives a null
// drive, which they test before asking for attributes.
Common::shared_ptr<Core::Device> firstPhysicalDrive(Common::shared_ptr<Core::Device> controller)
{
    if (!controller) {
        return Common::shared_ptr<Core::Device>();
    }
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    return finder.Find(2);
}

// The sum is not narrowed again, so the answer may lie just outside the 32-bit range: "2147483647"
// plus one gives "2147483648".
std::string offsetText(const std::string& text, std::int64_t offset)
{
    // 64-bit sum, so the ends of the 32-bit range cannot overflow.
    const std::int64_t value = static_cast<std::int64_t>(readInt32(text)) + offset;
    return std::to_string(static_cast<long long>(value));
}

// Adds first and truncates afterwards, so the fraction takes part: "2.7" plus 1.0 is 3.7 and gives
// "3", while "0.5" minus 1.0 is -0.5 and gives "0".
std::string offsetRealText(const std::string& text, double offset)
{
    // strtod for atof, which on Windows reads no "inf" or "nan".
    const double value = std::trunc(std::strtod(text.c_str(), nullptr) + offset);
    int whole = 0;
    // Casting NaN or an out-of-range double to int is undefined in C++, so NaN becomes 0 and the
    // rest is clamped before the cast: "3e9" ends as 2147483647.
    if (std::isnan(value)) {
        whole = 0;
    } else if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        whole = std::numeric_limits<std::int32_t>::max();
    } else if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        whole = std::numeric_limits<std::int32_t>::min();
    } else {
        whole = static_cast<int>(value);
    }
    return int32Text(whole);
}

bool isUpperCaseLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

} // namespace

bool hasPortAddressing(Common::shared_ptr<Core::Device> controller)
{
    Common::shared_ptr<Core::Device> drive = firstPhysicalDrive(controller);
    return drive && drive->HasAttribute("ATTR_NAME_PORT");
}

bool hasBoxBayAddressing(Common::shared_ptr<Core::Device> controller)
{
    Common::shared_ptr<Core::Device> drive = firstPhysicalDrive(controller);
    return drive && drive->HasAttribute("ATTR_NAME_BOX") && drive->HasAttribute("ATTR_NAME_BAY");
}

std::int32_t nextArrayNumber(Common::shared_ptr<Core::Device> controller)
{
    // Starting at -1 makes a controller without arrays come out as 0; arrays numbered 0, 1 and 4
    // give 5.
    std::int32_t highest = -1;
    if (!controller) {
        return 0;
    }
    for (Core::DeviceList::iterator it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
        if (!*it || !(*it)->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY")) {
            continue;
        }
        std::string number;
        getAttribute(*it, "ATTR_NAME_ARRAY_NUMBER", number);
        const std::int32_t value = readInt32(number);
        if (value > highest) {
            highest = value;
        }
    }
    // The highest number of the 32-bit range has no successor; stay there.
    return highest == std::numeric_limits<std::int32_t>::max() ? highest : highest + 1;
}

std::int32_t parentLogicalDriveCount(Common::shared_ptr<Core::Device> array)
{
    if (!array || !array->HasParent()) {
        return 0;
    }
    Common::shared_ptr<Core::Device> parent = array->GetParent();
    if (!parent) {
        return 0;
    }
    return readInt32(standard(parent->GetAttributeString("ATTR_NAME_LOGICAL_DRIVE_COUNT")));
}

std::int32_t countLogicalDrives(Common::shared_ptr<Core::Device> array)
{
    std::int32_t count = 0;
    if (!array) {
        return 0;
    }
    for (Core::DeviceList::iterator it = array->ChildrenBegin(); it != array->ChildrenEnd(); ++it) {
        if (*it && (*it)->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE")) {
            ++count;
        }
    }
    return count;
}

std::string logicalDriveVolumeId(Common::shared_ptr<Core::Device> controller, std::string number)
{
    if (!controller || number.empty() || !isNumber(number)) {
        return std::string();
    }
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
    // The tree counts from zero, so the script's drive "3" is searched for as "2".
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_NUMBER", Core::AttributeValue(common(minusOneText(number)))));
    Common::shared_ptr<Core::Device> drive = finder.Find(2);
    if (!drive) {
        return std::string();
    }
    return standard(drive->GetAttributeString("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER"));
}

std::string logicalDriveNumberForVolumeId(Common::shared_ptr<Core::Device> controller, const std::string& volumeId)
{
    if (!controller || readInt32(volumeId) == 0) {
        return std::string();
    }
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
    Core::DeviceList drives;
    finder.FindAll(drives, 2);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        // The whole identifier must match, and the first match ends the search. A drive the tree
        // numbers "0" is answered as "1".
        if (*it && (*it)->GetAttributeString("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER") == volumeId.c_str()) {
            return plusOneText(standard((*it)->GetAttributeString("ATTR_NAME_DRIVE_NUMBER")));
        }
    }
    return std::string();
}

std::string plusOneText(std::string text)
{
    return offsetText(text, 1);
}

std::string minusOneText(std::string text)
{
    return offsetText(text, -1);
}

std::string plusOneRealText(const std::string& text)
{
    return offsetRealText(text, 1.0);
}

std::string minusOneRealText(const std::string& text)
{
    return offsetRealText(text, -1.0);
}

std::string raidLevelNumber(std::string raid)
{
    static const std::string prefix = "ATTR_VALUE_RAID_";
    const std::string trimmed = trim(raid);
    // compare looks at no more than the prefix's length, so a shorter text is simply unequal and
    // substr is reached only with the prefix present. The bare prefix also gives an empty answer.
    if (trimmed.compare(0, prefix.size(), prefix) != 0) {
        return std::string();
    }
    return trimmed.substr(prefix.size());
}

std::string joinDriveAddress(std::vector<std::string> parts)
{
    std::string joined;
    // Parts past the third are dropped and fewer are joined as they are: "1", "2", "3", "4" gives
    // "1:2:3", and a single part gets no colon.
    for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
        if (i > 0) {
            joined += ":";
        }
        joined += parts[i];
    }
    return joined;
}

bool isUpperCaseLetters(const std::string& text)
{
    for (char c : text) {
        if (!isUpperCaseLetter(c)) {
            return false;
        }
    }
    return true;
}

std::int32_t arrayLabelToIndex(std::string label)
{
    // The letters check accepts an empty text, so emptiness is tested apart. The size limit keeps
    // the arithmetic below to one or two letters.
    if (label.empty() || label.size() > 2 || !isUpperCaseLetters(label)) {
        return -1;
    }
    if (label.size() == 1) {
        // 65 is the code of 'A', so "C" gives 67 - 65 = 2.
        return label[0] - 65;
    }
    // 1729 is 65 * 26 + 65 - 26: it takes out both letter codes and places AA right after Z. "AB"
    // gives 65 * 26 + 66 - 1729 = 27.
    return label[0] * 26 + label[1] - 1729;
}
