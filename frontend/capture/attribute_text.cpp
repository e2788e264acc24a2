/*
 * Turns device attributes, associations and drive positions into plain text, and converts stripe
 * sizes and cache ratios between their stored and script forms. The attribute getters share one
 * pattern: a null device returns at once, a missing attribute clears the output, and only then is
 * the value read. The drive helpers build on them and on the device's own lists, with driveAddress
 * supplying every address in driveAddressList. Unusable input mostly yields an empty text, so
 * callers test for that and not for an error.
 */
#include "frontend/capture/attribute_text.h"

#include <cstdint>
#include <cstdio>

#include "common/any.h"
#include "core/device/device_association.h"
#include "frontend/setup/drive_lookup.h"
#include "text/attribute_format.h"
#include "text/capacity.h"
#include "text/numbers.h"

namespace {

std::string text(const Common::string& value) { return std::string(value.c_str(), value.length()); }

std::string typeOf(const Common::shared_ptr<Core::Device>& device)
{
    return text(device->GetAttributeString("ATTR_NAME_TYPE"));
}

// The key is the owner's type, the related device's type and the association name run together
// without separators, in that order. A relation not listed here is left out of relatedDevices,
// even if the device reports it.
bool takenAssociation(const std::string& key)
{
    static const char* const keys[] = {
        "ATTR_VALUE_TYPE_ARRAYATTR_VALUE_TYPE_PHYSICAL_DRIVEASSOCIATION_SPARE_DRIVE",
        "ATTR_VALUE_TYPE_ARRAYATTR_VALUE_TYPE_PHYSICAL_DRIVEASSOCIATION_DATA_DRIVE",
        "ATTR_VALUE_TYPE_STORAGE_SYSTEMATTR_VALUE_TYPE_PHYSICAL_DRIVEASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE",
        "ATTR_VALUE_TYPE_ARRAY_CONTROLLERATTR_VALUE_TYPE_PHYSICAL_DRIVEASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE",
    };
    for (const char* candidate : keys)
        if (key == candidate)
            return true;
    return false;
}

} // namespace

bool getAttribute(Common::shared_ptr<Core::Device> device, const Common::string& name, std::string& out)
{
    if (!device)
        return false;
    if (!device->HasAttribute(name)) {
        // Clearing keeps a caller that reuses one string from taking the previous attribute's
        // value for this one.
        out.clear();
        return false;
    }
    out = text(device->GetAttributeString(name));
    return true;
}

bool getAttributeCommon(Common::shared_ptr<Core::Device> device, const Common::string& name, Common::string& out)
{
    if (!device)
        return false;
    if (!device->HasAttribute(name)) {
        out.clear();
        return false;
    }
    out = device->GetAttributeString(name);
    return true;
}

bool getPrivateAttribute(Common::shared_ptr<Core::Device> device, const Common::string& name, std::string& out)
{
    if (!device)
        return false;
    if (!device->HasPrivateAttribute(name)) {
        out.clear();
        return false;
    }
    // A private attribute is held as a typed value and not as a string, hence the conversion
    // through toString.
    out = text(device->GetPrivateAttribute(name).toString());
    return true;
}

bool getAttributeDisplay(Common::shared_ptr<Core::Device> device, const Common::string& name, std::string& out)
{
    if (!device)
        return false;
    if (!device->HasAttribute(name)) {
        out.clear();
        return false;
    }
    out = text(formatAttributeValue(name, device->GetAttributeString(name), Common::string()));
    return true;
}

// Associated devices come first, in association order, then the children. Nothing removes
// duplicates, so a device reachable both ways is listed twice.
Common::list<Common::shared_ptr<Core::Device>> relatedDevices(Common::shared_ptr<Core::Device> device,
                                                              const std::string& typeFilter)
{
    Common::list<Common::shared_ptr<Core::Device>> related;
    if (!device)
        return related;
    const std::string ownType = typeOf(device);
    for (Core::AssociationList::iterator a = device->AssociationsBegin(); a != device->AssociationsEnd(); ++a) {
        Common::shared_ptr<Core::DeviceAssociation> association = *a;
        if (!association)
            continue;
        const std::string name = text(association->GetName());
        for (Core::DeviceList::iterator d = association->DevicesBegin(); d != association->DevicesEnd(); ++d) {
            if (*d && takenAssociation(ownType + typeOf(*d) + name))
                related.push_back(*d);
        }
    }
    for (Core::DeviceList::iterator c = device->ChildrenBegin(); c != device->ChildrenEnd(); ++c)
        if (*c)
            related.push_back(*c);
    // An empty filter means all types, so the second pass runs only for a named type.
    if (typeFilter.empty())
        return related;
    Common::list<Common::shared_ptr<Core::Device>> filtered;
    for (Common::list<Common::shared_ptr<Core::Device>>::iterator it = related.begin(); it != related.end(); ++it)
        if (typeOf(*it) == typeFilter)
            filtered.push_back(*it);
    return filtered;
}

std::string driveAddressList(Common::shared_ptr<Core::Device> device, const Common::string& associationName)
{
    std::string joined;
    if (!device)
        return joined;
    Common::shared_ptr<Core::DeviceAssociation> association = device->GetAssociation(associationName);
    if (!association)
        return joined;
    bool first = true;
    for (Core::DeviceList::iterator d = association->DevicesBegin(); d != association->DevicesEnd(); ++d) {
        if (!first)
            joined += ",";
        // A null entry is not skipped but adds "Unknown", so the list has one item per entry of
        // the association.
        joined += driveAddress(*d);
        first = false;
    }
    return joined;
}

// Picks the fullest form the drive's attributes allow, so the order of the tests matters: port and
// box, then box alone, then the parallel SCSI bus and id.
std::string driveAddress(Common::shared_ptr<Core::Device> drive)
{
    if (!drive)
        return "Unknown";
    std::string box = text(drive->GetAttributeString("ATTR_NAME_BOX"));
    std::string bay = text(drive->GetAttributeString("ATTR_NAME_BAY"));
    std::string port = text(drive->GetAttributeString("ATTR_NAME_PORT"));
    if (box == "ATTR_VALUE_BOX_UNKNOWN")
        box = "Unknown";
    if (bay == "ATTR_VALUE_BAY_UNKNOWN")
        bay = "Unknown";
    if (port == "ATTR_VALUE_PORT_UNKNOWN")
        port = "Unknown";
    // Presence is asked separately from the value: a box that is reported but unknown still
    // selects a form with a box, as in "1I:Unknown:3".
    const bool hasBox = drive->HasAttribute("ATTR_NAME_BOX");
    const bool hasPort = drive->HasAttribute("ATTR_NAME_PORT");
    if (hasBox && hasPort)
        return port + ":" + box + ":" + bay;
    if (hasBox)
        return box + ":" + bay;
    // The bus is shown counted from one while the id stays as stored, so bus 0 with id 3 gives
    // "1:3".
    if (drive->HasAttribute("ATTR_NAME_SCSI_BUS"))
        return plusOneText(text(drive->GetAttributeString("ATTR_NAME_SCSI_BUS"))) + ":" +
               text(drive->GetAttributeString("ATTR_NAME_SCSI_ID"));
    if (hasPort)
        return port + ":" + box + ":" + bay;
    return "Unknown";
}

// Logical and plain variants of SAS and SATA share a word, while the solid-state ones have their
// own.
std::string interfaceWord(const std::string& value)
{
    if (value == "ATTR_VALUE_INTERFACE_PARALLEL")
        return "SCSI";
    if (value == "ATTR_VALUE_INTERFACE_SATA" || value == "ATTR_VALUE_INTERFACE_SATA_LOGICAL")
        return "SATA";
    if (value == "ATTR_VALUE_INTERFACE_SAS" || value == "ATTR_VALUE_INTERFACE_SAS_LOGICAL")
        return "SAS";
    if (value == "ATTR_VALUE_INTERFACE_SATA_SSD")
        return "SATASSD";
    if (value == "ATTR_VALUE_INTERFACE_SAS_SSD")
        return "SASSSD";
    return std::string();
}

std::string driveSizeAndInterface(Common::shared_ptr<Core::Device> drive)
{
    if (!drive)
        return std::string();
    std::string interfaceText;
    getAttributeDisplay(drive, "ATTR_NAME_INTERFACE", interfaceText);
    return text(formatCapacityText(drive->GetAttributeString("ATTR_NAME_TOTAL_BLOCKS"), CAPACITY_STYLE_NOMINAL)) +
           ", " + interfaceText;
}

// For example, 64 KiB gives "128". 12 KiB lies within the range but makes 24 blocks, which is not
// a multiple of 16, so it gives an empty text.
Common::string kilobytesToBlocksText(const Common::string& kilobytes)
{
    // Out-of-range values are refused before doubling, so nothing wraps.
    const int64_t kib = toInt64(kilobytes);
    if (kib < 8 || kib > 4096)
        return Common::string();
    const int64_t blocks = kib * 2;
    if (blocks % 16 != 0)
        return Common::string();
    // 24 characters hold any signed 64-bit decimal with its sign and terminator.
    char number[24];
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(blocks));
    return Common::string(number);
}

// The reverse of kilobytesToBlocksText, but without its range and step checks: 128 gives "64", and
// a single block gives "0", not an empty text.
Common::string blocksToKilobytesText(const Common::string& blocks)
{
    const int64_t count = toInt64(blocks);
    if (count <= 0)
        return Common::string();
    char number[24];
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(count / 2));
    return Common::string(number);
}

// Only the length of the prefix is checked, not its wording. Without an underscore in the
// remainder, the whole remainder serves as both read and write; with several, the first one splits
// and the others stay in write.
void splitCacheRatio(const std::string& value, std::string& read, std::string& write)
{
    static const std::size_t prefixLength = 23; // "ATTR_VALUE_CACHE_RATIO_"
    read.clear();
    write.clear();
    // A value too short to hold the prefix carries no ratio.
    if (value.length() < prefixLength)
        return;
    const std::string rest = value.substr(prefixLength);
    const std::size_t separator = rest.find('_');
    if (separator == std::string::npos) {
        read = rest;
        write = rest;
        return;
    }
    read = rest.substr(0, separator);
    write = rest.substr(separator + 1);
}

// Tests by opening, so a file that exists but may not be read by this process counts as absent.
bool fileExists(const Common::string& fileName)
{
    std::FILE* file = std::fopen(fileName.c_str(), "r");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}
