/*
 * Creates an array from the unassigned drives a caller names. The capability sorts the drives that
 * may be used by interface, and the operation takes the chosen unique IDs back as arguments.
 * BuildArray looks each drive up, holds all of them to one interface and turns their device
 * numbers into bits of a drive map; CreateArrayFromDriveMap then checks the drive limit, numbers
 * the array and builds the object, which BuildArray publishes under the device. The array number
 * travels back in the operation result, where callers such as the array clone pick it up.
 */
#include "operations/write/create/create_array.h"

#include <cstddef>

#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"

namespace {

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kInterface = "ATTR_NAME_INTERFACE";
const char* const kSasSsd = "ATTR_VALUE_INTERFACE_SAS_SSD";
const char* const kSataSsd = "ATTR_VALUE_INTERFACE_SATA_SSD";

// The order in which the capability offers the interfaces.
const char* const kInterfaces[] = {
    kSasSsd,
    "ATTR_VALUE_INTERFACE_SAS",
    kSataSsd,
    "ATTR_VALUE_INTERFACE_SATA",
    "ATTR_VALUE_INTERFACE_SAS_LOGICAL",
    "ATTR_VALUE_INTERFACE_SATA_LOGICAL",
    "ATTR_VALUE_INTERFACE_PARALLEL",
};
// Taken from the table itself, so the array of drive classes in GetCapability grows with it. Both
// are walked with one index: entry i of one belongs to entry i of the other.
const std::size_t kInterfaceCount = sizeof(kInterfaces) / sizeof(kInterfaces[0]);

// Statuses of unassigned drives no new array may take.
const char* const kUnusable[] = {
    "ATTR_VALUE_STATUS_NOT_SUPPORTED",   "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE", "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS",
    "ATTR_VALUE_STATUS_ERASE_COMPLETED", "ATTR_VALUE_STATUS_ERASE_FAILED",     "ATTR_VALUE_STATUS_ERASE_ABORTED",
    "ATTR_VALUE_STATUS_SIZE_NOT_VALID",
};

// Adds a reason to the failed status, so the caller can tell, for example, too many drives from
// drives of the wrong type.
Core::OperationReturn Failure(const char* reason)
{
    Core::OperationReturn result(kFailure);
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON", Core::AttributeValue(reason)));
    return result;
}

} // namespace

// Returns 0 when the device is null, lacks the attribute or holds it as another type than unsigned
// short. CreateArrayFromDriveMap takes that 0 literally and then refuses every map with a drive in
// it.
std::uint16_t DrivesPerArrayLimit(const Common::shared_ptr<Core::Device>& device)
{
    if (!device || !device->HasPrivateAttribute("ATTR_NAME_MAX_DRIVES_PER_ARRAY")) {
        return 0;
    }
    const Common::Any value = device->GetPrivateAttribute("ATTR_NAME_MAX_DRIVES_PER_ARRAY");
    const unsigned short* limit = value.get<unsigned short>();
    return limit != nullptr ? *limit : 0;
}

bool PredictiveSpareRebuild(const Common::shared_ptr<Core::Device>& domain)
{
    return domain &&
           domain->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
}

// Works by exclusion: a status outside the list is accepted. Predictive failure is the one status
// that depends on the controller's setting and is refused only while predictive spare rebuild is
// on.
bool OfferedForNewArray(Core::Device& drive, bool predictiveSpareRebuild)
{
    const Common::string status = drive.GetAttributeString("ATTR_NAME_STATUS");
    for (const char* unusable : kUnusable) {
        if (status == unusable) {
            return false;
        }
    }
    return !(predictiveSpareRebuild && status == Common::string("ATTR_VALUE_STATUS_PREDICTIVE_FAILURE"));
}

namespace {

// The drive's device number when it names a bit of a map of `bits` bits. The
// number is a 16-bit one (controllers address up to 1024 drives); a text
// beyond that, or beyond the map, names no bit.
bool DeviceNumberBit(const Common::string& text, std::uint64_t bits, std::uint64_t& bit)
{
    const char* cursor = text.c_str();
    // Leading blanks, the control characters from tab to carriage return, and one plus sign are
    // skipped. A minus sign is not, so a negative text has no digits and is refused.
    while (*cursor == ' ' || (*cursor >= '\t' && *cursor <= '\r')) {
        ++cursor;
    }
    if (*cursor == '+') {
        ++cursor;
    }
    std::uint64_t value = 0;
    bool digits = false;
    while (*cursor >= '0' && *cursor <= '9') {
        digits = true;
        value = value * 10u + static_cast<std::uint64_t>(*cursor - '0');
        // Testing after each digit keeps the value from ever overflowing, however long the text
        // is. "70000" is refused at its fifth digit, while "65535" passes on to the check against
        // the map.
        if (value > 0xFFFFu) {
            return false;
        }
        ++cursor;
    }
    // Bits count from 0, so a map of 1024 bits takes 0 to 1023 and refuses 1024. Reading stops at
    // the first character that is not a digit, so text after the number is ignored. On refusal the
    // output keeps its old value.
    if (!digits || value >= bits) {
        return false;
    }
    bit = value;
    return true;
}

} // namespace

// Leaves the array pointer untouched both on failure and for an empty map, and the empty map still
// returns success. Callers must therefore test the pointer as well as the result.
Core::OperationReturn CreateArrayFromDriveMap(bool caching, const DriveMap& dataDrives, const Common::string& interfaceText,
                                              Common::shared_ptr<Core::Device> domain, BMICDevice& controller,
                                              Common::shared_ptr<Schema::Array>& array)
{
    Core::OperationReturn result(kSuccess);
    const std::uint64_t count = dataDrives.CountSetBits();
    if (count > DrivesPerArrayLimit(FindArrayController(domain))) {
        return Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_EXCEEDED_MAXIMUM_PHYSICAL_DRIVES_PER_ARRAY");
    }
    if (count == 0) {
        return result;
    }
    // The number is the count of arrays already there (kept in 8 bits), not
    // the lowest free number.
    Core::DeviceList arrays = FindArraysBelow(domain);
    const std::uint16_t number = static_cast<std::uint8_t>(arrays.size());
    // Set only for a non-caching array on SSDs, SAS or SATA, when the storage system reports
    // support for I/O bypass. One interface text can speak for the whole map because BuildArray
    // has already refused mixed interfaces.
    const bool accelerated =
        !caching && domain &&
        domain->HasPrivateAttributeValue("ATTR_NAME_IO_BYPASS_SUPPORTED", "ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE") &&
        (interfaceText == kSasSsd || interfaceText == kSataSsd);
    const PhysicalDriveMap empty(controller);
    Schema::Array* made = new Schema::Array(number, LogicalDriveMap(controller), dataDrives, empty, empty, empty, empty,
                                            Schema::VolumeList(), 0, accelerated);
    // The shared pointer owns the object from here; the raw pointer below stays valid because the
    // caller's reference keeps the array alive.
    array = Common::shared_ptr<Schema::Array>(made);
    // The number is read back from the array, so the result carries the very text a later search
    // by array number has to match.
    const Common::string published = made->GetAttributeString("ATTR_NAME_ARRAY_NUMBER");
    if (!published.empty()) {
        Core::AttributePublisher::PublishAttribute(
            result, Core::AttributePair("ATTR_NAME_ARRAY_NUMBER", Core::AttributeValue(published)));
    }
    return result;
}

namespace Operations {

// With caching off, BuildArray accepts drives of any interface. With it on, it takes SSDs only and
// marks the finished array as a cache array.
WriteCreateArray::WriteCreateArray() : Core::DeviceOperation(7), m_caching(false) {}

Common::string WriteCreateArray::GetName() const
{
    return "OPERATION_WRITE_CREATE_ARRAY";
}

std::int32_t WriteCreateArray::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteCreateArray::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new FilterCreateArray());
}

// Searches from the storage system above the device, puts each usable drive into the class of its
// interface, then wraps every class that has drives in an interface instance. Without a storage
// system, or without a usable drive, the root stays empty.
Common::shared_ptr<Core::Capability> WriteCreateArray::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
    if (!domain) {
        return root;
    }
    const std::uint16_t limit = DrivesPerArrayLimit(domain);
    const bool predictiveSpareRebuild = PredictiveSpareRebuild(domain);

    Common::shared_ptr<Core::Capability> drives[kInterfaceCount];
    for (std::size_t i = 0; i < kInterfaceCount; ++i) {
        drives[i] = Common::shared_ptr<Core::Capability>(new CapabilityClass(
            kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_MULTIPLE", "ATTR_VALUE_ACTION_ABSOLUTE",
            "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    }
    Core::DeviceList candidates;
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
    finder.FindAll(candidates, 2);
    for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
        // A drive without an interface could not be put in any class. One whose interface is not
        // in the table matches nothing in the loop below and is likewise left out.
        if (!OfferedForNewArray(**it, predictiveSpareRebuild) || !(*it)->HasAttribute(kInterface)) {
            continue;
        }
        const Common::string interfaceText = (*it)->GetAttributeString(kInterface);
        for (std::size_t i = 0; i < kInterfaceCount; ++i) {
            if (interfaceText == kInterfaces[i]) {
                drives[i]->AddChild(Common::shared_ptr<Core::Capability>(
                    new CapabilityInstance((*it)->GetAttribute(kUniqueId), false, false)));
                break;
            }
        }
    }

    // The interface only groups the drives and carries no action: BuildArray reads nothing but
    // unique IDs and takes the interface from the drives themselves.
    Common::shared_ptr<Core::Capability> interfaces(new CapabilityClass(kInterface, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                        "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                        "ATTR_VALUE_ACTION_NONE",
                                                                        "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    bool first = true;
    for (std::size_t i = 0; i < kInterfaceCount; ++i) {
        // Interfaces without drives are skipped before the flag is used, so it goes to the first
        // interface that has something to offer. With only SAS and SATA drives present, that is
        // SAS.
        if (drives[i]->ChildrenBegin() == drives[i]->ChildrenEnd()) {
            continue;
        }
        Core::AttributePublisher::PublishAttribute(
            *drives[i], Core::AttributePair("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", Core::AttributeValue(UInt16ToString(limit))));
        Core::AttributePublisher::PublishAttribute(
            *drives[i], Core::AttributePair("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", Core::AttributeValue("1")));
        Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(kInterfaces[i], first, false));
        instance->AddChild(drives[i]);
        interfaces->AddChild(instance);
        first = false;
    }
    if (interfaces->ChildrenBegin() != interfaces->ChildrenEnd()) {
        root->AddChild(interfaces);
    }
    return root;
}

Core::OperationReturn WriteCreateArray::Visit(Schema::StorageSystem& device)
{
    // The same object is passed twice, once as the tree node the array is published under and once
    // as the device that the drive maps are built for.
    return BuildArray(device, device);
}

Core::OperationReturn WriteCreateArray::Visit(Schema::ArrayController& device)
{
    return BuildArray(device, device);
}

// Goes through the arguments once, checking each drive before its bit is set, and builds the array
// only after the whole list has passed.
Core::OperationReturn WriteCreateArray::BuildArray(Core::Device& device, BMICDevice& bmic)
{
    Core::OperationReturn result(kSuccess);
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(device.GetSelf());
    if (!domain) {
        return Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_DRIVE_TYPE");
    }
    const bool noSas = domain->HasAttributeValue("ATTR_NAME_CONTROLLER_HAS_UNSUPPORTED_SAS_DRIVES",
                                                 "ATTR_VALUE_CONTROLLER_HAS_UNSUPPORTED_SAS_DRIVES_TRUE");
    PhysicalDriveMap map(bmic);
    // The map's size is given in bytes, so a map of 128 bytes has room for device numbers 0 to
    // 1023.
    const std::uint64_t bits = map.GetByteSize() * 8;
    Common::string firstInterface;
    std::uint32_t accepted = 0;
    bool invalidDriveType = false;
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        if (!result.Succeeded() || invalidDriveType) {
            break;
        }
        if (it->first != ACTION_ABSOLUTE_SET || it->second.first != kUniqueId) {
            continue;
        }
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair(kUniqueId, it->second.second));
        Common::shared_ptr<Core::Device> drive = finder.Find(2);
        if (!drive) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            break;
        }
        const Common::string interfaceText = drive->GetAttributeString(kInterface);
        const bool sas = interfaceText == "ATTR_VALUE_INTERFACE_SAS" || interfaceText == kSasSsd;
        const bool ssd = interfaceText == kSasSsd || interfaceText == kSataSsd;
        // SAS drives, SSDs included, are refused when the storage system reports unsupported SAS
        // drives. A caching array refuses everything that is not an SSD.
        if ((noSas && sas) || (m_caching && !ssd)) {
            invalidDriveType = true;
            break;
        }
        // A drive without a device number has no bit to set. It is passed over and not counted as
        // accepted.
        if (!drive->HasAttribute("ATTR_NAME_DEVICE_NUMBER")) {
            continue;
        }
        // The first accepted drive sets the interface for the array, and a later drive with
        // another one ends the loop.
        if (!firstInterface.empty() && firstInterface != interfaceText) {
            invalidDriveType = true;
            break;
        }
        // A number the map cannot hold would set another drive's bit.
        std::uint64_t bit = 0;
        if (!DeviceNumberBit(drive->GetAttributeString("ATTR_NAME_DEVICE_NUMBER"), bits, bit)) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            return result;
        }
        if (firstInterface.empty()) {
            firstInterface = interfaceText;
        }
        ++accepted;
        // GetCapability searches for unassigned drives only, so this change also takes the drive
        // out of what is offered for the next array.
        Core::AttributePublisher::PublishAttribute(
            *drive, Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_DATA")));
        map.SetBit(bit);
    }
    // An empty request has to be caught here, because CreateArrayFromDriveMap would return success
    // for an empty map without making an array.
    if (invalidDriveType || accepted == 0) {
        return Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_DRIVE_TYPE");
    }
    if (!result.Succeeded()) {
        return result;
    }
    Common::shared_ptr<Schema::Array> array;
    result = CreateArrayFromDriveMap(m_caching, map, firstInterface, domain, bmic, array);
    if (result.Succeeded() && array) {
        // The array becomes part of the tree only now, after every check has passed.
        PublishDevice(device, Common::shared_ptr<Core::Device>(array));
        if (m_caching) {
            Core::AttributePublisher::PublishAttribute(
                *array, Core::AttributePair("ATTR_NAME_ARRAY_TYPE", Core::AttributeValue("ATTR_VALUE_ARRAY_TYPE_CACHE")));
        }
    }
    return result;
}

} // namespace Operations
