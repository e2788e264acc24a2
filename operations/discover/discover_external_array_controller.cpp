/*
 * Finds the external array controllers among the physical devices a local SAS controller reports,
 * and attaches one child for each that can be identified. Identity, port and world-wide id come
 * from the identify answer, and two further addresses from the device's own identification page.
 * ActivePathPort and the local SAS filter are also used by expander discovery, so a change to
 * either affects both operations.
 */
#include "operations/discover/discover_external_array_controller.h"

#include "command/bmic/structures.h"
#include "command/scsi/scsi_commands.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "schema/drive/physical_drive.h"
#include "schema/filters/controller_filters.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

#define FIELD(F) BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", F)
constexpr std::uint32_t kModel = FIELD("sDriveModel");
constexpr std::uint32_t kFirmware = FIELD("sDriveFirmwareRevision");
constexpr std::uint32_t kPort = FIELD("sPhysicalPort");
constexpr std::uint32_t kWwid = FIELD("bWWID");
constexpr std::uint32_t kPresentPaths = FIELD("bRedundantPathPresentMap");
constexpr std::uint32_t kActivePath = FIELD("bActivePathNumber");
constexpr std::uint32_t kPathPorts = FIELD("sMultiPathPort1");
#undef FIELD
constexpr std::uint32_t kPaths = 8;
// Each path's port is two characters, so eight paths take 16 bytes from kPathPorts on.
static_assert(kPathPorts + 2 * kPaths <= sizeof(_PHYSICAL_DRIVE_STATUS), "path ports inside the answer");

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

} // namespace

Common::string ActivePathPort(const unsigned char* identify)
{
    // Only eight paths have a port: a larger path number names none.
    const std::uint8_t path = identify[kActivePath];
    // The range test comes first, so the shift stays below 8. For path 2 and a map of 0x04, the
    // shift leaves bit 0 set and the port is read 4 bytes past kPathPorts; with a map of 0x03 the
    // result is empty.
    if (path >= kPaths || (identify[kPresentPaths] >> path & 1) == 0) {
        return Common::string();
    }
    return CharsToString(identify + kPathPorts + 2 * path, 2);
}

Core::FilterReturn FilterLocalSASController::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // Location is checked before the SAS features, so a null or non-local device is rejected
    // without the second filter running.
    if (!device || !device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL")) {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    }
    FilterSASControllerFeatures sasFeatures;
    return sasFeatures.Apply(device);
}

DiscoverExternalArrayController::DiscoverExternalArrayController() : Core::DeviceOperation(7) {}

Common::string DiscoverExternalArrayController::GetName() const
{
    return "OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS";
}

std::int32_t DiscoverExternalArrayController::GetKind() const
{
    return KIND_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverExternalArrayController::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new FilterLocalSASController());
}

Core::OperationReturn DiscoverExternalArrayController::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(controller.GetSelf());
    const DexmoHandle handle = controller.ConcreteSCSIDevice::getHandle();
    ReportPhysicalLunsType2 report;
    // A failed report yields no children but still counts as success.
    if (!report.execute(controller)) {
        return result;
    }
    for (ReportPhysicalLunsType2::const_iterator entry = report.begin(); entry != report.end() && result.Succeeded();
         ++entry) {
        // Entries qualify by the value 7 in byte 16; expander discovery looks for 5 in the same
        // byte.
        if (entry->bytes[16] != 7) {
            continue;
        }
        PassThroughAddress address;
        std::copy(entry->bytes, entry->bytes + address.size(), address.begin());
        Common::shared_ptr<Schema::ExternalArrayController> external(
            new Schema::ExternalArrayController(PassThroughTarget(handle, address)));
        Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> identify;
        result = IdentifyPhysicalDrive(domain, controller, external->GetDeviceIndex(), identify);
        // A failed command stops the whole discovery and is returned; children attached earlier
        // stay. A missing or short answer below costs only its own entry.
        if (!result.Succeeded()) {
            break;
        }
        if (identify.get() == nullptr || identify.byteSize < sizeof(_PHYSICAL_DRIVE_STATUS)) {
            continue;
        }
        const unsigned char* answer = identify->bytes;
        Publish(*external, "ATTR_NAME_VENDOR_ID", CharsToString(answer + kModel, 8));
        // The product text follows directly after the eight vendor characters within the model
        // field.
        Publish(*external, "ATTR_NAME_PRODUCT_ID", CharsToString(answer + kModel + 8, 16));
        Publish(*external, "ATTR_NAME_FIRMWARE_REVISION", CharsToString(answer + kFirmware, 8));
        const Common::string port = CharsToString(answer + kPort, 2);
        if (port == "??") {
            Publish(*external, "ATTR_NAME_CONTROLLER_PORT", "ATTR_VALUE_CONTROLLER_PORT_UNKNOWN");
        } else if (port != "  ") {
            Publish(*external, "ATTR_NAME_CONTROLLER_PORT", port);
        }
        Publish(*external, "ATTR_NAME_WWID", BytesToHexString(answer + kWwid, 8, Common::string()));
        // This is published even when the text is empty, whereas expander discovery omits the
        // attribute in that case.
        Publish(*external, "ATTR_NAME_ACTIVE_PORT", ActivePathPort(answer));

        VPDPage83 identification;
        // The page is asked of the external controller itself, not of the local one. If that
        // fails, the child is still attached, only without the two addresses.
        if (identification.execute(*external)) {
            bool firstNaa = true;
            for (VPDPage83::const_iterator d = identification.begin(); d != identification.end(); ++d) {
                const unsigned char* bytes = reinterpret_cast<const unsigned char*>(d->identifier.c_str());
                const std::size_t length = d->identifier.length();
                // Both the declared and the actual length must reach 20, because bytes 16 to 19
                // are read. They become four decimal numbers joined by dots, so a byte of 0x0A
                // prints as 10.
                if (d->identifierType == 0 && d->identifierLength >= 20 && length >= 20) {
                    Publish(*external, "ATTR_NAME_TBM_ADDRESS",
                            Schema::DecimalText(bytes[16]) + "." + Schema::DecimalText(bytes[17]) + "." +
                                Schema::DecimalText(bytes[18]) + "." + Schema::DecimalText(bytes[19]));
                } else if (d->identifierType == 3 && d->identifierLength == 8 && length == 8) {
                    // Type 3 is an NAA identifier. The first of eight bytes is passed over, and
                    // only later ones are published as the enclosure address, so a page with a
                    // single one gives none.
                    if (firstNaa) {
                        firstNaa = false;
                        continue;
                    }
                    Publish(*external, "ATTR_NAME_ENCLOSURE_ADDRESS", BytesToHexString(bytes, 8, Common::string()));
                }
            }
        }
        // The child is attached last, once its attributes have been published.
        PublishDevice(controller, Common::shared_ptr<Core::Device>(external));
    }
    return result;
}

} // namespace Operations
