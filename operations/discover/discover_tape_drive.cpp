/*
 * Turns entries of a controller's non-disk map into tape devices. The three Visit overloads all
 * lead to DiscoverTapes, which receives the device that will own the tapes, the BMIC device that
 * carries the commands and, for a cage, the cage itself. Each candidate must answer the special
 * inquiry with a wanted device type; then its location, identity, boot mode and path state are
 * published and it is hung below the owner. Cages and controllers test the same kind of bay map in
 * opposite senses, which decides who owns a tape.
 */
#include "operations/discover/discover_tape_drive.h"

#include <cstring>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "command/iterators/handle_iterators.h"
#include "common/list.h"
#include "common/map.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/discover/discover_physical_drive.h"
#include "schema/command/command_sender.h"
#include "schema/drive/physical_drive.h"
#include "schema/frame/device_class.h"
#include "schema/leaf/leaf_devices.h"

namespace Operations {

namespace {

typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;
typedef SensePhysicalDriveCommand<PassThroughSpecialInquiryTrait, 0> SpecialInquiry;

#define FIELD(S, F) BmicLayout::FieldOffset(S, F)
constexpr std::uint32_t kMoreFlags = FIELD("IDENTIFY_CONTROLLER", "bMoreControllerFlags");
constexpr std::uint32_t kBus = FIELD("PHYSICAL_DRIVE_STATUS", "bSCSIBus");
constexpr std::uint32_t kTarget = FIELD("PHYSICAL_DRIVE_STATUS", "bSCSIID");
constexpr std::uint32_t kPort = FIELD("PHYSICAL_DRIVE_STATUS", "sPhysicalPort");
constexpr std::uint32_t kBox = FIELD("PHYSICAL_DRIVE_STATUS", "bPhysicalBox");
constexpr std::uint32_t kBay = FIELD("PHYSICAL_DRIVE_STATUS", "bPhysicalBay");
constexpr std::uint32_t kPresentPaths = FIELD("PHYSICAL_DRIVE_STATUS", "bRedundantPathPresentMap");
constexpr std::uint32_t kFailedPaths = FIELD("PHYSICAL_DRIVE_STATUS", "bRedundantPathFailureMap");
constexpr std::uint32_t kActivePath = FIELD("PHYSICAL_DRIVE_STATUS", "bActivePathNumber");
constexpr std::uint32_t kPathPorts = FIELD("PHYSICAL_DRIVE_STATUS", "sMultiPathPort1");
constexpr std::uint32_t kPathBoxes = FIELD("PHYSICAL_DRIVE_STATUS", "bMultiPathBox1");
#undef FIELD
// PublishPaths reads one box byte for each of eight paths, so the last read is at kPathBoxes + 7.
static_assert(kPathBoxes + 8 <= sizeof(_PHYSICAL_DRIVE_STATUS), "path fields inside the answer");

// The special inquiry's three answers.
constexpr std::uint32_t kStandard = 14;
// Standard inquiry data holds the vendor at byte 8, the product at 16 and the revision at 32.
// Counted from kStandard at 14, that gives 22, 30 and 46. The three offsets must move together
// with kStandard.
constexpr std::uint32_t kVendor = 22;
constexpr std::uint32_t kProduct = 30;
constexpr std::uint32_t kRevision = 46;
constexpr std::uint32_t kBootMark = 58;
constexpr std::uint32_t kDeviceType = 280;
constexpr std::uint32_t kSerial = 284;
constexpr std::uint32_t kSerialLength = 64;
// These three fields have the same widths as the standard ones, 8, 16 and 4 bytes, and follow one
// another: 554 + 8 = 562 and 562 + 16 = 578.
constexpr std::uint32_t kZentiqVendor = 554;
constexpr std::uint32_t kZentiqProduct = 562;
constexpr std::uint32_t kZentiqRevision = 578;
static_assert(kZentiqRevision + 4 <= sizeof(_PASS_THROUGH_SPECIAL_INQUIRY), "inquiry fields inside the answer");

const char* const kType = "ATTR_NAME_TYPE";

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Only 0xFF stands for unknown; 0 is published as an ordinary number.
Common::string NumberOrUnknown(std::uint8_t value, const char* unknown)
{
    return value == 0xFF ? Common::string(unknown) : Schema::DecimalText(value);
}

// The physical-drive discovery's test.
class DiscoverTapeDriveFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        return LocalControllersOnly(device);
    }
};

// The flag is a private attribute of the array controller, so the controller has to be found in
// the domain first. With no domain or no controller the answer is false and no path list is
// published.
bool MultiPathController(const Common::shared_ptr<Core::Device>& domain)
{
    if (!domain) {
        return false;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    const Common::shared_ptr<Core::Device> controller = finder.Find(2);
    return controller &&
           controller->HasPrivateAttributeValue("ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE");
}

// Expects a full-size status structure, which DiscoverTapes guarantees with its zero-filled copy.
// Both bitmaps use bit k for path k, from 0 to 7.
void PublishPaths(Core::Device& tape, const unsigned char* status)
{
    typedef Common::map<Common::string, Core::AttributeValue> PathMap;
    Common::list<PathMap> paths;
    const std::uint8_t failed = status[kFailedPaths];
    // A failed path is listed even if it is no longer marked present. With a present map of 0x01
    // and a failure map of 0x02 the union is 0x03: path 0 is published as OK and path 1 as a path
    // failure.
    const std::uint8_t any = static_cast<std::uint8_t>(status[kPresentPaths] | failed);
    for (std::uint32_t k = 0; k < 8; ++k) {
        if ((any >> k & 1) == 0) {
            continue;
        }
        PathMap path;
        // Each port name takes two characters, so path 3 starts at kPathPorts + 6, while its box
        // number is the single byte at kPathBoxes + 3.
        path["ATTR_NAME_PORT"] = Core::AttributeValue(CharsToString(status + kPathPorts + 2 * k, 2));
        path["ATTR_NAME_BOX"] = Core::AttributeValue(Schema::DecimalText(status[kPathBoxes + k]));
        // The bay is the same on each path, because the structure is read for one bay only; port
        // and box differ by path.
        path["ATTR_NAME_BAY"] = Core::AttributeValue(Schema::DecimalText(status[kBay]));
        path["ATTR_NAME_MULTI_DOMAIN_STATUS"] = Core::AttributeValue(
            (failed >> k & 1) != 0 ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE" : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
        path["ATTR_NAME_IS_PATH_ACTIVE"] = Core::AttributeValue(
            status[kActivePath] == k ? "ATTR_VALUE_IS_PATH_ACTIVE_TRUE" : "ATTR_VALUE_IS_PATH_ACTIVE_FALSE");
        paths.push_back(path);
    }
    // A list of one path has no blank in its text: publish by count.
    if (!paths.empty()) {
        Core::AttributePublisher::PublishAttributeAlways(
            tape, Core::AttributePair("ATTR_NAME_MULTI_DOMAIN_PATHS", Core::AttributeValue(Common::Any(paths))));
    }
}

// The result reflects the identify command alone. A drive that refuses its inquiry or has another
// type is skipped without changing it, so finding no tape is still a success.
Core::OperationReturn DiscoverTapes(Core::Device& device, BMICDevice& bmic, Schema::DriveCage* cage)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    IdentifyController identify;
    // Nothing can be done without this answer: it supplies the addressing flag and is the input
    // for both the bay map and the non-disk map.
    if (!SendCommandAndPublishStatus(identify, bmic, &result) || !result.Succeeded()) {
        return result;
    }
    const unsigned char* id = identify.getBuffer()->bytes;
    // This flag selects how a map position becomes a drive index, whether port, box and bay are
    // published, and whether path lists are considered at all.
    const bool indexed = (id[kMoreFlags] & 0x20) != 0;

    PhysicalDriveMap bays(bmic);
    FillEnclosureBayMap(bmic, id, cage, bays);
    NonDiskMapView nonDisk(bmic, identify.getBuffer());

    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(device.GetSelf());
    const bool storageSystem = domain && domain->HasAttributeValue(kType, "ATTR_VALUE_TYPE_STORAGE_SYSTEM");
    const bool multiPath = indexed && MultiPathController(domain);
    ConcreteBMICDevice* domainDevice = dynamic_cast<ConcreteBMICDevice*>(domain.get());
    // The iterator is made once and searched again for each tape. If the domain is missing or is
    // no ConcreteBMICDevice, it starts from an empty handle.
    TapeDriveIterator handles(domainDevice != nullptr ? domainDevice->getHandle() : DexmoHandle());

    const bool ownerIsCage = device.HasAttributeValue(kType, "ATTR_VALUE_TYPE_DRIVE_CAGE");
    const bool ownerIsController = device.HasAttributeValue(kType, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER") ||
                                   device.HasAttributeValue(kType, "ATTR_VALUE_TYPE_STORAGE_SYSTEM");
    const std::uint64_t bits = nonDisk.GetByteSize() * 8;
    for (std::uint64_t n = 0; n < bits; ++n) {
        // A cage keeps the positions set in its bay map, and a controller or storage system those
        // that are clear. If position 5 is non-disk and lies in a bay, the cage takes it and the
        // controller passes over it. An owner of any other type takes none.
        if (!nonDisk.IsBitSet(n) || (ownerIsCage ? !bays.IsBitSet(n) : (!ownerIsController || bays.IsBitSet(n)))) {
            continue;
        }
        const std::uint16_t number = static_cast<std::uint16_t>(n);
        // The number stays the plain map position, while the index used for the inquiry and for
        // matching handles may be shifted. Position 3 gives index 3 with the flag set and 131
        // without it.
        const std::uint16_t index = static_cast<std::uint16_t>(indexed ? n : n + 128);
        SpecialInquiry inquiry(index);
        if (!inquiry.execute(bmic)) {
            continue;
        }
        const unsigned char* answer = inquiry.getBuffer()->bytes;
        // The mask drops the top bit only, so 0x81 counts as type 1. In SCSI terms 1 is a tape and
        // 5 a CD-ROM, which is how a tape in its boot mode presents itself.
        const std::uint8_t type = answer[kDeviceType] & 0x7F;
        if (type != 1 && type != 5) {
            continue;
        }
        // The identify answer's outcome is not looked at: a refused one reads as zeros.
        Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> status;
        IdentifyPhysicalDrive(domain, bmic, number, status);
        // The answer may be missing or shorter than the structure. Copying it into a zeroed buffer
        // of full size lets the fields below be read at fixed offsets; a longer answer is cut.
        std::vector<unsigned char> identified(sizeof(_PHYSICAL_DRIVE_STATUS), 0);
        if (status.get() != nullptr) {
            std::memcpy(identified.data(), status->bytes,
                        status.byteSize < identified.size() ? status.byteSize : identified.size());
        }
        const unsigned char* drive = identified.data();

        // A tape without a matching driver handle is still published, with an empty handle.
        DexmoHandle handle = DexmoHandle();
        for (TapeDriveIterator::iterator it = handles.begin(); it != handles.end(); ++it) {
            if (handles.bmicInfo(*it) == index) {
                handle = *it;
                break;
            }
        }
        Schema::TapeDrive* created = new Schema::TapeDrive(handle, number);
        // The device pool may be exhausted: a tape it could not supply is left out.
        if (created == nullptr) {
            continue;
        }
        Common::shared_ptr<Core::Device> tape(created);
        if (indexed) {
            // An empty port, two question marks or two blanks all mean that the drive did not name
            // its port.
            const Common::string port = CharsToString(drive + kPort, 2);
            Publish(*tape, "ATTR_NAME_PORT", port.empty() || port == "??" || port == "  " ? "ATTR_VALUE_PORT_UNKNOWN" : port);
        }
        // Box and bay locate a drive behind an indexed controller or in a storage system;
        // elsewhere the location is a SCSI bus and ID.
        if (indexed || storageSystem) {
            Publish(*tape, "ATTR_NAME_BOX", NumberOrUnknown(drive[kBox], "ATTR_VALUE_BOX_UNKNOWN"));
            Publish(*tape, "ATTR_NAME_BAY", NumberOrUnknown(drive[kBay], "ATTR_VALUE_BAY_UNKNOWN"));
        } else {
            Publish(*tape, "ATTR_NAME_SCSI_BUS", Schema::DecimalText(drive[kBus]));
            Publish(*tape, "ATTR_NAME_SCSI_ID", Schema::DecimalText(drive[kTarget]));
        }
        if (multiPath) {
            PublishPaths(*tape, drive);
        }
        Publish(*tape, "ATTR_NAME_PRODUCT_ID", CharsToString(answer + kProduct, 16));
        Publish(*tape, "ATTR_NAME_VENDOR_ID", CharsToString(answer + kVendor, 8));
        Publish(*tape, "ATTR_NAME_REVISION_LEVEL", CharsToString(answer + kRevision, 4));
        Publish(*tape, "ATTR_NAME_ZENTIQ_PRODUCT_ID", CharsToString(answer + kZentiqProduct, 16));
        Publish(*tape, "ATTR_NAME_ZENTIQ_VENDOR_ID", CharsToString(answer + kZentiqVendor, 8));
        Publish(*tape, "ATTR_NAME_ZENTIQ_REVISION_LEVEL", CharsToString(answer + kZentiqRevision, 4));
        Publish(*tape, "ATTR_NAME_SERIAL_NUMBER", CharsToString(answer + kSerial, kSerialLength));
        const Common::string mode = TapeBootModeValue(answer);
        Publish(*tape, "ATTR_NAME_KALV_MODE", mode);
        Publish(*tape, "ATTR_NAME_STATUS", mode == "ATTR_VALUE_KALV_MODE_SUPPORTED_ENABLED"
                                               ? "ATTR_VALUE_STATUS_OK_KALV_MODE"
                                               : "ATTR_VALUE_STATUS_OK");
        // This summary does not depend on multiPath. One failed path is enough for a path failure,
        // and a drive that reports no paths gets no such attribute.
        if ((drive[kPresentPaths] | drive[kFailedPaths]) != 0) {
            Publish(*tape, "ATTR_NAME_MULTI_DOMAIN_STATUS", drive[kFailedPaths] != 0
                                                                 ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"
                                                                 : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
        }
        PublishDevice(device, tape);
    }
    return result;
}

} // namespace

// The vendor must match all eight bytes including the padding blanks, and the mark must follow.
// For such a drive a first inquiry byte of 5 means enabled and any other value, such as 1,
// disabled. DiscoverTapes derives the tape's status from this value.
Common::string TapeBootModeValue(const unsigned char* inquiry)
{
    const bool maker = std::memcmp(inquiry + kVendor, "ZENTIQ  ", 8) == 0 || std::memcmp(inquiry + kVendor, "ZX      ", 8) == 0;
    if (!maker || std::memcmp(inquiry + kBootMark, "DR-", 3) != 0) {
        return "ATTR_VALUE_KALV_MODE_NOT_SUPPORTED";
    }
    return inquiry[kStandard] == 5 ? "ATTR_VALUE_KALV_MODE_SUPPORTED_ENABLED" : "ATTR_VALUE_KALV_MODE_SUPPORTED_DISABLED";
}

DiscoverTapeDrive::DiscoverTapeDrive() : Core::DeviceOperation(7) {}

Common::string DiscoverTapeDrive::GetName() const
{
    return "OPERATION_DISCOVER_TAPE_DRIVES";
}

std::int32_t DiscoverTapeDrive::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverTapeDrive::Visit(Schema::ArrayController& controller)
{
    return DiscoverTapes(controller, controller, nullptr);
}

Core::OperationReturn DiscoverTapeDrive::Visit(Schema::DriveCage& cage)
{
    // A cage is not necessarily a BMIC device. One that cannot carry commands is reported as not
    // reachable before anything is sent.
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(&cage);
    if (bmic == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }
    return DiscoverTapes(cage, *bmic, &cage);
}

Core::OperationReturn DiscoverTapeDrive::Visit(Schema::StorageSystem& storageSystem)
{
    return DiscoverTapes(storageSystem, storageSystem, nullptr);
}

Common::shared_ptr<Core::Filter> DiscoverTapeDrive::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DiscoverTapeDriveFilter());
}

} // namespace Operations
