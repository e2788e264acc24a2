#include "operations/write/controller/controller_settings_shared.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "common/convert.h"
#include "operations/common/operation_helpers.h"

namespace {

const std::size_t kRatioPrefix = 23; // "ATTR_VALUE_CACHE_RATIO_"

// A decimal floating-point number at the start of the text; 0 when there is none.
double Decimal(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

} // namespace

bool ControllerHasCachingLogicalDrive(Core::DeviceOperation&, Common::shared_ptr<Core::Device> controller)
{
    Core::DeviceList arrays = FindArraysBelow(controller);
    for (Core::DeviceList::iterator a = arrays.begin(); a != arrays.end(); ++a) {
        Core::DeviceList drives = FindLogicalDrivesBelow(*a);
        for (Core::DeviceList::iterator d = drives.begin(); d != drives.end(); ++d) {
            if ((*d)->HasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN") ||
                (*d)->HasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN")) {
                return true;
            }
        }
    }
    return false;
}

double BatteryBackedCachePercent(Core::DeviceOperation&, Common::shared_ptr<Core::Device> controller)
{
    if (!controller) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (controller->HasAttributeValue("ATTR_NAME_NO_BATTERY_WRITE_CACHE", "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED")) {
        return 100.0;
    }
    const std::uint32_t total = StringToUInt32Value(controller->GetAttributeString("ATTR_NAME_CACHE_SIZE_TOTAL"));
    const std::uint32_t unbacked =
        StringToUInt32Value(controller->GetAttributeString("ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC"));
    return static_cast<double>(total - unbacked) / static_cast<double>(total) * 100.0;
}

bool ParseCacheRatio(const Common::string& text, double* read, double* write)
{
    const std::string whole(text.c_str(), text.length());
    if (whole.size() < kRatioPrefix) {
        return false;
    }
    const std::string parts = whole.substr(kRatioPrefix);
    const std::string::size_type separator = parts.find('_');
    if (read != nullptr) {
        *read = Decimal(parts.substr(0, separator));
    }
    if (write != nullptr) {
        *write = separator == std::string::npos ? 0.0 : Decimal(parts.substr(separator + 1));
    }
    return true;
}

void FillAcceleratorMap(Common::shared_ptr<Core::Device> device, unsigned char* map, std::size_t bytes)
{
    Core::DeviceList drives = FindLogicalDrivesBelow(device);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        if (!(*it)->HasAttribute("ATTR_NAME_DRIVE_NUMBER") ||
            !(*it)->HasAttributeValue("ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED")) {
            continue;
        }
        const std::uint32_t number = StringToUInt32Value((*it)->GetAttributeString("ATTR_NAME_DRIVE_NUMBER"));
        if (number / 8 < bytes) {
            map[number / 8] = static_cast<unsigned char>(map[number / 8] | (1u << (number % 8)));
        }
    }
}
