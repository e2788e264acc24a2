/*
 * Switches an array controller between the legacy and the predictive spare mode. The write
 * compares the requested mode with the one published on the controller and, if they differ, reads
 * the parameter block, flips the mode flag and sends the block back. The configuration of failed
 * RAID 0 drives is rewritten along with it, after the flag command when switching on and before it
 * when switching off. The filter holds the operation back while an array is in a state that rules
 * out the change.
 */
#include "operations/write/controller/spare_mode.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/traits.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/write/controller/capability_mask.h"
#include "schema/array/array.h"
#include "schema/command/command_sender.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/logical_drive_config.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kMode = "ATTR_NAME_SPARE_MODE";
const char* const kLegacy = "ATTR_VALUE_SPARE_MODE_LEGACY";
const char* const kPredictive = "ATTR_VALUE_SPARE_MODE_PREDICTIVE_SPARE_REBUILD";

// The offset is looked up by field name at compile time, and the assertion below stops the build
// if it falls outside the structure. The length the controller really returned is checked at run
// time in ToggleMode.
constexpr std::uint32_t kDriveConfigurationFlags =
    BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "bDriveConfigurationFlags");
static_assert(kDriveConfigurationFlags < sizeof(_CONTROLLER_PARAMETERS), "flags inside the block");

// A controller without the attribute counts as legacy. The capability, the write and the filter
// all ask here, so they agree on the current mode.
bool PredictiveEnabled(const Core::Device& controller)
{
    return controller.HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                               "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
}

bool IsRaid0(const Common::shared_ptr<Core::Device>& drive)
{
    return drive->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0");
}

// Switches the mode the parameter block holds: on sets bit 7 and keeps the
// other flags, off clears every drive configuration flag.
void ToggleMode(Schema::ArrayController& controller, Core::OperationReturn& result)
{
    SenseControllerCommand<SenseControllerParametersTrait> sense;
    if (!SendCommandAndPublishStatus(sense, controller, &result) || !result.Succeeded()) {
        return;
    }
    Common::copy_ptr<_CONTROLLER_PARAMETERS> block = sense.getBuffer();
    // The size must exceed the offset, not just reach it: a block exactly as long as the offset
    // ends one byte before the flags. Nothing has been sent to change the controller at this
    // point.
    if (block.get() == nullptr || block.byteSize <= kDriveConfigurationFlags) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return;
    }
    unsigned char& flags = reinterpret_cast<unsigned char*>(block.get())[kDriveConfigurationFlags];
    // The command is built from the block just read, so the other parameters go back with the
    // values the controller reported. The new flags must go into the command's own buffer, as that
    // is what is sent.
    SetControllerCommand<SetControllerParametersTrait> set(0, 0, block);
    unsigned char& sent = reinterpret_cast<unsigned char*>(set.getBuffer().get())[kDriveConfigurationFlags];
    // The direction comes from the bit the controller reports, not from the caller. Flags of 0x05
    // become 0x85, while 0x85 becomes 0x00. Call this only when the mode has to change.
    if ((flags & 0x80) == 0) {
        sent = static_cast<unsigned char>(flags | 0x80);
        SendCommandAndPublishStatus(set, controller, &result);
        UpdateFailedRaid0SpareAssignment(controller, result, false);
    } else {
        sent = 0;
        UpdateFailedRaid0SpareAssignment(controller, result, true);
        SendCommandAndPublishStatus(set, controller, &result);
    }
}

} // namespace

// Rewrites the configuration record of each failed RAID 0 drive with a spare map: the array's own,
// or an empty one when clearSpares is set. Drives of other RAID levels and drives that have not
// failed are passed over.
void UpdateFailedRaid0SpareAssignment(Schema::ArrayController& controller, Core::OperationReturn& result,
                                      bool clearSpares)
{
    Core::DeviceList arrays = FindArraysBelow(controller.GetSelf());
    for (Core::DeviceList::iterator a = arrays.begin(); a != arrays.end(); ++a) {
        Schema::Array* array = dynamic_cast<Schema::Array*>(a->get());
        if (array == nullptr) {
            continue;
        }
        // One map per array, taken once and used for all its failed RAID 0 drives.
        PhysicalDriveMap spares = array->GetSpareDriveMap();
        if (clearSpares) {
            spares.Clear();
        }
        Core::DeviceList drives = FindLogicalDrivesBelow(*a);
        for (Core::DeviceList::iterator d = drives.begin(); d != drives.end(); ++d) {
            if (!IsRaid0(*d) || !(*d)->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED")) {
                continue;
            }
            const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(*d);
            SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
            if (!SendCommandAndPublishStatus(sense, **d, &result) || !result.Succeeded()) {
                continue;
            }
            // The record is read anew for each drive and sent back whole, so settings other than
            // the maps keep their values. The two views locate the data and spare maps inside it,
            // for which they need the array.
            LogicalDriveConfigPointer record = sense.getBuffer();
            DriveAssignmentMapView data(*array, record);
            SpareAssignmentMapView spareView(*array, record);
            spareView.SetBitsFrom(spares);
            if (!data.WriteTo(record) || !spareView.WriteTo(record)) {
                // The maps are not where the record says: writing it would lose them.
                result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
                // Ends the whole walk, not just this drive: records sent before stay changed, and
                // the drives and arrays still to come are not touched.
                return;
            }
            SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(number, record);
            SendCommandAndPublishStatus(set, **d, &result);
        }
    }
}

namespace Operations {

WriteSetSpareMode::WriteSetSpareMode() : Core::DeviceOperation(7) {}

Common::string WriteSetSpareMode::GetName() const
{
    return "OPERATION_WRITE_SET_SPARE_MODE";
}

std::int32_t WriteSetSpareMode::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetSpareMode::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new SpareModeFilter());
}

Common::shared_ptr<Core::Capability> WriteSetSpareMode::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // A null device counts as legacy, so exactly one of the two entries below is marked current.
    const bool enabled = device && PredictiveEnabled(*device);
    Common::shared_ptr<Core::Capability> mode(new CapabilityClass(kMode, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                  "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                  "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                  "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    mode->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kLegacy, true, !enabled)));
    mode->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kPredictive, false, enabled)));
    root->AddChild(mode);
    return root;
}

Core::OperationReturn WriteSetSpareMode::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kMode)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kMode, &result);
        return result;
    }
    const Common::string value = GetArgumentString(kMode);
    // Asking for the mode already in force sends nothing and returns success. The test is needed
    // because ToggleMode flips whatever it finds: a second request for predictive would otherwise
    // switch it off.
    const bool enabled = PredictiveEnabled(controller);
    if (value == kPredictive) {
        if (!enabled) {
            ToggleMode(controller, result);
        }
    } else if (value == kLegacy) {
        if (enabled) {
            ToggleMode(controller, result);
        }
    } else {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kMode, &result);
    }
    return result;
}

} // namespace Operations

// Checks run from the controller to its arrays, and the first one that fails supplies the reason.
// A controller with no arrays passes the loop and keeps the available answer of the checks before
// it.
Core::FilterReturn SpareModeFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    // A null device is refused here, so the code below can use the device without testing it
    // again.
    if (!device || !device->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED",
                                                     "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_SUPPORTED_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
        return result;
    }
    FilterControllerStatus status;
    result = status.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    // With this capability mask on, a controller need not pass the configured test; the array
    // checks below still apply.
    if (!IsCapabilityMaskOn(CAPABILITY_MASK_ZRN_SCRIPTING)) {
        FilterConfiguredController configured;
        result = configured.Apply(device);
        if (!result.IsAvailable()) {
            return result;
        }
    }
    const bool enabled = PredictiveEnabled(*device);
    const bool roaming =
        device->HasPrivateAttributeValue("ATTR_NAME_ROAMING_SPARES_SUPPORTED", "ATTR_VALUE_ROAMING_SPARES_SUPPORTED_TRUE");
    Core::DeviceList arrays = FindArraysBelow(device);
    for (Core::DeviceList::iterator a = arrays.begin(); a != arrays.end(); ++a) {
        // The cast may give null. Only the active spare test needs the array object; the other
        // tests read attributes from the device itself.
        Schema::Array* array = dynamic_cast<Schema::Array*>(a->get());
        Core::DeviceList drives = FindLogicalDrivesBelow(*a);
        bool raid0 = false;
        for (Core::DeviceList::iterator d = drives.begin(); d != drives.end(); ++d) {
            // One RAID 0 drive is enough to mark the array; an array without logical drives stays
            // unmarked.
            raid0 = raid0 || IsRaid0(*d);
        }
        // Matters only while the predictive mode is on, as the change on offer is then to switch
        // it off, which reworks the spare maps of failed RAID 0 drives.
        if (enabled && array != nullptr && array->GetActiveSpareMap().CountSetBits() != 0 && raid0) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_ACTIVE_SPARE");
            return result;
        }
        // Also tied to the predictive mode being on: the same roaming array with a RAID 0 drive
        // passes this test while the controller is in legacy mode.
        if (roaming && enabled && raid0 &&
            (*a)->HasAttributeValue("ATTR_NAME_SPARE_REBUILD_MODE", "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ROAMING_SPARE_ARRAY_HAS_RAID_0_DRIVE");
            return result;
        }
        // Unlike the two tests above, this one blocks the change in both directions and for any
        // RAID level.
        if ((*a)->HasAttributeValue("ATTR_NAME_IS_ARRAY_TRANSFORMING", "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING");
            return result;
        }
    }
    return result;
}
