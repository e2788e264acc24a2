/*
 * Represents a logical drive as a set of published text attributes, which the other methods read
 * back instead of keeping fields of their own. The constructor publishes type and number first
 * among them, and equality, the unique id and GetDriveNumber all rest on these two. Operations
 * arrive as visitors and are passed on by AcceptOperation. A free function at the end extends the
 * drive's list of states.
 */
#include "schema/drive/logical_drive.h"

#include "common/convert.h"

namespace Schema {

namespace {
const char* const kType = "ATTR_NAME_TYPE";
const char* const kDriveNumber = "ATTR_NAME_DRIVE_NUMBER";
const char* const kLogicalDriveType = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}
} // namespace

VisitorLogicalDrive::~VisitorLogicalDrive() {}

LogicalDrive::LogicalDrive(std::uint16_t number, const Common::string& busId, const Common::string& targetId,
                           const Common::string& lunId, const Common::string& diskId, DexmoHandle handle,
                           std::uint8_t inUseByOs, const Common::string& accessName)
    : ConcreteSCSIDevice(handle)
{
    Publish(*this, kType, kLogicalDriveType);
    Publish(*this, kDriveNumber, DecimalText(number));
    Publish(*this, "ATTR_NAME_VOLUME_BUS_ID", busId);
    Publish(*this, "ATTR_NAME_VOLUME_TARGET_ID", targetId);
    Publish(*this, "ATTR_NAME_VOLUME_LUN_ID", lunId);
    Publish(*this, "ATTR_NAME_VOLUME_DISK_ID", diskId);
    Publish(*this, "ATTR_NAME_DRIVE_IN_USE_BY_OS",
            inUseByOs != 0 ? "ATTR_VALUE_DRIVE_IN_USE_BY_OS_TRUE" : "ATTR_VALUE_DRIVE_IN_USE_BY_OS_FALSE");
    // Without an access name the attribute is left out rather than published empty.
    if (!accessName.empty()) {
        Publish(*this, "ATTR_NAME_DRIVE_ACCESS_NAME", accessName);
    }
}

// Publishes nothing itself. The forwarding, registry and allocator bases start fresh, while the
// composite and SCSI bases are copied from the other drive.
LogicalDrive::LogicalDrive(const LogicalDrive& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, LogicalDrive>(other),
      BMICForwardDevice(), ConcreteSCSIDevice(other), DeviceOperationRegistry<LogicalDrive>(),
      Common::LocalStaticAllocator<LogicalDrive, 33, 8>()
{
}

LogicalDrive::~LogicalDrive() {}

std::uint16_t LogicalDrive::GetDriveNumber(const Core::Device& device)
{
    unsigned short number = 0;
    // The result of the conversion is not checked, so a 0 can mean drive 0 as well as no usable
    // number.
    StringToUInt16(number, device.GetAttributeString(kDriveNumber));
    return number;
}

std::uint16_t LogicalDrive::GetDriveNumber(Common::shared_ptr<Core::Device> device)
{
    return device ? GetDriveNumber(*device) : 0;
}

// Compares type and number as text. The controller plays no part here, whereas BuildUniqueId puts
// the domain path in front of the number, so drive 3 ends in ",LD:3".
bool LogicalDrive::Equals(Core::Device* other)
{
    return other != nullptr && other->GetAttributeString(kType) == kLogicalDriveType &&
           other->GetAttributeString(kDriveNumber) == GetAttributeString(kDriveNumber);
}

Common::string LogicalDrive::BuildUniqueId()
{
    return DomainPath(*this) + ",LD:" + GetAttributeString(kDriveNumber);
}

Core::OperationReturn LogicalDrive::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorLogicalDrive>(*this, visitor);
}

} // namespace Schema

void AddLogicalDriveState(Core::Device& drive, const Common::string& state)
{
    // Starts empty, so a drive without the attribute gets a list of one. Otherwise the present
    // values are read, extended and handed back as a whole.
    Common::list<Core::AttributeValue> states;
    if (drive.HasAttribute("ATTR_NAME_STATE")) {
        states = drive.GetAttribute("ATTR_NAME_STATE").ToList();
    }
    states.push_back(Core::AttributeValue(state));
    drive.AddAttribute(Core::AttributePair("ATTR_NAME_STATE", Core::AttributeValue(states)));
}
