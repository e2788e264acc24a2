/*
 * Reads a storage system by sending it a series of sense commands and publishing the answers as
 * attributes on the box. Visit starts with the identify command, whose answer most later passes
 * need beside their own, and returns at once if it fails. The commands that must succeed share one
 * result, and after a failure the remaining steps are skipped, while attributes already published
 * stay. The passes for box name, redundancy and node name remove their old attributes first, so a
 * value the box no longer reports disappears.
 */
#include "operations/read/storage_system/read_storage_system_info.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/structures.h"
#include "common/list.h"
#include "core/device/attribute_source.h"
#include "operations/common/operation_helpers.h"
#include "operations/read/controller/controller_read_passes.h"
#include "operations/read/storage_system/storage_system_capability.h"
#include "schema/command/command_sender.h"

namespace Operations {

namespace {

// Positions in the answers are looked up by field name while compiling, so reading a field costs
// no search at run time.
constexpr std::uint32_t kHardwareName = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "sHardwareName");
constexpr std::uint32_t kHardwareNameSize = BmicLayout::FieldSize("CONTROLLER_PARAMETERS", "sHardwareName");
constexpr std::uint32_t kYetMoreFlags = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "dwYetMoreControllerFlags");
constexpr std::uint32_t kSupportedModes =
    BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "bSupportedControllerModes");
constexpr std::uint32_t kCurrentMode = BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "bCurrentControllerMode");
constexpr std::uint32_t kMoreSlotFlags = BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "wMoreSlotControlFlags");
constexpr std::uint32_t kOwnershipOffset =
    BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "wOffsetToExtendedCurrentLunOwnership");
constexpr std::uint32_t kNodeName = BmicLayout::FieldOffset("SUBSYSTEM_PARAMETERS", "bNodeName");
constexpr std::uint32_t kNodeNameSize = BmicLayout::FieldSize("SUBSYSTEM_PARAMETERS", "bNodeName");
// A field name that the structure table does not have yields kNoField; this stops the build
// instead of letting the code read at a meaningless offset.
static_assert(kHardwareName != BmicLayout::kNoField && kYetMoreFlags != BmicLayout::kNoField &&
                  kSupportedModes != BmicLayout::kNoField && kCurrentMode != BmicLayout::kNoField &&
                  kMoreSlotFlags != BmicLayout::kNoField && kOwnershipOffset != BmicLayout::kNoField &&
                  kNodeName != BmicLayout::kNoField,
              "fields of the structure table");

const char* const kChassisSerial = "ATTR_NAME_CHASSIS_SERIAL_NUMBER";
const char* const kBoxName = "ATTR_NAME_BOX_NAME";
const char* const kRedundancyMode = "ATTR_NAME_REDUNDANCY_MODE";
const char* const kSubmode = "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE";
// Holds a list value, unlike the other attributes named here, which hold plain text.
const char* const kModesSupported = "ATTR_NAME_REDUNDANCY_MODES_SUPPORTED";
const char* const kNodeNameAttribute = "ATTR_NAME_NODE_NAME";

// Asymmetrical active-active is the mode that has a submode.
const std::uint8_t kAsymmetrical = 0x08;

// The mode bits in the order they are tested: the first set bit names the
// current mode, and the supported list follows the same order.
struct ModeBit {
    // Tested against both the current-mode byte and the supported-modes byte, which share one bit
    // layout.
    std::uint8_t bit;
    // Published as the redundancy mode when this is the first matching bit.
    const char* mode;
    // Added to the list of supported modes whenever the bit is set there.
    const char* supported;
};

// The order matters where several bits are set: a current byte of 0x18 is reported as
// asymmetrical, because 0x08 is tested before 0x10.
const ModeBit kModeBits[] = {
    {0x08, "ATTR_VALUE_REDUNDANCY_MODE_ASYMMETRICAL_ACTIVE_ACTIVE",
     "ATTR_VALUE_REDUNDANCY_MODES_SUPPORTED_ASYMMETRICAL_ACTIVE_ACTIVE"},
    {0x10, "ATTR_VALUE_REDUNDANCY_MODE_SYMMETRICAL_ACTIVE_ACTIVE",
     "ATTR_VALUE_REDUNDANCY_MODES_SUPPORTED_SYMMETRICAL_ACTIVE_ACTIVE"},
    {0x01, "ATTR_VALUE_REDUNDANCY_MODE_ACTIVE_STANDBY", "ATTR_VALUE_REDUNDANCY_MODES_SUPPORTED_ACTIVE_STANDBY"},
    {0x02, "ATTR_VALUE_REDUNDANCY_MODE_PRIMARY_SECONDARY", "ATTR_VALUE_REDUNDANCY_MODES_SUPPORTED_PRIMARY_SECONDARY"},
};

// Drives present or external, each counted once.
std::uint64_t PhysicalDriveCount(Schema::StorageSystem& box, const Common::copy_ptr<_IDENTIFY_CONTROLLER>& identify)
{
    DrivePresentMapView present(box, identify);
    const ExternalDriveMapView external(box, identify);
    // The external drives are merged into the first map before counting. With drives 0 and 1
    // present and drives 1 and 2 external the count is 3, where adding the two counts would give
    // 4.
    present.OrWith(external);
    return present.CountSetBits();
}

void ReadBoxName(Schema::StorageSystem& box, const AnswerView& parameters)
{
    box.RemoveAttribute(kBoxName);
    Common::string name = parameters.Text(kHardwareName, kHardwareNameSize);
    // The hardware name comes first and the chassis serial number is only a substitute. It is
    // taken from the box's attributes, so it must have been published before this call to have an
    // effect.
    if (name.empty() && box.HasAttribute(kChassisSerial)) {
        name = box.GetAttributeString(kChassisSerial);
    }
    PublishText(box, kBoxName, name);
}

// Takes the identify answer as a view but its own answer as the buffer, because the ownership map
// view is built from the buffer. The current mode decides whether there is a submode and an
// ownership map; the supported modes are published independently of it.
void ReadRedundancy(Schema::StorageSystem& box, const AnswerView& identify,
                    const Common::copy_ptr<_REDUNDANT_CONTROLLER_PARAMETERS>& answer)
{
    static const char* const kRemoved[] = {kRedundancyMode,
                                           kSubmode,
                                           "ATTR_NAME_MINIMUM_PERCENT_PROXIED_REQUESTS",
                                           "ATTR_NAME_MINIMUM_REQUESTS_FOR_IMPLICIT_PATH_CHANGES",
                                           "ATTR_NAME_MINIMUM_PATH_OWNERSHIP_TIME_AFTER_BOOT",
                                           "ATTR_NAME_MINIMUM_PATH_OWNERSHIP_TIME_AFTER_PATH_CHANGE",
                                           kModesSupported};
    RemoveAttributes(box, kRemoved, sizeof kRemoved / sizeof kRemoved[0]);
    // Put back before anything is decided, so a box that has left asymmetrical mode does not keep
    // the ownership map of an earlier read.
    box.SetPreferredPath(0, LogicalDriveMap());

    const AnswerView redundancy(answer);
    const std::uint8_t current = redundancy.Byte(kCurrentMode);
    // Stays 0 if no known bit is set. A current byte of 0x04, for example, publishes neither mode
    // nor submode and leaves the ownership map empty.
    std::uint8_t mode = 0;
    if (current != 0) {
        for (const ModeBit& entry : kModeBits) {
            if ((current & entry.bit) != 0) {
                mode = entry.bit;
                PublishText(box, kRedundancyMode, entry.mode);
                break;
            }
        }
    }
    // Bit 0x1000 in the identify answer suppresses both the submode and the ownership map, even in
    // asymmetrical mode.
    if (mode == kAsymmetrical && (identify.DWord(kYetMoreFlags) & 0x1000u) == 0) {
        PublishText(box, kSubmode,
                    (redundancy.Word(kMoreSlotFlags) & 1u) != 0 ? "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_EXPLICIT"
                                                                : "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_IMPLICIT");
        // A large map whose offset word, or the map itself, lies beyond the
        // bytes received cannot be read, and an offset of 0 (a short answer
        // reads as zeros there) would take the map from the mode bytes: the
        // box then keeps the zeroed map, not valid, rather than one claiming
        // ownership the controller never reported.
        const CurrentLunOwnershipView ownership(box, answer);
        // The offset word matters only for an extended map. For the other kind a 0 there means
        // nothing, and the map is used as long as it is in range.
        const bool unplaced = ownership.IsExtended() && redundancy.Word(kOwnershipOffset) == 0;
        if (ownership.IsInRange() && !unplaced) {
            box.SetPreferredPath(1, ownership);
        }
    }

    const std::uint8_t supported = redundancy.Byte(kSupportedModes);
    Common::list<Core::AttributeValue> modes;
    // Unlike the search for the current mode this loop does not stop at the first match: 0x09
    // yields asymmetrical active-active followed by active-standby.
    for (const ModeBit& entry : kModeBits) {
        if ((supported & entry.bit) != 0) {
            modes.push_back(Core::AttributeValue(entry.supported));
        }
    }
    // The list's text has one blank between members and nothing else, so a
    // list of fewer than two members has empty text and is left out.
    Core::AttributePublisher::PublishAttribute(
        box, Core::AttributePair(kModesSupported, Core::AttributeValue(Common::Any(modes))));
}

void ReadNodeName(Schema::StorageSystem& box, const AnswerView& subsystem)
{
    box.RemoveAttribute(kNodeNameAttribute);
    // The bytes are read through a raw pointer below, so the whole field must lie inside the
    // answer. A shorter answer leaves the box without a node name, the old one being gone already.
    if (!subsystem.Holds(kNodeName, kNodeNameSize)) {
        return;
    }
    const unsigned char* bytes = subsystem.Data() + kNodeName;
    // A field of nothing but zeros means that no name is set, and then no attribute is published.
    bool any = false;
    for (std::uint32_t i = 0; i < kNodeNameSize; ++i) {
        any = any || bytes[i] != 0;
    }
    if (any) {
        // The name is treated as binary and published as hex digits, so unprintable bytes do no
        // harm to the text.
        PublishText(box, kNodeNameAttribute, CharsToHexString(bytes, static_cast<int>(kNodeNameSize), Common::string()));
    }
}

} // namespace

ReadStorageSystemInfo::ReadStorageSystemInfo() : Core::DeviceOperation(FLAG_DISCOVER_READ | FLAG_ASSOCIATE) {}

Common::string ReadStorageSystemInfo::GetName() const
{
    return "OPERATION_READ_STORAGE_SYSTEM_INFO";
}

std::int32_t ReadStorageSystemInfo::GetKind() const
{
    return KIND_READ;
}

Common::shared_ptr<Core::Capability> ReadStorageSystemInfo::GetCapability(Common::shared_ptr<Core::Device> device)
{
    return BuildStorageSystemCapability(device);
}

Core::OperationReturn ReadStorageSystemInfo::Visit(Schema::StorageSystem& box)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    PublishText(box, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");

    SenseControllerCommand<IdentifyControllerTrait> identifyCommand;
    // Both tests are needed before the buffer is used: the command has to go through and the
    // result still has to be a success.
    if (!SendCommandAndPublishStatus(identifyCommand, box, &result) || !result.Succeeded()) {
        return result;
    }
    // Used down to the redundancy step, which is why the identify command lives until the end of
    // Visit while the later commands end with their blocks.
    const AnswerView identify(identifyCommand.getBuffer());
    PublishText(box, "ATTR_NAME_LOGICAL_DRIVE_COUNT", Unsigned(ConfiguredLogicalDriveCount(identify)));
    // Given the buffer rather than the view, since the two drive maps are built from it.
    PublishText(box, "ATTR_NAME_PHYSICAL_DRIVE_COUNT", Unsigned(PhysicalDriveCount(box, identifyCommand.getBuffer())));

    if (result.Succeeded()) {
        SenseControllerCommand<SenseControllerCacheConfigStatusTrait> cache(0);
        if (SendCommandAndPublishStatus(cache, box, &result) && result.Succeeded()) {
            ReadCacheRatio(box, identify, AnswerView(cache.getBuffer()));
        }
    }
    if (result.Succeeded()) {
        SenseControllerCommand<SenseControllerParametersTrait> parameters;
        if (SendCommandAndPublishStatus(parameters, box, &result) && result.Succeeded()) {
            const AnswerView answer(parameters.getBuffer());
            ReadControllerParameters(box, identify, answer, box.GetProductId());
            // Runs after the parameter pass, so its substitute name is the chassis serial number
            // as that pass left it.
            ReadBoxName(box, answer);
        }
    }
    // Surface status and monitor delay are best effort: a failure leaves
    // their attributes out and the read goes on.
    if (result.Succeeded()) {
        SenseControllerCommand<SenseSurfaceStatusTrait> surface;
        // A plain execute does not touch the shared result, so the redundancy and node name steps
        // still run if this command fails.
        if (surface.execute(box)) {
            ReadSurfaceAnalysisSettings(box, identify, AnswerView(surface.getBuffer()));
        }
    }
    if (result.Succeeded()) {
        SenseControllerCommand<SenseMNPStatusTrait> mnp;
        if (mnp.execute(box)) {
            ReadMnpDelay(box, identify, AnswerView(mnp.getBuffer()));
        }
    }
    if (result.Succeeded()) {
        SenseControllerCommand<SenseRedundantParameterTrait> redundancy;
        if (SendCommandAndPublishStatus(redundancy, box, &result) && result.Succeeded()) {
            ReadRedundancy(box, identify, redundancy.getBuffer());
        }
    }
    if (result.Succeeded()) {
        SenseControllerCommand<SenseSubsystemInformationTrait> subsystem;
        // The last command still counts: if it fails, Visit reports the failure although the other
        // attributes have been published.
        if (SendCommandAndPublishStatus(subsystem, box, &result) && result.Succeeded()) {
            ReadNodeName(box, AnswerView(subsystem.getBuffer()));
        }
    }
    return result;
}

} // namespace Operations
