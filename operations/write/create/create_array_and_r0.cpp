/*
 * Creates one array per named drive and then one logical drive on each of those arrays, by running
 * the operations that the controller and the arrays themselves offer. A visit works in two passes:
 * the first makes the arrays and collects their numbers, the second finds each array again by its
 * number. One result object goes through both passes, and the first failure ends the work. The
 * drives on offer come from the plain create-array capability, with its drive maximum set to what
 * the remaining room for logical drives allows.
 */
#include "operations/write/create/create_array_and_r0.h"

#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"

namespace {

const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kCreateArray = "OPERATION_WRITE_CREATE_ARRAY";
const char* const kCreateLogicalDrive = "OPERATION_WRITE_CREATE_LOGICAL_DRIVE";

// Sets the drive maximum of every drive class of the tree.
void SetMaximum(Core::Capability& node, const Common::string& maximum)
{
    // The node passed in is not tested itself, only what lies below it. The walk also goes on
    // below a matching class, so the depth at which the drive classes sit does not matter.
    for (Core::CapabilityList::iterator it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        if ((*it)->HasAttributeValue("ATTR_NAME_ATTRIBUTE_NAME", kUniqueId)) {
            Core::AttributePublisher::PublishAttribute(
                **it, Core::AttributePair("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", Core::AttributeValue(maximum)));
        }
        SetMaximum(**it, maximum);
    }
}

} // namespace

namespace Operations {

WriteCreateArrayAndR0::WriteCreateArrayAndR0() : Core::DeviceOperation(7) {}

Common::string WriteCreateArrayAndR0::GetName() const
{
    return "OPERATION_WRITE_CREATE_ARRAY_AND_RAID0";
}

std::int32_t WriteCreateArrayAndR0::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteCreateArrayAndR0::pFilterImpl() const
{
    // This class adds no availability test of its own; the room for logical drives shows up only
    // as the maximum set in GetCapability.
    return Common::shared_ptr<Core::Filter>(new FilterCreateArray());
}

Common::shared_ptr<Core::Capability> WriteCreateArrayAndR0::GetCapability(Common::shared_ptr<Core::Device> device)
{
    // A local plain create-array operation supplies the tree, so both operations offer the same
    // drives in the same shape.
    WriteCreateArray createArray;
    Common::shared_ptr<Core::Capability> root = createArray.GetCapability(device);
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    BMICDevice* bmic = controller ? dynamic_cast<BMICDevice*>(controller.get()) : nullptr;
    // Without a domain or a controller that is a BMICDevice the room cannot be worked out, so the
    // tree goes back with the maximum it already had.
    if (!root || !domain || bmic == nullptr) {
        return root;
    }
    // Room for logical drives, computed without sign as the controller counts.
    const std::uint64_t room = static_cast<std::uint64_t>(bmic->getMaxLogicalDrives()) -
                               static_cast<std::uint64_t>(FindLogicalDrivesBelow(controller).size());
    Core::DeviceList candidates;
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
    finder.FindAll(candidates, 2);
    const std::uint64_t drives = candidates.size();
    // Each drive uses up one logical drive, so the smaller count wins. With a controller maximum
    // of 64, 60 logical drives present and 10 unassigned drives, room is 4 and "4" is published;
    // with only 3 unassigned drives it is "3".
    SetMaximum(*root, UInt64ToString(room < drives ? room : drives));
    return root;
}

Core::OperationReturn WriteCreateArrayAndR0::Visit(Schema::ArrayController& controller)
{
    return CreateArrays(controller);
}

Core::OperationReturn WriteCreateArrayAndR0::CreateArrays(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // The numbers belong to one run; left in place, they would make a second run of the same
    // object add logical drives to the earlier arrays.
    m_arrayNumbers.clear();
    Common::shared_ptr<Core::Device> self = controller.GetSelf();
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd() && result.Succeeded(); ++it) {
        // Arguments with another action or another attribute name are passed over and do not
        // affect the result.
        if (it->first != ACTION_ABSOLUTE_SET || it->second.first != kUniqueId) {
            continue;
        }
        Core::DeviceFinder finder(self);
        finder.AddAttribute(Core::AttributePair(kUniqueId, it->second.second));
        Common::shared_ptr<Core::Device> drive = finder.Find(2);
        if (!drive) {
            continue;
        }
        CreateArrayForDrive(controller, drive->GetAttributeString(kUniqueId), result);
    }
    // No logical drive is started unless the whole first pass succeeded, so a refusal at the third
    // drive returns before the first array gets its logical drive.
    if (!result.Succeeded()) {
        return result;
    }
    CreateLogicalDrives(controller, result);
    return result;
}

void WriteCreateArrayAndR0::CreateArrayForDrive(Schema::ArrayController& controller, const Common::string& drive,
                                                Core::OperationReturn& result)
{
    // Each array made counts towards the controller's limits: once it no
    // longer offers another, the walk ends with its reason.
    if (!controller.HasOperation(kCreateArray)) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        Common::shared_ptr<Core::AttributeSource> refused = controller.GetUnavailableOperation(kCreateArray);
        const Common::string reason =
            refused ? refused->GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON") : Common::string();
        // The refusal may carry no reason, or there may be no refusal object at all; the failure
        // status then stands alone.
        if (!reason.empty()) {
            Core::AttributePublisher::PublishAttribute(
                result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON", Core::AttributeValue(reason)));
        }
        return;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = controller.GetOperation(kCreateArray);
    operation->AddArgument(ACTION_ABSOLUTE_SET, kUniqueId, Core::AttributeValue(drive));
    // The nested result replaces the caller's, which is how a failure here stops the loop in
    // CreateArrays.
    result = controller.PerformOperation(operation);
    if (result.Succeeded()) {
        // Kept in creation order, which CreateLogicalDrives follows.
        m_arrayNumbers.push_back(result.GetAttributeString("ATTR_NAME_ARRAY_NUMBER"));
    }
}

void WriteCreateArrayAndR0::CreateLogicalDrives(Schema::ArrayController& controller, Core::OperationReturn& result)
{
    Common::shared_ptr<Core::Device> self = controller.GetSelf();
    for (Common::list<Common::string>::iterator number = m_arrayNumbers.begin();
         number != m_arrayNumbers.end() && result.Succeeded(); ++number) {
        const Core::Device::ReenumeratePredicate everything;
        controller.Reenumerate(everything);
        // The search runs again after each re-enumeration and goes by number, so no array pointer
        // from before it is used.
        Core::DeviceFinder finder(self);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_ARRAY_NUMBER", Core::AttributeValue(*number)));
        Common::shared_ptr<Core::Device> array = finder.Find(2);
        if (!array || !array->HasOperation(kCreateLogicalDrive)) {
            continue;
        }
        Common::shared_ptr<Core::DeviceOperation> operation = array->GetOperation(kCreateLogicalDrive);
        operation->ValidateArguments(array);
        // Each pass replaces the result, so after full success the caller receives the one from
        // the last logical drive.
        result = array->PerformOperation(operation);
    }
}

} // namespace Operations
