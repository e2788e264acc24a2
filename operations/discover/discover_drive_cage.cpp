/*
 * Asks the controller, for each bus and box pair of an enclosure, for its bus parameters and
 * builds a DriveCage from the answer. Identity text comes from fixed offsets in the answer, while
 * the bay count comes either from a field of its own or from the product id, depending on whether
 * the enclosure's parent has the SAS features. A pair whose command fails is skipped, so the visit
 * still succeeds with fewer cages.
 */
#include "operations/discover/discover_drive_cage.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "core/operation/filter.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "schema/filters/controller_filters.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

typedef SenseControllerCommand<SenseBusParametersTrait> SenseBusParameters;

// The three texts abut as in SCSI standard inquiry data: vendor in bytes 8 to 15, product in 16 to
// 31, revision from 32.
constexpr std::uint32_t kVendor = 8;
constexpr std::uint32_t kProduct = 16;
constexpr std::uint32_t kRevision = 32;
constexpr std::uint32_t kPort = BmicLayout::FieldOffset("SENSE_BUS_PARAMETERS", "sPhysicalPort");
constexpr std::uint32_t kBayCount = BmicLayout::FieldOffset("SENSE_BUS_PARAMETERS", "bBayCount");
static_assert(kBayCount < sizeof(_SENSE_BUS_PARAMETERS), "bay count inside the answer");

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

} // namespace

void PublishCageProductFacts(Core::Device& cage, const unsigned char* product16)
{
    // Character 11 is one digit of the bay count. '8' gives 8; 'C' (67) first gives 19, which is
    // over 9, so subtracting 55 makes it 12.
    std::uint8_t bays = static_cast<std::uint8_t>(product16[11] - '0');
    if (bays > 9) {
        bays = static_cast<std::uint8_t>(product16[11] - 55);
    }
    Publish(cage, "ATTR_NAME_DRIVE_BAYS", Schema::DecimalText(bays));
    // The last two characters give the duplex location; with any other ending the attribute is not
    // published at all.
    if (product16[14] == 'D' && product16[15] == 'B') {
        Publish(cage, "ATTR_NAME_DUPLEX_LOCATION", "ATTR_VALUE_DUPLEX_LOCATION_BOTTOM");
    } else if (product16[14] == 'D' && product16[15] == 'T') {
        Publish(cage, "ATTR_NAME_DUPLEX_LOCATION", "ATTR_VALUE_DUPLEX_LOCATION_TOP");
    }
}

DiscoverDriveCage::DiscoverDriveCage() : Core::DeviceOperation(7) {}

Common::string DiscoverDriveCage::GetName() const
{
    return "OPERATION_DISCOVER_DRIVE_CAGES";
}

std::int32_t DiscoverDriveCage::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverDriveCage::Visit(Schema::StorageEnclosure& enclosure)
{
    FilterSASControllerFeatures sasFeatures;
    // The features belong to the enclosure's parent, so one test before the loop serves every
    // pair.
    const bool sas = sasFeatures.Apply(enclosure.GetParent()).IsAvailable();
    BMICDevice& bmic = enclosure;
    const Schema::BusBoxList& pairs = enclosure.GetBusBoxList();
    for (Schema::BusBoxList::const_iterator it = pairs.begin(); it != pairs.end(); ++it) {
        // The pair is packed into one parameter, first member in the low byte and second above it:
        // 1 and 2 give 0x0201.
        SenseBusParameters parameters(static_cast<std::uint32_t>(it->first) | static_cast<std::uint32_t>(it->second) << 8);
        if (!parameters.execute(bmic)) {
            continue;
        }
        const unsigned char* answer = parameters.getBuffer()->bytes;
        PhysicalDriveMap drives(bmic);
        drives.OrWith(BusMapView(bmic, parameters.getBuffer()));
        Schema::DriveCage* cage = new Schema::DriveCage(it->first, it->second, CharsToString(answer + kPort, 2), drives);
        // The device pool may be exhausted: a cage it could not supply is left out.
        if (cage == nullptr) {
            continue;
        }
        // Ownership passes to the shared pointer before anything is published, so an early exit
        // still frees the cage.
        Common::shared_ptr<Core::Device> owned(cage);
        Publish(*cage, "ATTR_NAME_PRODUCT_ID", CharsToString(answer + kProduct, 16));
        Publish(*cage, "ATTR_NAME_VENDOR_ID", CharsToString(answer + kVendor, 8));
        Publish(*cage, "ATTR_NAME_FIRMWARE_REVISION", CharsToString(answer + kRevision, 4));
        if (sas) {
            Publish(*cage, "ATTR_NAME_DRIVE_BAYS", Schema::DecimalText(answer[kBayCount]));
        } else {
            PublishCageProductFacts(*cage, answer + kProduct);
        }
        // The status is a constant; nothing in the answer is consulted for it.
        Publish(*cage, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        PublishDevice(enclosure, owned);
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations
