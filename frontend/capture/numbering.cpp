#include "frontend/capture/numbering.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "common/convert.h"
#include "core/device/device_finder.h"
#include "text/string_utils.h"

namespace CaptureNumbers {

namespace {

// True when the text reads as the decimal number 0: no digits after the
// white space and sign, or only zeros. Judged on the digits themselves, so a
// long identifier never wraps to 0.
bool readsAsZero(const std::string& value)
{
    std::size_t i = 0;
    while (i < value.length() && std::isspace(static_cast<unsigned char>(value[i])))
        ++i;
    if (i < value.length() && (value[i] == '+' || value[i] == '-'))
        ++i;
    for (; i < value.length() && std::isdigit(static_cast<unsigned char>(value[i])); ++i)
        if (value[i] != '0')
            return false;
    return true;
}

} // namespace

std::string plusOneText(std::string value)
{
    unsigned int number = 0;
    StringToUInt32(number, Common::string(value.c_str()));
    // Unsigned addition: the largest value wraps instead of overflowing.
    const int32_t next = static_cast<int32_t>(number + 1u);
    char text[16];
    std::snprintf(text, sizeof text, "%d", next);
    return text;
}

std::string raidLevelNumber(std::string value)
{
    static const std::string prefix = "ATTR_VALUE_RAID_";
    const std::string trimmed = trim(value);
    if (trimmed.compare(0, prefix.length(), prefix) != 0)
        return std::string();
    return trimmed.substr(prefix.length());
}

std::string logicalDriveNumberForVolumeId(Common::shared_ptr<Core::Device> device, const std::string& volumeId)
{
    if (!device || readsAsZero(volumeId))
        return std::string();
    Core::DeviceFinder finder(device);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
    Core::DeviceList drives;
    finder.FindAll(drives, 2);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        if (*it && (*it)->GetAttributeString("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER") == volumeId.c_str())
            return plusOneText((*it)->GetAttributeString("ATTR_NAME_DRIVE_NUMBER").c_str());
    }
    return std::string();
}

} // namespace CaptureNumbers
