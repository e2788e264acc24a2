/*
 * Offers and sets the I/O slot that owns a logical drive on a redundant controller pair.
 * GetCapability reads the present slot from the storage system's preferred path map and offers
 * both slots with that one marked. Visit reads the redundant-controller block from the controller,
 * changes the drive's bit in the current and preferred maps of its copy, and sends the whole block
 * back. Both changes must succeed before anything is sent, so a block with an unusable map leaves
 * the controller as it was.
 */
#include "operations/write/maintain/preferred_path.h"

#include "command/bmic/bmic_device.h"
#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "core/device/device_finder.h"
#include "core/device/mod_root.h"
#include "operations/common/operation_helpers.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"
#include "schema/storage/storage_system.h"

namespace Operations {

namespace {

const char* const kIoSlot = "ATTR_NAME_IO_SLOT";
const char* const kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";

typedef SenseControllerCommand<SenseRedundantParameterTrait> SenseRedundantParameter;
typedef SetControllerCommand<SetRedundantParameterTrait> SetRedundantParameter;
typedef Common::copy_ptr<_REDUNDANT_CONTROLLER_PARAMETERS> Block;

constexpr std::uint32_t kSlotControlFlags = BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "bSlotControlFlags");
constexpr std::uint32_t kCurrentOffsetWord =
    BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "wOffsetToExtendedCurrentLunOwnership");
constexpr std::uint32_t kPreferredOffsetWord =
    BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "wOffsetToExtendedPreferedLunOwnership");
// ChangeMap reads and clears two bytes at the offset it is given without testing it. A layout
// whose preferred word ran past the fixed structure therefore has to stop the build.
static_assert(kPreferredOffsetWord + 2 <= sizeof(_REDUNDANT_CONTROLLER_PARAMETERS), "offset words inside the block");

// Goes from the general to the particular, and the first test that fails gives the reason. The
// operation is left available only for a storage system in asymmetrical active-active mode.
class WriteSetPreferredPathFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        const Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
        FilterControllerStatus status;
        Core::FilterReturn answer = status.Apply(device);
        if (!answer.IsAvailable()) {
            return answer;
        }
        if (!domain || !domain->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_STORAGE_SYSTEM")) {
            return Core::FilterReturn(kNotApplicable);
        }
        const Common::shared_ptr<Core::Device> controller = FindArrayController(device);
        // Only a controller that reports this algorithm is refused; a device for which no
        // controller is found goes on to the next tests.
        if (controller && controller->HasPrivateAttributeValue("ATTR_NAME_ALTERNATE_KVT_PREFERRED_PATH_ALGORITHM",
                                                               "ATTR_VALUE_ALTERNATE_KVT_PREFERRED_PATH_ALGORITHM_TRUE")) {
            return Core::FilterReturn(kNotApplicable);
        }
        // Has to precede the test of the mode's value, which a missing mode would fail too, with
        // the reason for a wrong mode instead of the one for a controller that is not redundant.
        if (!domain->HasAttribute("ATTR_NAME_REDUNDANCY_MODE")) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_CONTROLLER_NOT_REDUNDANT");
        }
        if (!domain->HasAttributeValue("ATTR_NAME_REDUNDANCY_MODE", "ATTR_VALUE_REDUNDANCY_MODE_ASYMMETRICAL_ACTIVE_ACTIVE")) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_REDUNDANCY_MODE_NOT_ASYMMETRICAL_ACTIVE_ACTIVE");
        }
        return answer;
    }
};

// Sets or clears the drive's bit in one map of the block; false when the
// map does not lie inside the block.
template <class View>
bool ChangeMap(BMICDevice& bmic, Block& block, std::uint32_t offsetWord, std::uint16_t drive, bool slotOne)
{
    View view(bmic, block);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(block.get());
    // The offset is stored low byte first: bytes 0x34 and 0x12 give 0x1234, or 4660.
    const std::uint32_t offset = static_cast<std::uint32_t>(bytes[offsetWord] | (bytes[offsetWord + 1] << 8));
    // A large map at offset 0 would be written over the head of the block.
    if (!view.IsInRange() || (view.IsExtended() && offset == 0)) {
        return false;
    }
    // The map holds eight drives to a byte, so a map of 16 bytes covers drives 0 to 127. A number
    // past the end changes no bit.
    if (drive < view.GetByteSize() * 8) {
        if (slotOne) {
            view.SetBit(drive);
        } else {
            view.ClearBit(drive);
        }
    }
    // Applies when the fixed field is in use although the block names an offset inside itself. An
    // offset at or beyond the block's size is left as it was read.
    if (!view.IsExtended() && offset != 0 && offset < block.byteSize) {
        // The fixed field is the map: no large map is named beside it.
        bytes[offsetWord] = 0;
        bytes[offsetWord + 1] = 0;
    }
    return view.WriteTo(block);
}

} // namespace

WriteSetPreferredPath::WriteSetPreferredPath() : Core::DeviceOperation(7) {}

Common::string WriteSetPreferredPath::GetName() const
{
    return "OPERATION_WRITE_SET_PREFERRED_PATH";
}

std::int32_t WriteSetPreferredPath::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Capability> WriteSetPreferredPath::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> slot(new CapabilityClass(kIoSlot, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                  "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                  "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                  "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    // A null device gets an empty root, with no slot to choose.
    if (!root || !slot || !device) {
        return root;
    }
    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
    Schema::StorageSystem* storageSystem = dynamic_cast<Schema::StorageSystem*>(domain.get());
    // Without a storage system there is no map: the drive reads as slot 0.
    const std::uint16_t drive = Schema::LogicalDrive::GetDriveNumber(*device);
    // The storage system is tested first, so its map is not touched when there is none.
    const unsigned char present =
        storageSystem != nullptr && storageSystem->GetPreferredPathMap().IsBitSet(drive) ? 1 : 0;
    const Common::string current = UInt8ToString(present);
    const char* const values[] = {"0", "1"};
    for (const char* value : values) {
        const bool chosen = current == Common::string(value);
        // The slot in use now gets both flags. Exactly one of the two does, because current can
        // only be "0" or "1".
        Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(value, chosen, chosen));
        if (instance) {
            slot->AddChild(instance);
        }
    }
    root->AddChild(slot);
    return root;
}

Core::OperationReturn WriteSetPreferredPath::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kIoSlot)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kIoSlot, &result);
        return result;
    }
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    SenseRedundantParameter sense;
    // Two ways to fail: the command does not go through, or it does and its status is a failure.
    // In both cases the buffer must not be used as a block to write back.
    if (!SendCommandAndPublishStatus(sense, drive, &result) || !result.Succeeded()) {
        return result;
    }
    BMICDevice& bmic = drive;
    Block block = sense.getBuffer();
    // Sets the top bit and keeps the other flags as the controller reported them, so 0x03 becomes
    // 0x83.
    reinterpret_cast<unsigned char*>(block.get())[kSlotControlFlags] |= 0x80;
    // Anything but "0" is taken as slot 1, which stands for a set bit in both maps.
    const bool slotOne = !(GetArgumentString(kIoSlot) == Common::string("0"));
    // Both maps are changed in the local copy, and the second is not tried if the first fails.
    if (!ChangeMap<CurrentLunOwnershipView>(bmic, block, kCurrentOffsetWord, number, slotOne) ||
        !ChangeMap<PreferedLunOwnershipView>(bmic, block, kPreferredOffsetWord, number, slotOne)) {
        // The block names a map outside itself: nothing to write it from.
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    // The block goes back whole. It has to start from the sensed data, as a block built from
    // nothing would overwrite the settings of the other logical drives.
    SetRedundantParameter set(0, 0, block);
    SendCommandAndPublishStatus(set, drive, &result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteSetPreferredPath::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSetPreferredPathFilter());
}

} // namespace Operations
