/*
 * Publishes the volumes that can serve as a controller's primary or secondary boot volume and
 * writes the chosen identifiers into the controller's parameter block. The capability tree runs
 * from precedence through location to volume identifiers, and the arguments mirror it: an
 * identifier plus a precedence picks the field to write. SetBootVolume senses the block, replaces
 * one or both 16-byte fields in a copy and sends that copy back. The filter decides beforehand
 * whether a device qualifies.
 */
#include "operations/write/controller/boot_volume.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/controller/capability_mask.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kPrecedence = "ATTR_NAME_BOOT_VOLUME_PRECEDENCE";
const char* const kPrimary = "ATTR_NAME_BOOT_VOLUME_PRIMARY";
const char* const kSecondary = "ATTR_NAME_BOOT_VOLUME_SECONDARY";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
const char* const kRemoteVolume = "ATTR_VALUE_TYPE_REMOTE_VOLUME";

constexpr std::uint32_t kPrimaryLun = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "sPrimaryBootLUN");
constexpr std::uint32_t kSecondaryLun = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "sSecondaryBootLUN");
// An identifier fills 16 bytes, so the whole secondary field, not just its start, has to lie
// inside the structure.
static_assert(kSecondaryLun + 16 <= sizeof(_CONTROLLER_PARAMETERS), "boot LUNs inside the block");

bool IsControllerOrStorageSystem(const Core::Device& device)
{
    return device.HasAttributeValue("ATTR_NAME_TYPE", kController) ||
           device.HasAttributeValue("ATTR_NAME_TYPE", kStorageSystem);
}

// The device itself when it is an array controller, else the first below it.
Common::shared_ptr<Core::Device> ControllerOf(Common::shared_ptr<Core::Device> device)
{
    // A null device comes back as null, and a search that finds nothing gives null too, so callers
    // test the result before using it.
    if (!device || device->HasAttributeValue("ATTR_NAME_TYPE", kController)) {
        return device;
    }
    Core::DeviceFinder finder(device);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(kController)));
    return finder.Find(2);
}

Core::DeviceList RemoteVolumesBelow(Common::shared_ptr<Core::Device> device)
{
    return FindDevicesBelow(device, DeviceCriterion("ATTR_NAME_TYPE", Core::AttributeValue(kRemoteVolume)));
}

// Every class in this tree is a single choice among listed strings; only the name and the
// permitted action differ.
Common::shared_ptr<Core::Capability> Closed(const char* name, const char* action)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        name, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE", action, "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

// Cache-type logical drives are dropped only from the local list, while the status check applies
// to both lists. The volume whose identifier equals the controller's present one is marked
// current, and none is marked as default.
void AddCandidates(Core::Capability& ids, const Core::DeviceList& volumes, const Common::string& current, bool local)
{
    for (Core::DeviceList::const_iterator it = volumes.begin(); it != volumes.end(); ++it) {
        if ((local && (*it)->HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE")) ||
            !Operations::WriteSetBootVolume::IsEligibleVolume(**it)) {
            continue;
        }
        const Common::string id = (*it)->GetAttributeString("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER");
        ids.AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(id, false, id == current)));
    }
}

// The first 16 bytes the text decodes to; a shorter text leaves the rest zero.
void StoreIdentifier(unsigned char* field, const Common::string& text)
{
    const Common::string bytes = HexStringToBytes(text);
    // Clearing first keeps the tail of the previous identifier from surviving behind a shorter new
    // one. Eight hexadecimal digits give 4 bytes, followed by 12 zeros; digits beyond the 32nd
    // have no effect.
    std::memset(field, 0, 16);
    std::memcpy(field, bytes.c_str(), bytes.length() < 16 ? bytes.length() : 16);
}

} // namespace

namespace Operations {

WriteSetBootVolume::WriteSetBootVolume() : Core::DeviceOperation(7) {}

Common::string WriteSetBootVolume::GetName() const
{
    return "OPERATION_WRITE_SET_BOOT_VOLUME";
}

std::int32_t WriteSetBootVolume::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetBootVolume::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSetBootVolumeFilter());
}

// One matching status is enough to rule the volume out. A volume that reports none of these, or no
// status at all, stays eligible.
bool WriteSetBootVolume::IsEligibleVolume(const Core::Device& volume)
{
    static const char* const kRuledOut[] = {
        "ATTR_VALUE_STATUS_FAILED",          "ATTR_VALUE_STATUS_NOT_CONFIGURED",
        "ATTR_VALUE_STATUS_WRONG_DRIVE_REPLACED", "ATTR_VALUE_STATUS_DRIVE_IMPROPERLY_CONNECTED",
        "ATTR_VALUE_STATUS_NOT_YET_AVAILABLE", "ATTR_VALUE_STATUS_DISABLED_FROM_SCSI_ID_CONFLICT",
        "ATTR_VALUE_STATUS_EJECTED",         "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"};
    for (const char* status : kRuledOut) {
        if (volume.HasAttributeValue("ATTR_NAME_STATUS", status)) {
            return false;
        }
    }
    return true;
}

Common::shared_ptr<Core::Capability> WriteSetBootVolume::BuildVolumeCapability(Common::shared_ptr<Core::Device> device,
                                                                              const Common::string& current)
{
    // The location only groups the volumes and cannot be set itself, hence no action; the
    // identifiers below it carry the absolute one.
    Common::shared_ptr<Core::Capability> location = Closed("ATTR_NAME_VOLUME_LOCATION", "ATTR_VALUE_ACTION_NONE");
    Common::shared_ptr<Core::Capability> local(new CapabilityInstance("ATTR_VALUE_VOLUME_LOCATION_LOCAL", false, false));
    Common::shared_ptr<Core::Capability> remote(new CapabilityInstance("ATTR_VALUE_VOLUME_LOCATION_REMOTE", false, false));
    Common::shared_ptr<Core::Capability> localIds = Closed(kUniqueId, "ATTR_VALUE_ACTION_ABSOLUTE");
    Common::shared_ptr<Core::Capability> remoteIds = Closed(kUniqueId, "ATTR_VALUE_ACTION_ABSOLUTE");
    // For a null device or one of another type both locations still appear, each with an empty
    // identifier list, so the shape of the tree does not vary.
    if (device && IsControllerOrStorageSystem(*device)) {
        AddCandidates(*localIds, FindLogicalDrivesBelow(device), current, true);
        AddCandidates(*remoteIds, RemoteVolumesBelow(device), current, false);
    }
    local->AddChild(localIds);
    remote->AddChild(remoteIds);
    location->AddChild(local);
    // Neither location is built as a default instance; local is marked through this published
    // attribute instead.
    Core::AttributePublisher::PublishAttribute(
        *local, Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue("ATTR_VALUE_DEFAULT_VALUE_TRUE")));
    location->AddChild(remote);
    return location;
}

Common::shared_ptr<Core::Capability> WriteSetBootVolume::GetCapability(Common::shared_ptr<Core::Device> device)
{
    // The present identifiers are read from the controller, but candidates are gathered below the
    // device passed in, which may be the storage system above it. Without a controller both
    // identifiers are empty.
    Common::shared_ptr<Core::Device> controller = ControllerOf(device);
    const Common::string primary = controller ? controller->GetAttributeString(kPrimary) : Common::string();
    const Common::string secondary = controller ? controller->GetAttributeString(kSecondary) : Common::string();
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> precedence = Closed(kPrecedence, "ATTR_VALUE_ACTION_ABSOLUTE");
    // Primary is the default, and neither precedence is ever current: the choice only says which
    // of the two fields to write.
    Common::shared_ptr<Core::Capability> first(
        new CapabilityInstance("ATTR_VALUE_BOOT_VOLUME_PRECEDENCE_PRIMARY", true, false));
    first->AddChild(BuildVolumeCapability(device, primary));
    Common::shared_ptr<Core::Capability> second(
        new CapabilityInstance("ATTR_VALUE_BOOT_VOLUME_PRECEDENCE_SECONDARY", false, false));
    second->AddChild(BuildVolumeCapability(device, secondary));
    precedence->AddChild(first);
    precedence->AddChild(second);
    root->AddChild(precedence);
    return root;
}

Core::OperationReturn WriteSetBootVolume::Visit(Schema::ArrayController& device)
{
    return SetBootVolume(device);
}

Core::OperationReturn WriteSetBootVolume::Visit(Schema::StorageSystem& device)
{
    return SetBootVolume(device);
}

Core::OperationReturn WriteSetBootVolume::SetBootVolume(BMICDevice& bmic)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // The set command sends a whole block, so the present parameters are sensed first; otherwise
    // the unrelated settings in it would be lost.
    SenseControllerCommand<SenseControllerParametersTrait> sense;
    SendCommandAndPublishStatus(sense, bmic, &result);
    if (!result.Succeeded()) {
        return result;
    }
    Common::copy_ptr<_CONTROLLER_PARAMETERS> block;
    // The block sent back is 512 bytes whatever the length of the answer. The copy stops at the
    // shorter of the two: a 300-byte answer gives 300 bytes, a 600-byte one is cut at 512.
    block.allocateBytes(512);
    const Common::copy_ptr<_CONTROLLER_PARAMETERS>& answer = sense.getBuffer();
    std::memcpy(block.get(), answer.get(), answer.byteSize < 512 ? answer.byteSize : 512);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(block.get());
    // This form takes priority: when an identifier is given, the separate primary and secondary
    // arguments are ignored. Any precedence other than secondary, including none, selects the
    // primary field.
    if (HasArgument(kUniqueId)) {
        const bool secondary = HasArgumentValue(kPrecedence, "ATTR_VALUE_BOOT_VOLUME_PRECEDENCE_SECONDARY");
        StoreIdentifier(bytes + (secondary ? kSecondaryLun : kPrimaryLun), GetArgumentString(kUniqueId));
    } else {
        // The two arguments are independent, so one run can set both fields. A field without an
        // argument keeps its sensed identifier.
        if (HasArgument(kPrimary)) {
            StoreIdentifier(bytes + kPrimaryLun, GetArgumentString(kPrimary));
        }
        if (HasArgument(kSecondary)) {
            StoreIdentifier(bytes + kSecondaryLun, GetArgumentString(kSecondary));
        }
    }
    SetControllerCommand<SetControllerParametersTrait> set(0, 0, block);
    SendCommandAndPublishStatus(set, bmic, &result);
    return result;
}

} // namespace Operations

Core::FilterReturn WriteSetBootVolumeFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    // Devices of other types leave here without an unavailable reason being set.
    if (!device || !IsControllerOrStorageSystem(*device)) {
        return result;
    }
    // Tested before the status and the topology, so outside offline mode this is the reason given,
    // whatever else is wrong.
    if (!IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_OFFLINE");
        return result;
    }
    FilterControllerStatus status;
    result = status.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    Common::shared_ptr<Core::Device> controller = ControllerOf(device);
    // The controller must report a primary boot volume attribute, even an empty one; lacking it
    // means the setting does not apply. Remote devices and controllers on a fibre bus are excluded
    // as well.
    if (device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE") ||
        (controller && controller->HasAttributeValue("ATTR_NAME_BUS_TYPE", "ATTR_VALUE_BUS_TYPE_FIBRE")) ||
        !controller || !controller->HasAttribute(kPrimary)) {
        // A storage system without an array controller has no boot volumes either.
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        return result;
    }
    // The checks on local arrays matter only when there is no remote volume, since a remote one
    // could be chosen without any local configuration.
    if (RemoteVolumesBelow(device).empty()) {
        unsigned short count = 0;
        StringToUInt16(count, device->GetAttributeString("ATTR_NAME_LOGICAL_DRIVE_COUNT"));
        Core::DeviceList arrays = FindArraysBelow(device);
        if (arrays.empty() || count == 0) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED");
            return result;
        }
        // One array is enough if it reports a status and that status is not failed: with one
        // failed and one healthy array the operation stays available. An array without a status
        // does not count as usable.
        bool usable = false;
        for (Core::DeviceList::iterator it = arrays.begin(); it != arrays.end(); ++it) {
            usable = usable || ((*it)->HasAttribute("ATTR_NAME_STATUS") &&
                                !(*it)->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"));
        }
        if (!usable) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        }
    }
    return result;
}
