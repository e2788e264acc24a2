/*
 * Builds the two physical-drive nodes, sends the command that identifies a drive, and turns codes
 * from its answer into attribute value texts. Each node constructor publishes the node's type, and
 * Equals and BuildUniqueId then rest on a device number for one class and a key text for the
 * other. Both IdentifyPhysicalDrive overloads work out the drive index the same way and hand the
 * command's buffer back through out; PhysicalDriveInterfaceType reads that kind of buffer. The
 * text functions depend only on the code they are given, and some of the texts are built once and
 * then shared by later calls.
 */
#include "schema/drive/physical_drive.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "core/device/device_cast.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace Schema {

namespace {
const char* const kType = "ATTR_NAME_TYPE";
const char* const kDeviceNumber = "ATTR_NAME_DEVICE_NUMBER";

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}
} // namespace

VisitorPhysicalDrive::~VisitorPhysicalDrive() {}
VisitorNonKestrelPhysicalDrive::~VisitorNonKestrelPhysicalDrive() {}

// ---- PhysicalDrive -----------------------------------------------------------

PhysicalDrive::PhysicalDrive(DexmoHandle handle, std::uint16_t deviceNumber, std::int32_t kind)
    : ConcreteSCSIDevice(handle), m_deviceNumber(deviceNumber)
{
    // The pairs and the name made once: every drive found publishes them.
    static const Core::AttributePair type(kType, Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
    static const Common::string number(kDeviceNumber);
    // Indexed by kind, so the order of the entries has to stay data, spare, unassigned.
    static const Core::AttributePair kinds[] = {
        {"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_DATA"},
        {"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_SPARE"},
        {"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"},
    };
    Core::AttributePublisher::PublishAttribute(*this, type);
    // BuildUniqueId reads the number back from this attribute, so its name and its decimal form
    // are part of the drive's id.
    Core::AttributePublisher::PublishAttribute(
        *this, Core::AttributePair(number, Core::AttributeValue(DecimalText(deviceNumber))));
    // The range check guards the array index. A kind outside 0 to 2 is accepted, but the drive
    // then gets no drive-type attribute.
    if (kind >= 0 && kind <= 2) {
        Core::AttributePublisher::PublishAttribute(*this, kinds[kind]);
    }
}

// Only the composite, the SCSI part and the device number come from other. The forwarding,
// registry and allocator bases are built afresh, so a clone takes nothing of theirs along.
PhysicalDrive::PhysicalDrive(const PhysicalDrive& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, PhysicalDrive>(other),
      BMICForwardDevice(), ConcreteSCSIDevice(other), DeviceOperationRegistry<PhysicalDrive>(),
      Common::LocalStaticAllocator<PhysicalDrive, 129, 8>(), m_deviceNumber(other.m_deviceNumber)
{
}

PhysicalDrive::~PhysicalDrive() {}

// The device number is the whole identity here. The controller is not compared, so number 5 behind
// one controller equals number 5 behind another; compare drives within one controller. A device of
// another class gives false.
bool PhysicalDrive::Equals(Core::Device* other)
{
    PhysicalDrive* drive = Core::DeviceCast<PhysicalDrive>(other);
    return drive != nullptr && drive->m_deviceNumber == m_deviceNumber;
}

// The rediscovered node is not read, and m_deviceNumber stays as it was, so the drive keeps
// matching the same number in Equals after its attributes are cleared.
void PhysicalDrive::UpdateFrom(Common::shared_ptr<Core::Device>)
{
    ClearAttributes();
    ClearPrivateAttributes();
}

Common::string PhysicalDrive::BuildUniqueId()
{
    // The number comes from the published attribute, not from m_deviceNumber. Drive 5 gives the
    // domain path followed by ",PD:5".
    return DomainPath(*this) + ",PD:" + GetAttributeString(kDeviceNumber);
}

Core::OperationReturn PhysicalDrive::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorPhysicalDrive>(*this, visitor);
}

// ---- NonKestrelPhysicalDrive -------------------------------------------------

NonKestrelPhysicalDrive::NonKestrelPhysicalDrive(DexmoHandle handle)
    : ConcreteSCSIDevice(handle), ConcreteDXDevice(handle)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_NON_KESTREL_PHYSICAL_DRIVE");
}

// The key is copied with the two device parts, so a clone equals its source and has the same
// unique id.
NonKestrelPhysicalDrive::NonKestrelPhysicalDrive(const NonKestrelPhysicalDrive& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, NonKestrelPhysicalDrive>(
          other),
      ConcreteSCSIDevice(other), ConcreteDXDevice(other), DeviceOperationRegistry<NonKestrelPhysicalDrive>(),
      Common::LocalStaticAllocator<NonKestrelPhysicalDrive, 129, 8>(), m_key(other.m_key)
{
}

NonKestrelPhysicalDrive::~NonKestrelPhysicalDrive() {}

// The key alone decides, and the constructor does not set it. SetKey therefore has to run before a
// node is compared or asked for its id.
bool NonKestrelPhysicalDrive::Equals(Core::Device* other)
{
    NonKestrelPhysicalDrive* drive = dynamic_cast<NonKestrelPhysicalDrive*>(other);
    return drive != nullptr && drive->m_key == m_key;
}

void NonKestrelPhysicalDrive::UpdateFrom(Common::shared_ptr<Core::Device>)
{
    ClearAttributes();
    ClearPrivateAttributes();
}

Common::string NonKestrelPhysicalDrive::BuildUniqueId()
{
    // No domain path goes in front, unlike in PhysicalDrive, so the key itself has to tell drives
    // apart across controllers.
    return Common::string("NONKLPD:") + m_key;
}

Core::OperationReturn NonKestrelPhysicalDrive::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorNonKestrelPhysicalDrive>(*this, visitor);
}

} // namespace Schema

namespace {
typedef SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> IdentifyPhysicalDriveCommand;

// Drive 5 is index 5 with SAS features and 133 without. The sum is made in int and cut back to 16
// bits, so without SAS features a number from 65408 up wraps round to start at 0.
std::uint16_t IdentifyIndex(bool sasFeatures, std::uint16_t driveNumber)
{
    return static_cast<std::uint16_t>(sasFeatures ? driveNumber : driveNumber + 128);
}
} // namespace

Core::OperationReturn IdentifyPhysicalDrive(Common::shared_ptr<Core::Device> controller, BMICDevice& device,
                                            std::uint16_t driveNumber, Common::copy_ptr<_PHYSICAL_DRIVE_STATUS>& out)
{
    // The feature test asks the controller argument while the command goes out through device, so
    // the two have to belong together or the index is worked out for the wrong controller.
    FilterSASControllerFeatures sasFeatures;
    IdentifyPhysicalDriveCommand command(IdentifyIndex(sasFeatures.Apply(controller).IsAvailable(), driveNumber));
    // The result starts as success and its address goes to the send, which records the outcome
    // there. Since out is replaced in either case, look at the result before using the data.
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    SendCommandAndPublishStatus(command, device, &result);
    out = command.getBuffer();
    return result;
}

bool IdentifyPhysicalDrive(bool sasFeatures, BMICDevice& device, std::uint16_t driveNumber,
                           Common::copy_ptr<_PHYSICAL_DRIVE_STATUS>& out)
{
    IdentifyPhysicalDriveCommand command(IdentifyIndex(sasFeatures, driveNumber));
    // Every drive of every read comes here: a result to publish into is made
    // only for a failure, whose mapped status decides as it does above.
    bool succeeded = command.execute(device);
    if (!succeeded) {
        // A failed execute is not yet a failed call. The outcome is mapped into a result that
        // starts as success, and Succeeded has the last word, so both overloads judge a status
        // alike.
        Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
        PublishCommandOutcome(command, result);
        succeeded = result.Succeeded();
    }
    out = command.getBuffer();
    return succeeded;
}

// ---- value texts -----------------------------------------------------------------

Common::string InterfaceTypeValue(std::uint8_t deviceType)
{
    // The position is the device type code, so 1 is SATA and 2 is SAS. PhysicalDriveInterfaceType
    // compares against four of these spellings; a change here has to be made there too.
    static const char* const texts[] = {
        "ATTR_VALUE_INTERFACE_PARALLEL",     "ATTR_VALUE_INTERFACE_SATA",         "ATTR_VALUE_INTERFACE_SAS",
        "ATTR_VALUE_INTERFACE_SATA_LOGICAL", "ATTR_VALUE_INTERFACE_SAS_LOGICAL",  "ATTR_VALUE_INTERFACE_EXPANDER",
        "ATTR_VALUE_INTERFACE_SEP",          "ATTR_VALUE_INTERFACE_CONTROLLER",   "ATTR_VALUE_INTERFACE_SMP",
    };
    // Codes 0 to 8 are in the table. Of the rest only 0xFF has a text of its own; 9 to 254 give
    // the unknown text.
    if (deviceType < sizeof(texts) / sizeof(texts[0])) {
        return texts[deviceType];
    }
    return deviceType == 0xFF ? "ATTR_VALUE_INTERFACE_PHY_NOT_CONNECTED" : "ATTR_VALUE_INTERFACE_UNKNOWN";
}

// Codes without a case, such as 0, 4 to 7 and 12 upwards, give the unknown text.
Common::string NegotiatedLinkRateValue(std::uint8_t rate)
{
    switch (rate) {
    case 1:
        return "ATTR_VALUE_NEGOTIATED_LINK_RATE_PHY_DISABLED";
    case 2:
        return "ATTR_VALUE_NEGOTIATED_LINK_RATE_NEGOTIATION_FAILED";
    case 3:
        return "ATTR_VALUE_NEGOTIATED_LINK_RATE_SATA_SPIN_UP_HOLD";
    case 8:
        return "ATTR_VALUE_NEGOTIATED_LINK_RATE_1_5_GBPS";
    case 9:
        return "ATTR_VALUE_NEGOTIATED_LINK_RATE_3_0_GBPS";
    case 10:
        return "ATTR_VALUE_NEGOTIATED_LINK_RATE_6_0_GBPS";
    case 11:
        return "ATTR_VALUE_NEGOTIATED_LINK_RATE_12_0_GBPS";
    default:
        return "ATTR_VALUE_NEGOTIATED_LINK_RATE_UNKNOWN";
    }
}

Common::string LastFailureReasonValue(std::uint8_t reason)
{
    // Codes 0 to 66, with null where the code is unassigned.
    static const char* const low[] = {
        "NO_FAILURE", "INIT_REPLACEMENT_TOO_SMALL", "ERROR_ERASING_RIS", "ERROR_SAVING_RIS", "FAIL_DRIVE_COMMAND",
        "MARK_BAD_FAILED", "MARK_BAD_FAILED_IN_FINISH_REMAP", "TIMEOUT", "AUTOSENSE_FAILED", "MEDIUM_ERROR_1",
        "MEDIUM_ERROR_2", "NOT_READY_BAD_SENSE", "NOT_READY", "HARDWARE_ERROR", "ABORTED_COMMAND", "WRITE_PROTECTED",
        "SPIN_UP_FAILURE_IN_RECOVER", "REBUILD_WRITE_ERROR", "HOT_PLUG_REPLACEMENT_TOO_SMALL",
        "BUS_RESET_RECOVERY_ABORTED", "HOT_REMOVED", "INIT_REQUEST_SENSE_FAILED", "INIT_START_UNIT_FAILED",
        "INQUIRY_FAILED", "NON_DISK_DEVICE", "READ_CAPACITY_FAILED", "INVALID_BLOCK_SIZE",
        "HOT_PLUG_REQUEST_SENSE_FAILED", "HOT_PLUG_START_UNIT_FAILED", "WRITE_ERROR_AFTER_REMAP",
        "INIT_RESET_RECOVERY_ABORTED", "DEFERRED_WRITE_ERROR", "MISSING_IN_SAVE_RIS", "WRONG_REPLACE",
        "GDP_VPD_INQUIRY_FAILED", "GDP_MODE_SENSE_FAILED", "DRIVE_NOT_IN_48BIT_MODE", "HOT_PLUG_DRIVE_TYPE_MIX",
        "INIT_DRIVE_TYPE_MIX", "PROTOCOL_ADAPTER_FAILED", "FAULTY_ID_BAY_EMPTY", "FAULTY_ID_BAY_OCCUPIED",
        "FAULTY_ID_INVALID_BAY", "WRITE_RETRIES_FAILED", nullptr, nullptr, nullptr, nullptr, "INVALID_TARGET_TSH",
        "CHIM_HUNG_BUS", "HOT_PLUG_DOMAIN_VALIDATION_FAILED", "INIT_DOMAIN_VALIDATION_FAILED",
        "INIT_HOT_PLUG_PROBE_FAILED", "CHIM_SCAN_FAILED", "QUEUE_FULL_ON_ZERO", "SMART_ERROR_REPORTED",
        "PHY_RESET_FAILED", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        "ONLY_ONE_CTLR_CAN_SEE_DRIVE", "KC_VOLUME_FAILED", "UNEXPECTED_REPLACEMENT",
    };
    // A dropped or extra entry would shift the texts of the codes after it; the count stops the
    // build when that happens.
    static_assert(sizeof(low) / sizeof(low[0]) == 67, "codes 0 to 66");
    // Texts for codes 128 to 131, indexed by code - 128.
    static const char* const offline[] = {"OFFLINE_ERASE", "OFFLINE_TOO_SMALL", "OFFLINE_DRIVE_TYPE_MIX",
                                          "OFFLINE_ERASE_COMPLETE"};
    // Every code's text made once: every read of every drive asks one.
    static const struct Texts {
        // One entry for every value a std::uint8_t can take, so the lookup at the end needs no
        // range check.
        Common::string of[256];
        Texts()
        {
            // The counter is wider than 8 bits because it has to reach 256 to end the loop.
            for (unsigned int code = 0; code < 256; ++code) {
                const char* suffix = nullptr;
                // Code 7 takes low[7], "TIMEOUT", and 129 takes offline[1], "OFFLINE_TOO_SMALL".
                // Code 44 meets a null in the table, and 67 to 127 and 132 to 255 match neither
                // branch; these keep or receive a null suffix and end as "UNKNOWN".
                if (code < sizeof(low) / sizeof(low[0])) {
                    suffix = low[code];
                } else if (code >= 128 && code <= 131) {
                    suffix = offline[code - 128];
                }
                // The parentheses are needed: + binds tighter than ?:, so without them the sum
                // would become part of the condition.
                of[code] = Common::string("ATTR_VALUE_LAST_FAILURE_REASON_") + (suffix != nullptr ? suffix : "UNKNOWN");
            }
        }
    } texts;
    return texts.of[reason];
}

Common::string PhysicalDriveInterfaceType(Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> status)
{
    // The offsets are looked up by field name at compile time, so a change to the structure's
    // layout moves these reads with it.
    constexpr std::uint32_t kRpm = BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", "dwRPM");
    constexpr std::uint32_t kDeviceType = BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", "bDeviceType");
    constexpr std::uint32_t kExtraDeviceFlags = BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", "wExtraDeviceFlags");
    static_assert(sizeof(_PHYSICAL_DRIVE_STATUS) >= kExtraDeviceFlags + 2, "answer holds the fields read");
    // A buffer that came back short holds nothing to read.
    if (status.get() == nullptr || status.byteSize < sizeof(_PHYSICAL_DRIVE_STATUS)) {
        return "ATTR_VALUE_INTERFACE_UNKNOWN";
    }
    const unsigned char* bytes = status->bytes;
    // The bytes are put together as little-endian, which gives the same value whatever the byte
    // order of the host.
    const std::uint32_t rpm = static_cast<std::uint32_t>(BmicLayout::ReadLittleEndian(bytes + kRpm, 4));
    const std::uint16_t extra = static_cast<std::uint16_t>(BmicLayout::ReadLittleEndian(bytes + kExtraDeviceFlags, 2));
    Common::string text = InterfaceTypeValue(bytes[kDeviceType]);
    // Either sign is enough. Type 2 with an rpm field of 1 becomes SAS_SSD, and type 3 with flag
    // 0x20 becomes SATA_SSD whatever its rpm field holds. The logical forms fold into the same two
    // texts, while other types, such as parallel or expander, keep theirs.
    if (rpm == 1 || (extra & 0x20) != 0) {
        if (text == "ATTR_VALUE_INTERFACE_SATA" || text == "ATTR_VALUE_INTERFACE_SATA_LOGICAL") {
            text = "ATTR_VALUE_INTERFACE_SATA_SSD";
        } else if (text == "ATTR_VALUE_INTERFACE_SAS" || text == "ATTR_VALUE_INTERFACE_SAS_LOGICAL") {
            text = "ATTR_VALUE_INTERFACE_SAS_SSD";
        }
    }
    return text;
}
