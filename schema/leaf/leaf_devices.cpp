/*
 * Implements three leaf devices: tape drives, disk extents and remote volumes. Their main
 * constructors publish the type and, for the first two, a number, and the unique id is built later
 * on request. Tape drives and extents put the id of an ancestor in front, so their ids are
 * complete only once they hang in the tree, while a remote volume uses its own attributes alone.
 * Operations come in through AcceptOperation, which brings them to the visitor for the device's
 * class.
 */
#include "schema/leaf/leaf_devices.h"

#include "common/convert.h"
#include "core/device/device_finder.h"

namespace Schema {

namespace {
const char* const kType = "ATTR_NAME_TYPE";
const char* const kDiskExtentType = "ATTR_VALUE_TYPE_DISK_EXTENT";
const char* const kExtentNumber = "ATTR_NAME_DISK_EXTENT_NUMBER";

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// The path of the nearest logical drive at or above the parent; empty when
// there is none.
Common::string LogicalDrivePath(Core::Device& device)
{
    Common::shared_ptr<Core::Device> parent = device.GetParent();
    if (!parent) {
        return Common::string();
    }
    Core::DeviceFinder finder(parent);
    finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
    Common::shared_ptr<Core::Device> drive = finder.Find(1);
    return drive ? drive->GetUniqueId() : Common::string();
}
} // namespace

VisitorTapeDrive::~VisitorTapeDrive() {}
VisitorDiskExtent::~VisitorDiskExtent() {}
VisitorRemoteVolume::~VisitorRemoteVolume() {}

// ---- TapeDrive -----------------------------------------------------------------

TapeDrive::TapeDrive(DexmoHandle handle, std::uint16_t deviceNumber)
    : ConcreteSCSIDevice(handle), m_deviceNumber(deviceNumber)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_TAPE_DRIVE");
    // The number is held twice, as attribute text and as a member. Equals and BuildUniqueId use
    // the member, so publishing another number later would not change the drive's identity.
    Publish(*this, "ATTR_NAME_DEVICE_NUMBER", DecimalText(deviceNumber));
}

// Copies the device base, the SCSI adapter and the number, while the BMIC adapter, the operation
// registry and the allocator base start fresh. Clone goes through here, so a new member has to be
// added to this list by hand or clones will lack its value.
TapeDrive::TapeDrive(const TapeDrive& other)
    : Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, TapeDrive>(other), BMICForwardDevice(),
      ConcreteSCSIDevice(other), DeviceOperationRegistry<TapeDrive>(), Common::LocalStaticAllocator<TapeDrive, 129, 8>(),
      m_deviceNumber(other.m_deviceNumber)
{
}

TapeDrive::~TapeDrive() {}

// Compares class and device number and leaves the domain out: two tape drives numbered 5 are equal
// whatever their parents.
bool TapeDrive::Equals(Core::Device* other)
{
    TapeDrive* tape = dynamic_cast<TapeDrive*>(other);
    return tape != nullptr && tape->m_deviceNumber == m_deviceNumber;
}

Common::string TapeDrive::BuildUniqueId()
{
    // Number 5 in a domain with id P gives "P,TD:5"; outside a tree it is ",TD:5".
    return DomainPath(*this) + ",TD:" + DecimalText(m_deviceNumber);
}

// Handing over *this with its own class is what selects the right Visit. An operation that is no
// VisitorTapeDrive gets the not-reachable result.
Core::OperationReturn TapeDrive::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorTapeDrive>(*this, visitor);
}

// ---- DiskExtent -----------------------------------------------------------------

DiskExtent::DiskExtent(std::uint32_t number, std::uint64_t offset, std::uint64_t size, const Common::string& mountPoint)
{
    const unsigned long long offsetValue = offset;
    const unsigned long long sizeValue = size;
    Publish(*this, kType, kDiskExtentType);
    Publish(*this, kExtentNumber, DecimalText(number));
    Publish(*this, "ATTR_NAME_DISK_EXTENT_OFFSET", UInt64ToString(offsetValue));
    Publish(*this, "ATTR_NAME_DISK_EXTENT_SIZE", UInt64ToString(sizeValue));
    if (!mountPoint.empty()) {
        Publish(*this, "ATTR_NAME_DISK_EXTENT_MOUNT_POINT", mountPoint);
    }
}

// The class has no members of its own, so the device base is the only one built from the other
// object.
DiskExtent::DiskExtent(const DiskExtent& other)
    : Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, DiskExtent>(other),
      DeviceOperationRegistry<DiskExtent>(), Common::LocalStaticAllocator<DiskExtent, 1, 8>()
{
}

DiskExtent::~DiskExtent() {}

// Sameness by type and extent number text, whatever the other object's class.
bool DiskExtent::Equals(Core::Device* other)
{
    // Both objects must carry the number, so two extents without one are not the same. The logical
    // drive is not compared: extent 0 equals extent 0 of another drive.
    return other != nullptr && other->GetAttributeString(kType) == kDiskExtentType && HasAttribute(kExtentNumber) &&
           other->HasAttribute(kExtentNumber) &&
           other->GetAttributeString(kExtentNumber) == GetAttributeString(kExtentNumber);
}

Common::string DiskExtent::BuildUniqueId()
{
    // Extent 3 on a logical drive with id P gives "P,DE:3"; with no logical drive found it is
    // ",DE:3".
    return LogicalDrivePath(*this) + ",DE:" + GetAttributeString(kExtentNumber);
}

Core::OperationReturn DiskExtent::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorDiskExtent>(*this, visitor);
}

// ---- RemoteVolume -----------------------------------------------------------------

RemoteVolume::RemoteVolume()
{
    // Only the type is set here. Until the volume attributes are published, BuildUniqueId yields
    // the bare "RV:".
    Publish(*this, kType, "ATTR_VALUE_TYPE_REMOTE_VOLUME");
}

RemoteVolume::RemoteVolume(const RemoteVolume& other)
    : Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, RemoteVolume>(other),
      DeviceOperationRegistry<RemoteVolume>(), Common::LocalStaticAllocator<RemoteVolume, 3, 8>()
{
}

RemoteVolume::~RemoteVolume() {}

bool RemoteVolume::Equals(Core::Device* other)
{
    RemoteVolume* volume = dynamic_cast<RemoteVolume*>(other);
    // Sameness rests on the unique id, so it tells volumes apart only as far as their published
    // attributes do.
    return volume != nullptr && volume->GetUniqueId() == GetUniqueId();
}

Common::string RemoteVolume::BuildUniqueId()
{
    // The order of this list is part of the id, so changing it would rename existing volumes.
    static const char* const parts[] = {"ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "ATTR_NAME_VOLUME_BUS_ID",
                                        "ATTR_NAME_VOLUME_TARGET_ID", "ATTR_NAME_VOLUME_LUN_ID",
                                        "ATTR_NAME_VOLUME_DISK_ID"};
    Common::string path("RV:");
    for (const char* name : parts) {
        // Missing parts are skipped and the others joined without a separator: bus 0, target 1 and
        // LUN 2 alone give "RV:012".
        if (HasAttribute(name)) {
            path += GetAttributeString(name);
        }
    }
    // The volume number has a marker of its own, so number 4 turns "RV:012" into "RV:012,V:4".
    if (HasAttribute("ATTR_NAME_VOLUME_NUMBER")) {
        path += ",V:";
        path += GetAttributeString("ATTR_NAME_VOLUME_NUMBER");
    }
    return path;
}

Core::OperationReturn RemoteVolume::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorRemoteVolume>(*this, visitor);
}

} // namespace Schema
