/*
 * Lists the physical devices behind a controller, identifies the entries that look like expanders,
 * and attaches those whose box index matches the device being visited. Both Visit overloads feed
 * DiscoverExpanders: a controller sends its own commands and asks for index 255, while an
 * enclosure borrows its parent's command interfaces and asks for its own box index. Each expander
 * is thus identified on every visit but attached only where its index matches. A failed identify
 * command ends the loop and becomes the visit's result.
 */
#include "operations/discover/discover_expander.h"

#include "command/bmic/structures.h"
#include "command/scsi/scsi_commands.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/discover/discover_external_array_controller.h"
#include "schema/drive/physical_drive.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

#define FIELD(F) BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", F)
constexpr std::uint32_t kModel = FIELD("sDriveModel");
constexpr std::uint32_t kSerial = FIELD("sDriveSerialNumber");
constexpr std::uint32_t kFirmware = FIELD("sDriveFirmwareRevision");
constexpr std::uint32_t kPort = FIELD("sPhysicalPort");
constexpr std::uint32_t kBox = FIELD("bPhysicalBox");
constexpr std::uint32_t kWwid = FIELD("bWWID");
constexpr std::uint32_t kBoxIndex = FIELD("bBoxIndex");
constexpr std::uint32_t kActivePath = FIELD("bActivePathNumber");
constexpr std::uint32_t kPathBoxes = FIELD("bMultiPathBox1");
#undef FIELD
// Path numbers 0 to 7 index the box bytes that start at kPathBoxes, so all eight must lie inside
// the structure.
static_assert(kPathBoxes + 8 <= sizeof(_PHYSICAL_DRIVE_STATUS), "path boxes inside the answer");

// The box index an expander must report to be attached directly to the controller.
constexpr std::uint8_t kNoBox = 255;
const char* const kType = "ATTR_NAME_TYPE";

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Controllers must be local and have the SAS features, and enclosures must carry the private box
// index that Visit reads later. Everything else, a null device included, gets the default
// FilterReturn.
class DiscoverExpanderFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        if (device && device->HasAttributeValue(kType, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
            FilterLocalSASController localSas;
            return localSas.Apply(device);
        }
        if (device && device->HasAttributeValue(kType, "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE") &&
            !device->HasPrivateAttribute("ATTR_NAME_BOX_INDEX")) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        return Core::FilterReturn();
    }
};

// Finding no controller counts as no multipath support, and the active-path attributes are then
// left off.
bool MultiPathControllerAtOrBelow(Core::Device& device)
{
    Core::DeviceFinder finder(device.GetSelf());
    finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    const Common::shared_ptr<Core::Device> controller = finder.Find(2);
    return controller &&
           controller->HasPrivateAttributeValue("ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE");
}

// device is where the expanders are attached, while bmic, scsi and handle carry the commands; for
// an enclosure these belong to its parent. box selects which expanders are kept.
Core::OperationReturn DiscoverExpanders(Core::Device& device, BMICDevice& bmic, SCSIDevice& scsi, DexmoHandle handle,
                                        std::uint8_t box)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    ReportPhysicalLunsType2 report;
    // A failed report is treated like an empty one: no expanders and a successful result.
    if (!report.execute(scsi)) {
        return result;
    }
    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(device.GetSelf());
    for (ReportPhysicalLunsType2::const_iterator entry = report.begin(); entry != report.end() && result.Succeeded();
         ++entry) {
        // Byte 16 must be 5 and the low six bits of byte 3 must be zero, so 0x40 in byte 3 passes
        // and 0x41 does not.
        if (entry->bytes[16] != 5 || (entry->bytes[3] & 0x3F) != 0) {
            continue;
        }
        PassThroughAddress address;
        std::copy(entry->bytes, entry->bytes + address.size(), address.begin());
        // The expander must exist before it is identified, because its device index, derived from
        // this target, is what the identify command needs.
        Common::shared_ptr<Schema::Expander> expander(new Schema::Expander(PassThroughTarget(handle, address)));
        Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> identify;
        result = IdentifyPhysicalDrive(domain, bmic, expander->GetDeviceIndex(), identify);
        // After a failed command this continue reaches the loop condition, which ends the loop and
        // returns the failure. A missing or short answer after a successful command skips only
        // this entry.
        if (!result.Succeeded() || identify.get() == nullptr || identify.byteSize < sizeof(_PHYSICAL_DRIVE_STATUS)) {
            continue;
        }
        const unsigned char* answer = identify->bytes;
        // An expander of another box is dropped here, and its shared pointer frees it.
        if (answer[kBoxIndex] != box) {
            continue;
        }
        const Common::string port = CharsToString(answer + kPort, 2);
        // Two question marks publish an explicit unknown value, whereas two blanks publish no
        // port.
        if (port == "??") {
            Publish(*expander, "ATTR_NAME_PORT", "ATTR_VALUE_PORT_UNKNOWN");
        } else if (port != "  ") {
            Publish(*expander, "ATTR_NAME_PORT", port);
        }
        // Box numbers 0 and 255 are not published.
        if (answer[kBox] >= 1 && answer[kBox] <= 254) {
            Publish(*expander, "ATTR_NAME_BOX", Schema::DecimalText(answer[kBox]));
        }
        Publish(*expander, "ATTR_NAME_VENDOR_ID", CharsToString(answer + kModel, 8));
        Publish(*expander, "ATTR_NAME_PRODUCT_ID", CharsToString(answer + kSerial, 16));
        Publish(*expander, "ATTR_NAME_FIRMWARE_REVISION", CharsToString(answer + kFirmware, 8));
        Publish(*expander, "ATTR_NAME_WWID", BytesToHexString(answer + kWwid, 8, Common::string()));
        if (MultiPathControllerAtOrBelow(device)) {
            // The same eight paths as an external controller's: no port, no box past them.
            const Common::string activePort = ActivePathPort(answer);
            // A non-empty port also proves that the active path number is below 8, which keeps the
            // box index below in range.
            if (!activePort.empty()) {
                Publish(*expander, "ATTR_NAME_ACTIVE_PATH_PORT", activePort);
                Publish(*expander, "ATTR_NAME_ACTIVE_PATH_BOX", Schema::DecimalText(answer[kPathBoxes + answer[kActivePath]]));
            }
        }
        PublishDevice(device, Common::shared_ptr<Core::Device>(expander));
    }
    return result;
}

} // namespace

DiscoverExpander::DiscoverExpander() : Core::DeviceOperation(7) {}

Common::string DiscoverExpander::GetName() const
{
    return "OPERATION_DISCOVER_EXPANDERS";
}

std::int32_t DiscoverExpander::GetKind() const
{
    return KIND_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverExpander::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DiscoverExpanderFilter());
}

Core::OperationReturn DiscoverExpander::Visit(Schema::ArrayController& controller)
{
    return DiscoverExpanders(controller, controller, static_cast<ConcreteSCSIDevice&>(controller),
                             controller.ConcreteSCSIDevice::getHandle(), kNoBox);
}

Core::OperationReturn DiscoverExpander::Visit(Schema::StorageEnclosure& enclosure)
{
    // A missing parent makes both casts yield null, so it fails in the same way as a parent
    // without these interfaces.
    const Common::shared_ptr<Core::Device> parent = enclosure.GetParent();
    ConcreteBMICDevice* bmic = dynamic_cast<ConcreteBMICDevice*>(parent.get());
    ConcreteSCSIDevice* scsi = dynamic_cast<ConcreteSCSIDevice*>(parent.get());
    if (bmic == nullptr || scsi == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    const Common::Any index = enclosure.GetPrivateAttribute("ATTR_NAME_BOX_INDEX");
    const unsigned char* box = index.get<unsigned char>();
    // Without a stored index of this type the search falls back to box 0.
    return DiscoverExpanders(enclosure, *bmic, *scsi, scsi->getHandle(), box != nullptr ? *box : 0);
}

} // namespace Operations
