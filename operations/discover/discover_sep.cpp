/*
 * Finds the enclosure processors that belong to a controller or to one storage enclosure and
 * publishes them below it. Each Visit fills a Search with the owner, the command target, the
 * domain and the box index wanted. Run then collects candidates, from the bus parameters in a
 * storage system and from the physical LUN report elsewhere, and passes them one by one to
 * Identify. Identify reads the candidate's status, drops it if it sits in another box, and
 * otherwise fills in its attributes and publishes it. Enclosures under an HBA skip the search,
 * because they already hold their processor.
 */
#include "operations/discover/discover_sep.h"

#include <algorithm>
#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "command/enclosure/enclosure_commands.h"
#include "command/scsi/scsi_commands.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/discover/discover_external_array_controller.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/drive/physical_drive.h"
#include "schema/frame/device_class.h"
#include "schema/storage/storage_system.h"

namespace Operations {

namespace {

typedef SenseControllerCommand<SenseBusParametersTrait> SenseBusParameters;

#define FIELD(F) BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", F)
constexpr std::uint32_t kModel = FIELD("sDriveModel");
constexpr std::uint32_t kFirmware = FIELD("sDriveFirmwareRevision");
constexpr std::uint32_t kPort = FIELD("sPhysicalPort");
constexpr std::uint32_t kBox = FIELD("bPhysicalBox");
constexpr std::uint32_t kWwid = FIELD("bWWID");
constexpr std::uint32_t kBoxIndex = FIELD("bBoxIndex");
constexpr std::uint32_t kPresentPaths = FIELD("bRedundantPathPresentMap");
constexpr std::uint32_t kActivePath = FIELD("bActivePathNumber");
constexpr std::uint32_t kPathPorts = FIELD("sMultiPathPort1");
constexpr std::uint32_t kPathBoxes = FIELD("bMultiPathBox1");
#undef FIELD
// The box of path 7 is the last byte read from this field, so all eight must fit.
static_assert(kPathBoxes + 8 <= sizeof(_PHYSICAL_DRIVE_STATUS), "path boxes inside the answer");
constexpr std::uint32_t kSepCount = BmicLayout::FieldOffset("SENSE_BUS_PARAMETERS", "bSEPCount");
constexpr std::uint32_t kSepNumbers = BmicLayout::FieldOffset("SENSE_BUS_PARAMETERS", "wSEPDeviceNumbers");
// The answer holds sixteen device numbers, whatever count it names.
constexpr std::uint32_t kSepNumberSlots = 16;
static_assert(kSepNumbers + 2 * kSepNumberSlots <= sizeof(_SENSE_BUS_PARAMETERS), "numbers inside the answer");

// The box index that a processor must report to be published below the controller itself.
// Enclosure visits use the enclosure's own index instead.
constexpr std::uint8_t kControllerBox = 255;
constexpr std::uint32_t kPaths = 8;
const char* const kType = "ATTR_NAME_TYPE";

// The position in this table is the kind passed to version(), so the order must follow that
// command. Too many names would not compile, but too few would leave null pointers at the end.
const char* const kComponentVersionNames[ReadEnclosureSubcomponentVersions::kTypes] = {
    "ATTR_NAME_SEP_VERSION",
    "ATTR_NAME_BPM_VERSION",
    "ATTR_NAME_FCM_VERSION",
    "ATTR_NAME_HMM_VERSION",
    "ATTR_NAME_7_SEGMENT_LED_DISPLAY_VERSION",
    "ATTR_NAME_ISMIC_VERSION",
    "ATTR_NAME_POWER_SUPPLY_VERSION",
};

// Indexed by the position passed to version() of the second command, under the same rule: one name
// per position, in the order of the command.
const char* const kDiagnosticVersionNames[ReadEnclosureSubcomponentVersions2::kPositions] = {
    "ATTR_NAME_DRIVE_BAY_VERSION",
    "ATTR_NAME_DRIVE_BAY_CONNECTOR_VERSION",
    "ATTR_NAME_ENCLOSURE_VERSION",
    "ATTR_NAME_POWER_SUPPLY_VERSION",
    "ATTR_NAME_FAN_MODULE_1_VERSION",
    "ATTR_NAME_FAN_MODULE_2_VERSION",
    "ATTR_NAME_PORT_A_ENCLOSURE_LINK_MODULE_VERSION",
    "ATTR_NAME_PORT_A1_SAS_EXTERNAL_CONNECTOR_VERSION",
    "ATTR_NAME_PORT_A2_SAS_EXTERNAL_CONNECTOR_VERSION",
    "ATTR_NAME_PORT_A_SAS_EXPANDER_VERSION",
    "ATTR_NAME_PORT_A_ALPHANUMERIC_DISPLAY_VERSION",
    "ATTR_NAME_PORT_A_TEMPERATURE_SENSOR_VERSION",
    "ATTR_NAME_PORT_B_ENCLOSURE_LINK_MODULE_VERSION",
    "ATTR_NAME_PORT_B1_SAS_EXTERNAL_CONNECTOR_VERSION",
    "ATTR_NAME_PORT_B2_SAS_EXTERNAL_CONNECTOR_VERSION",
    "ATTR_NAME_PORT_B_SAS_EXPANDER_VERSION",
    "ATTR_NAME_PORT_B_ALPHANUMERIC_DISPLAY_VERSION",
    "ATTR_NAME_PORT_B_TEMPERATURE_SENSOR_VERSION",
    "ATTR_NAME_MIDPLANE_LOGIC_VERSION",
    "ATTR_NAME_LED_CONTROL_PSOC_VERSION",
    "ATTR_NAME_MIDPLANE_TEMPERATURE_SENSOR_VERSION",
    "ATTR_NAME_POWER_CONVERTER_BOX_VERSION",
};

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Taking the array by reference lets the compiler deduce its length, so product lists of different
// sizes need no count. The comparison is exact, so the caller trims the id first.
template <std::size_t N>
bool Listed(const char* const (&list)[N], const Common::string& productId)
{
    for (const char* product : list) {
        if (productId == product) {
            return true;
        }
    }
    return false;
}

class DiscoverSEPFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        // Controllers are judged entirely by the local SAS filter, whose answer is returned as it
        // is.
        if (device && device->HasAttributeValue(kType, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
            FilterLocalSASController localSas;
            return localSas.Apply(device);
        }
        // Without a box index the search has nothing to match, so such an enclosure is accepted
        // only directly below an HBA, where Visit does not search. Other kinds of device pass.
        if (device && device->HasAttributeValue(kType, "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE") &&
            !device->HasPrivateAttribute("ATTR_NAME_BOX_INDEX")) {
            const Common::shared_ptr<Core::Device> parent = device->GetParent();
            if (!parent || !parent->HasAttributeValue(kType, "ATTR_VALUE_TYPE_HBA")) {
                return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            }
        }
        return Core::FilterReturn();
    }
};

bool MultiPathControllerAtOrBelow(const Common::shared_ptr<Core::Device>& domain)
{
    if (!domain) {
        return false;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    const Common::shared_ptr<Core::Device> controller = finder.Find(2);
    // False when no controller is found, so the active path attributes are then left out.
    return controller &&
           controller->HasPrivateAttributeValue("ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE");
}

// The versions of the parts of the enclosures that tell them; a command
// that fails only leaves its versions out.
void PublishComponentVersions(Schema::SEP& processor)
{
    // The product id decides which command is sent, so Identify must publish it before calling
    // this.
    if (!processor.HasAttribute("ATTR_NAME_PRODUCT_ID")) {
        return;
    }
    // The id comes from a fixed 16-character field, and padding left in it would defeat the exact
    // comparison in Listed.
    const Common::string productId = processor.GetAttributeString("ATTR_NAME_PRODUCT_ID").trim();
    if (Listed(Schema::HardwareIds::SepComponentVersionProducts, productId)) {
        std::uint8_t buffer[kSubcomponentBufferLength] = {};
        ReadEnclosureSubcomponentVersions versions(buffer);
        // The versions can be read only after the command and then the formatting have succeeded.
        // If either fails, none of them is published.
        if (versions.execute(processor) && versions.formatVersions()) {
            for (unsigned kind = 0; kind < ReadEnclosureSubcomponentVersions::kTypes; ++kind) {
                Publish(processor, kComponentVersionNames[kind], versions.version(kind));
            }
        }
    } else if (Listed(Schema::HardwareIds::SepDiagnosticVersionProducts, productId)) {
        // This buffer must stay alive and unchanged after the page is read, because formatVersions
        // uses it below to interpret the second answer.
        std::uint8_t configuration[kEnclosurePageLength] = {};
        ReadEnclosureConfigurationDiagnosticPage page(configuration);
        if (!page.execute(processor)) {
            return;
        }
        // Published before the second command is sent, so it remains even if that one fails. A
        // revision of 0102 becomes "(1) 0102".
        Publish(processor, "ATTR_NAME_SEP_VERSION", Common::string("(1) ") + page.getRevision());
        std::uint8_t buffer[kEnclosurePageLength] = {};
        ReadEnclosureSubcomponentVersions2 versions(buffer);
        if (versions.execute(processor) && versions.formatVersions(configuration)) {
            for (unsigned i = 0; i < ReadEnclosureSubcomponentVersions2::kPositions; ++i) {
                Publish(processor, kDiagnosticVersionNames[i], versions.version(i));
            }
        }
    }
}

// The context of one visit. It refers to the visited device and the command target without owning
// them, so it must not outlive the Visit that creates it.
struct Search {
    Core::Device& visited;
    BMICDevice& bmic;
    Common::shared_ptr<Core::Device> domain;
    std::uint8_t box;

    // Identifies one processor and publishes it when it sits in the box.
    Core::OperationReturn Identify(const Common::shared_ptr<Schema::SEP>& processor)
    {
        Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> identify;
        Core::OperationReturn result = IdentifyPhysicalDrive(domain, bmic, processor->GetDeviceIndex(), identify);
        // A failed status goes back to Run and ends its loop. A missing or short answer with a
        // good status only drops this candidate, and it must not be read, as the fields below rely
        // on the full size.
        if (!result.Succeeded() || identify.get() == nullptr || identify.byteSize < sizeof(_PHYSICAL_DRIVE_STATUS)) {
            return result;
        }
        const unsigned char* answer = identify->bytes;
        // A processor of another box is no error: the good status lets Run go on to the next
        // candidate.
        if (answer[kBoxIndex] != box) {
            return result;
        }
        Schema::SEP& sep = *processor;
        // Two question marks are published as an unknown port, two blanks as no port at all, and
        // anything else, such as "1E", as it stands.
        const Common::string port = CharsToString(answer + kPort, 2);
        if (port == "??") {
            Publish(sep, "ATTR_NAME_PORT", "ATTR_VALUE_PORT_UNKNOWN");
        } else if (port != "  ") {
            Publish(sep, "ATTR_NAME_PORT", port);
        }
        // The values 0 and 255 are not published as a box number.
        if (answer[kBox] >= 1 && answer[kBox] <= 254) {
            Publish(sep, "ATTR_NAME_BOX", Schema::DecimalText(answer[kBox]));
        }
        // The model field holds two texts back to back: 8 characters of vendor, then 16 of
        // product.
        Publish(sep, "ATTR_NAME_VENDOR_ID", CharsToString(answer + kModel, 8));
        Publish(sep, "ATTR_NAME_PRODUCT_ID", CharsToString(answer + kModel + 8, 16));
        Publish(sep, "ATTR_NAME_FIRMWARE_REVISION", CharsToString(answer + kFirmware, 8));
        Publish(sep, "ATTR_NAME_WWID", BytesToHexString(answer + kWwid, 8, Common::string()));
        if (MultiPathControllerAtOrBelow(domain)) {
            const std::uint8_t path = answer[kActivePath];
            // The range is checked first, since the path is used both as a shift and as an index.
            // With a present map of 0x05, path 2 is there and path 1 is not; for path 2 the port
            // is read 4 bytes into its field and the box 2 bytes into its own.
            if (path < kPaths && (answer[kPresentPaths] >> path & 1) != 0) {
                Publish(sep, "ATTR_NAME_ACTIVE_PATH_PORT", CharsToString(answer + kPathPorts + 2 * path, 2));
                Publish(sep, "ATTR_NAME_ACTIVE_PATH_BOX", Schema::DecimalText(answer[kPathBoxes + path]));
            }
        }
        // Must follow the product id above, which it reads back, and comes before publishing so
        // that the versions are part of the published device.
        PublishComponentVersions(sep);
        PublishDevice(visited, Common::shared_ptr<Core::Device>(processor));
        return result;
    }

    // Ends at the first candidate whose identification fails and returns that status. If the
    // listing command itself fails, the result is success with no processors.
    Core::OperationReturn Run(SCSIDevice& scsi, DexmoHandle handle)
    {
        Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
        if (domain && domain->HasAttributeValue(kType, "ATTR_VALUE_TYPE_STORAGE_SYSTEM")) {
            // In a storage system the box index is also the parameter of the bus query, so the
            // answer lists the device numbers for that box.
            SenseBusParameters parameters(box);
            if (!parameters.execute(bmic) || parameters.getBuffer().get() == nullptr) {
                return result;
            }
            const unsigned char* answer = parameters.getBuffer()->bytes;
            // The count comes from the device and may exceed the table, so it is capped at the 16
            // slots that exist.
            const std::uint32_t count = std::min<std::uint32_t>(answer[kSepCount], kSepNumberSlots);
            for (std::uint32_t i = 0; i < count && result.Succeeded(); ++i) {
                // Low byte first: bytes 0x34 0x01 give device number 308.
                const std::uint16_t number =
                    static_cast<std::uint16_t>(answer[kSepNumbers + 2 * i] | answer[kSepNumbers + 2 * i + 1] << 8);
                result = Identify(Common::shared_ptr<Schema::SEP>(new Schema::SEP(number)));
            }
            return result;
        }
        ReportPhysicalLunsType2 report;
        if (!report.execute(scsi)) {
            return result;
        }
        for (ReportPhysicalLunsType2::const_iterator entry = report.begin(); entry != report.end() && result.Succeeded();
             ++entry) {
            // Keeps entries with 6 in byte 16 and the low six bits of byte 3 clear. The top two
            // bits of byte 3 do not matter, so 0x40 passes and 0x01 does not.
            if (entry->bytes[16] != 6 || (entry->bytes[3] & 0x3F) != 0) {
                continue;
            }
            PassThroughAddress address;
            // The address is the start of the report entry, as many bytes as the address type
            // holds.
            std::copy(entry->bytes, entry->bytes + address.size(), address.begin());
            result = Identify(Common::shared_ptr<Schema::SEP>(new Schema::SEP(PassThroughTarget(handle, address))));
        }
        return result;
    }
};

} // namespace

DiscoverSEP::DiscoverSEP() : Core::DeviceOperation(7) {}

Common::string DiscoverSEP::GetName() const
{
    return "OPERATION_DISCOVER_SEPS";
}

std::int32_t DiscoverSEP::GetKind() const
{
    return KIND_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverSEP::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DiscoverSEPFilter());
}

Core::OperationReturn DiscoverSEP::Visit(Schema::ArrayController& controller)
{
    Search search{controller, controller, FindStorageSystem(controller.GetSelf()), kControllerBox};
    // The controller has a handle from its BMIC side as well as its SCSI side, so the call names
    // the class to get the one for pass-through commands.
    return search.Run(static_cast<ConcreteSCSIDevice&>(controller), controller.ConcreteSCSIDevice::getHandle());
}

Core::OperationReturn DiscoverSEP::Visit(Schema::StorageEnclosure& enclosure)
{
    // The search starts at the parent, as it is the domain and not the enclosure that receives the
    // commands.
    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(enclosure.GetParent());
    if (domain && domain->HasAttributeValue(kType, "ATTR_VALUE_TYPE_HBA")) {
        // Found with the enclosure in the adapter's topology: nothing to ask.
        const Common::shared_ptr<Schema::SEP> processor = enclosure.GetProcessor();
        if (processor) {
            PublishDevice(enclosure, Common::shared_ptr<Core::Device>(processor));
        }
        return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
    }
    ConcreteBMICDevice* bmic = dynamic_cast<ConcreteBMICDevice*>(domain.get());
    ConcreteSCSIDevice* scsi = dynamic_cast<ConcreteSCSIDevice*>(domain.get());
    // Both sides are needed: BMIC for identification and SCSI for the LUN report. A missing domain
    // also ends up here, and it is reported as a failure rather than as an empty result.
    if (bmic == nullptr || scsi == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    const Common::Any index = enclosure.GetPrivateAttribute("ATTR_NAME_BOX_INDEX");
    // The pointer is null when the attribute is absent or holds another type, and box 0 is then
    // searched. It points into index, which must therefore live until the value has been copied
    // into the search.
    const unsigned char* box = index.get<unsigned char>();
    Search search{enclosure, *bmic, domain, box != nullptr ? *box : std::uint8_t(0)};
    return search.Run(*scsi, scsi->getHandle());
}

} // namespace Operations
