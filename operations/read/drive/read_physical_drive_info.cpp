/*
 * Builds the attributes of a physical drive from one identify answer and from what its controller
 * supports. Visit clears attributes that may no longer apply, fills a DriveReadContext, runs the
 * identify command and passes the answer to a series of read passes. Most passes write to a
 * pending set that is flushed onto the drive near the end, and the location hint follows because
 * it reads the flushed box and bay. A failed identify still yields a status but skips the identity
 * pass. Registration is attached through a static object, so the operation is entered without a
 * direct call from here.
 */
#include "operations/read/drive/read_physical_drive_info.h"
#include "operations/registration/operation_row.h"

#include <cstring>
#include <new>

#include "common/convert.h"
#include "core/device/device_finder.h"
#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/read/drive/drive_read_passes.h"
#include "operations/read/drive/read_ssd_info.h"
#include "schema/catalogue/hardware_tables.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

namespace {

// The minimum firmware revision the controller accepts, with the one drive
// family whose early revisions the controller does not name itself.
Common::string MinimumFirmware(const Common::string& model, const Common::string& firmware,
                               const Common::string& reported)
{
    // A minimum that the answer reports takes precedence. The model must match exactly, including
    // the inner run of spaces, which trimming the ends leaves in place. Revision ZXG2 of this
    // model with nothing reported gets ZXG6 and so counts as needing an update.
    if (reported.empty() && model == "ATA     VK2000WRTZN" &&
        (firmware == "ZXG1" || firmware == "ZXG2" || firmware == "ZXG3")) {
        return "ZXG6";
    }
    return reported;
}

// The model and firmware revision as the answer holds them.
void PublishFirmwareCheck(Core::AttributeSubscriber& drive, const DriveAnswer& answer, const Common::string& heldModel,
                          const Common::string& heldFirmware)
{
    // The fields have a fixed width, so padding has to go before the values are compared. The
    // caller publishes the untrimmed model and firmware itself.
    const Common::string model = heldModel.trim();
    const Common::string firmware = heldFirmware.trim();
    const Common::string minimum =
        MinimumFirmware(model, firmware, answer.Text(ZRN_DRIVE_FIELD("sMinimumGoodFirmwareRevision"), 8).trim());
    bool update = false;
    // Without a known minimum the minimum attribute is left out, and the drive is reported as not
    // requiring an update.
    if (!minimum.empty()) {
        PublishValue(drive, "ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION", minimum);
        // The revisions are compared as strings and not parsed as numbers. An equal revision needs
        // no update.
        update = firmware < minimum;
    }
    PublishValue(drive, "ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE",
                 update ? "ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_TRUE" : "ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_FALSE");
}

// Temperatures are one-byte numbers; each is read only where the answer
// holds it.
void PublishTemperature(Core::AttributeSubscriber& drive, const DriveAnswer& answer, std::size_t offset, const char* name,
                        bool skipAllOnes)
{
    if (!answer.Holds(offset, 1)) {
        return;
    }
    const unsigned char value = answer.Byte(offset);
    // Zero counts as no reading for every temperature. 0xFF does so only where the caller asks for
    // it, which is the current temperature, so a threshold or maximum of 255 would be published.
    if (value == 0 || (skipAllOnes && value == 0xFF)) {
        return;
    }
    PublishValue(drive, name, Core::AttributeValue(value));
}

// All but the location hint, which reads the drive's box and bay back.
void PublishIdentity(Core::AttributeSubscriber& out, const DriveReadContext& context, const DriveAnswer& answer,
                     std::uint64_t size)
{
    // The size is the caller's final block count, which may come from the 64-bit field. The text
    // is kept because the marketing block count is derived from it.
    const Common::string totalBlocks = UInt64ToString(static_cast<unsigned long long>(size));
    PublishValue(out, "ATTR_NAME_TOTAL_BLOCKS", totalBlocks);
    PublishValue(out, "ATTR_NAME_RIS_BLOCKS", UInt32ToString(answer.DWord(ZRN_DRIVE_FIELD("dwReservedBlocks"))));
    const std::uint16_t blockSize = answer.Word(ZRN_DRIVE_FIELD("wBlockSize"));
    PublishValue(out, "ATTR_NAME_BLOCK_SIZE", UInt32ToString(blockSize));
    // The block count just published, never empty.
    PublishValue(out, "ATTR_NAME_MARKETING_BLOCKS", NominalTotalBlocks(totalBlocks));
    // The byte holds a power of two in its low five bits. The mask keeps the shift at 31 or less,
    // which a 32-bit value needs to stay defined. An exponent of 3 with 512-byte blocks gives a
    // native size of 4096.
    const unsigned int exponent = answer.Byte(ZRN_DRIVE_FIELD("bLogicalBlocksPerPhysicalBlock")) & 0x1Fu;
    const std::uint32_t native = (static_cast<std::uint32_t>(1) << exponent) * static_cast<std::uint32_t>(blockSize);
    PublishValue(out, "ATTR_NAME_NATIVE_BLOCK_SIZE", UInt32ToString(native));
    const Common::string model = answer.Text(ZRN_DRIVE_FIELD("sDriveModel"), 40);
    const Common::string firmware = answer.Text(ZRN_DRIVE_FIELD("sDriveFirmwareRevision"), 8);
    PublishValue(out, "ATTR_NAME_DRIVE_MODEL", model);
    PublishValue(out, "ATTR_NAME_SERIAL_NUMBER", answer.Text(ZRN_DRIVE_FIELD("sDriveSerialNumber"), 40));
    PublishFirmwareCheck(out, answer, model, firmware);
    const unsigned char* wwid = answer.Bytes(ZRN_DRIVE_FIELD("bWWID"), 8);
    // A null pointer means there are no eight bytes to read, and the WWID is then left
    // unpublished.
    if (wwid != nullptr) {
        PublishValue(out, "ATTR_NAME_WWID", BytesToHexString(wwid, 8, Common::string()));
    }
    PublishValue(out, "ATTR_NAME_FIRMWARE_REVISION", firmware);
    PublishValue(out, "ATTR_NAME_STAMPED",
                 answer.Byte(ZRN_DRIVE_FIELD("bZentiqDriveStamped")) != 0 ? "ATTR_VALUE_STAMPED_YES" : "ATTR_VALUE_STAMPED_NO");
    PublishValue(out, "ATTR_NAME_LAST_FAILURE_REASON",
                 LastFailureReasonValue(answer.Byte(ZRN_DRIVE_FIELD("bLastFailureReason"))));

    ReadPhyCount(out, context, answer);

    const std::uint32_t rpm = answer.DWord(ZRN_DRIVE_FIELD("dwRPM"));
    // Speeds of 0 and 1 and device types above 2 publish no rotational speed. A drive reporting
    // 7180 is shown as 7200, and one reporting 10520 as 10500.
    if (rpm > 1 && answer.Byte(ZRN_DRIVE_FIELD("bDeviceType")) <= 2) {
        // Nearest hundred, halves up.
        PublishValue(out, "ATTR_NAME_ROTATIONAL_SPEED", UInt32ToString((rpm + 50u) / 100u * 100u));
    }
    ReadTransferAndQueueing(out, answer);
    ReadPathStatus(out, answer);

    const std::uint16_t extra = answer.Word(ZRN_DRIVE_FIELD("wExtraDeviceFlags"));
    PublishValue(out, "ATTR_NAME_UNSUPPORTED_CONFIG_MEMBER",
                 (extra & 0x40) != 0 ? "ATTR_VALUE_UNSUPPORTED_CONFIG_MEMBER_TRUE"
                                     : "ATTR_VALUE_UNSUPPORTED_CONFIG_MEMBER_FALSE");
    PublishTemperature(out, answer, ZRN_DRIVE_FIELD("bCurrentTemperature"), "ATTR_NAME_CURRENT_TEMPERATURE", true);
    PublishTemperature(out, answer, ZRN_DRIVE_FIELD("bTemperatureThreshold"), "ATTR_NAME_TEMPERATURE_THRESHOLD", false);
    PublishTemperature(out, answer, ZRN_DRIVE_FIELD("bMaximumTemperature"), "ATTR_NAME_MAXIMUM_TEMPERATURE", false);
    // The drive's own bit is read only when the controller supports the feature. Otherwise the
    // attribute is left out instead of being published as false.
    if (ControllerFlag(context, "ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED",
                       "ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE")) {
        PublishValue(out, "ATTR_NAME_RPI_CAPABLE",
                     (extra & 0x4000) != 0 ? "ATTR_VALUE_RPI_CAPABLE_TRUE" : "ATTR_VALUE_RPI_CAPABLE_FALSE");
    }
}

} // namespace

ReadPhysicalDriveInfo::ReadPhysicalDriveInfo() : Core::DeviceOperation(FLAG_DISCOVER_READ | FLAG_ASSOCIATE) {}

Common::string ReadPhysicalDriveInfo::GetName() const
{
    return "OPERATION_READ_PHYSICAL_DRIVE_INFO";
}

std::int32_t ReadPhysicalDriveInfo::GetKind() const
{
    return KIND_READ;
}

// Runs the whole read for one drive. The order matters: the context must be complete before the
// passes use it, and the status and size are settled before the identity pass. The result is
// success even when the identify command fails, and the failure shows in the drive's status.
Core::OperationReturn ReadPhysicalDriveInfo::Visit(Schema::PhysicalDrive& drive)
{
    // Made once: every read of every drive removes them.
    static const Common::string removedFirst[] = {
        "ATTR_NAME_ERASE_STATUS",         "ATTR_NAME_ERASE_PATTERN",         "ATTR_NAME_ERASE_PERCENT_COMPLETE",
        "ATTR_NAME_KVT_SUPPORT",          "ATTR_NAME_CURRENT_TEMPERATURE",   "ATTR_NAME_TEMPERATURE_THRESHOLD",
        "ATTR_NAME_MAXIMUM_TEMPERATURE",
    };
    // The passes publish these only under certain conditions, so a value from an earlier read
    // would otherwise remain, such as the percentage of an erase that has since ended.
    for (const Common::string& name : removedFirst) {
        drive.RemoveAttribute(name);
    }

    // The fields are filled in order of dependence. The domain is needed to find the controller
    // and the SAS feature, and the controller must be set before any ControllerFlag test.
    DriveReadContext context;
    Common::shared_ptr<Core::Device> self = drive.GetSelf();
    context.domain = FindStorageSystem(self);
    // Without a controller every controller-dependent test reads as not
    // supported; the identify command still goes through the drive's face.
    context.controller = FindArrayController(self, context.domain);
    // The SAS features filter's answer, without the filter's answer to make.
    context.sasFeatures = context.domain && FirstControllerUsesPorts(context.domain);
    context.largeDrives = ControllerFlag(context, "ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                                         "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");

    Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> buffer;
    // Filled by IdentifyPhysicalDrive, which always hands over its answer.
    context.identified = IdentifyPhysicalDrive(context.sasFeatures, drive, drive.GetDeviceNumber(), buffer);
    // Built after the identify command because it reads from the buffer that command fills. The
    // passes use it whether or not the command succeeded.
    const DriveAnswer answer(buffer);

    // Collects what the passes publish until Flush hands it to the drive. Code that reads the
    // drive before then does not see these values.
    PendingAttributes pending(drive);
    context.interface = PhysicalDriveInterfaceType(buffer);
    PublishValue(pending, "ATTR_NAME_INTERFACE", context.interface);

    if (ControllerFlag(context, "ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT",
                       "ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE")) {
        ReadCarrierAuthentication(pending, answer);
    }
    // The wear gauge needs both a controller that supports it and an SSD interface, so the
    // interface has to be determined before this test.
    if (ControllerFlag(context, "ATTR_NAME_GASGAUGE_SUPPORTED", "ATTR_VALUE_GASGAUGE_SUPPORTED_TRUE") &&
        (context.interface == "ATTR_VALUE_INTERFACE_SATA_SSD" || context.interface == "ATTR_VALUE_INTERFACE_SAS_SSD")) {
        ReadWearGauge(pending, answer);
    }
    if (context.controller &&
        context.controller->HasAttributeValue("ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE")) {
        ReadDriveEncryption(pending, answer);
    }
    ReadWriteBufferModes(pending, answer);
    ReadLocation(pending, context, answer);
    // Kept in name order already: straight onto the drive.
    ReadDriveStatistics(drive, context);

    std::uint64_t size = answer.DWord(ZRN_DRIVE_FIELD("dwTotalBlocks"));
    // All ones in the 32-bit count points to the 64-bit field, but only when the controller
    // supports large drives. Otherwise the size stays 4294967295 blocks.
    if (size == 0xFFFFFFFFu && context.largeDrives) {
        size = answer.QWord(ZRN_DRIVE_FIELD("qwBIGTotalBlockCount"));
    }
    // Runs even after a failed identify, since that is how such a drive gets its failed status. It
    // takes the drive as well as the pending set because the erase query is sent to the drive
    // itself.
    ReadDriveStatus(drive, pending, context, answer, size);
    // After a failed identify, no model, serial number or size is published from the answer.
    if (context.identified) {
        PublishIdentity(pending, context, answer, size);
    }
    pending.Flush();
    if (context.identified) {
        // From the box and bay just handed over.
        PublishValue(drive, "ATTR_NAME_LOCATION_HINT", DriveLocationHint(context.domain, drive));
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

namespace {

const char* const kPhysicalDrive = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";
const char* const kPlainDrive = "ATTR_VALUE_TYPE_NON_KESTREL_PHYSICAL_DRIVE";

} // namespace

void RegisterDriveReadOperationClasses()
{
    static bool registered = false;
    // A repeated call returns here, so no row is entered twice.
    if (registered) {
        return;
    }
    registered = true;
    RegisterOperationRegistry(kPhysicalDrive, &DeviceOperationRegistry<Schema::PhysicalDrive>::List());
    RegisterOperationRegistry(kPlainDrive, &DeviceOperationRegistry<Schema::NonKestrelPhysicalDrive>::List());
    RegisterOperationRow<ReadPhysicalDriveInfo>(kPhysicalDrive);
    // Offered to both drive kinds; the utility's set-up enables it nowhere.
    RegisterOperationRow<ReadSSDInfo>(kPhysicalDrive);
    // ReadSSDInfo has a Visit for each of the two drive kinds and gets a row under both.
    // ReadPhysicalDriveInfo handles only the first kind.
    RegisterOperationRow<ReadSSDInfo>(kPlainDrive);
}

namespace {

struct AttachDriveReads {
    // Runs during static initialisation, when g_attach is constructed, and hands the registration
    // function to the discovery group.
    AttachDriveReads() { AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, &RegisterDriveReadOperationClasses); }
};

const AttachDriveReads g_attach;

} // namespace

} // namespace Operations

// Named on the link line of the programs that link the operations, so that a
// static link keeps this object, and with it the attachment above, though
// nothing else references it.
extern "C" {
// A const at namespace scope has internal linkage in C++ unless it is first declared extern.
// Without this declaration the linker could not find the name.
extern const int zrn_drive_reads_registration_anchor;
const int zrn_drive_reads_registration_anchor = 1;
}
