/*
 * Creates the phys of an expander, a physical drive or an enclosure processor from the
 * controller's identify answer for that device. The three visits differ only in how they reach the
 * BMIC interface and the device number; one shared routine sends the command, checks the answer's
 * size and reads its per-PHY arrays by index. Each phy gets a status and, if something is
 * attached, a link rate plus private attributes naming the attached device's type and index. A
 * filter restricts physical drives by their storage system.
 */
#include "operations/discover/discover_phy.h"

#include "command/bmic/structures.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "schema/filters/controller_filters.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

constexpr std::uint32_t kPhyCount = BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", "wPHYCount");
constexpr std::uint32_t kConnectedType = BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", "bPHYConnectedDeviceType");
constexpr std::uint32_t kAttachedIndex = BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", "wPHYToAttachedDeviceIndex");
constexpr std::uint32_t kLinkRate = BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", "bNegotiatedLinkRate");
// Every per-PHY array of the answer has this many entries.
constexpr std::uint32_t kMaxPhys = 256;
static_assert(kLinkRate + kMaxPhys <= sizeof(_PHYSICAL_DRIVE_STATUS), "PHY arrays inside the answer");

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Only physical drives are restricted: a null device or one of another type gets the default
// return. A drive needs a local storage system above it, and the SAS feature filter applied to
// that system then has the last word.
class DiscoverPhyFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        if (!device || !device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
            return Core::FilterReturn();
        }
        const Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
        if (!domain || !domain->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL")) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        FilterSASControllerFeatures sas;
        return sas.Apply(domain);
    }
};

// Returns the identify command's own result whether or not phys were added, so a successful result
// may come with no phys.
Core::OperationReturn DiscoverPhys(Core::Device& device, BMICDevice& bmic, std::uint16_t number)
{
    Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> answer;
    Core::OperationReturn result = IdentifyPhysicalDrive(FindStorageSystem(device.GetParent()), bmic, number, answer);
    // An answer too short to hold the link rate array through its last entry is not read at all.
    if (!result.Succeeded() || answer.get() == nullptr || answer.byteSize < kLinkRate + kMaxPhys) {
        return result;
    }
    const unsigned char* bytes = answer->bytes;
    // The count is two bytes, low byte first: 08 00 means eight phys.
    std::uint32_t count = static_cast<std::uint32_t>(BmicLayout::ReadLittleEndian(bytes + kPhyCount, 2));
    // A count of 300 would index past the arrays, so it is cut to 256.
    if (count > kMaxPhys) {
        count = kMaxPhys;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        Schema::Phy* phy = new Schema::Phy(static_cast<std::uint16_t>(i));
        // The device pool may be exhausted: a phy it could not supply is left out.
        if (phy == nullptr) {
            continue;
        }
        Common::shared_ptr<Core::Device> owned(phy);
        const std::uint8_t type = bytes[kConnectedType + i];
        // 0xFF marks a phy with nothing attached. Its link rate and index are not read, and it is
        // still added so that phy numbers stay complete.
        if (type == 0xFF) {
            Publish(*phy, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_DEVICE_NOT_ATTACHED");
        } else {
            Publish(*phy, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
            Publish(*phy, "ATTR_NAME_NEGOTIATED_LINK_RATE", NegotiatedLinkRateText(bytes[kLinkRate + i]));
            // These entries are two bytes wide, hence the step of 2 * i: phy 3 starts 6 bytes in,
            // and bytes 34 12 there give 0x1234.
            const unsigned short index =
                static_cast<unsigned short>(BmicLayout::ReadLittleEndian(bytes + kAttachedIndex + 2 * i, 2));
            phy->AddPrivateAttribute(Core::PrivateAttributePair("ATTR_NAME_ATTACHED_DEVICE_TYPE", Common::Any(type)));
            phy->AddPrivateAttribute(Core::PrivateAttributePair("ATTR_NAME_ATTACHED_BMIC_INDEX", Common::Any(index)));
        }
        device.AddDevice(owned);
    }
    return result;
}

} // namespace

// Codes without a case, such as 0 and 4 to 7, give the unknown value, so any byte from the answer
// can be passed in.
Common::string NegotiatedLinkRateText(std::uint8_t code)
{
    switch (code) {
    case 1: return "ATTR_VALUE_NEGOTIATED_LINK_RATE_PHY_DISABLED";
    case 2: return "ATTR_VALUE_NEGOTIATED_LINK_RATE_NEGOTIATION_FAILED";
    case 3: return "ATTR_VALUE_NEGOTIATED_LINK_RATE_SATA_SPIN_UP_HOLD";
    case 8: return "ATTR_VALUE_NEGOTIATED_LINK_RATE_1_5_GBPS";
    case 9: return "ATTR_VALUE_NEGOTIATED_LINK_RATE_3_0_GBPS";
    case 10: return "ATTR_VALUE_NEGOTIATED_LINK_RATE_6_0_GBPS";
    case 11: return "ATTR_VALUE_NEGOTIATED_LINK_RATE_12_0_GBPS";
    default: return "ATTR_VALUE_NEGOTIATED_LINK_RATE_UNKNOWN";
    }
}

DiscoverPhy::DiscoverPhy() : Core::DeviceOperation(7) {}

Common::string DiscoverPhy::GetName() const
{
    return "OPERATION_DISCOVER_PHYS";
}

std::int32_t DiscoverPhy::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverPhy::Visit(Schema::Expander& expander)
{
    // The BMIC interface is looked up at run time; an expander object without it is reported as
    // not reachable and no command is sent.
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(&expander);
    if (bmic == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }
    return DiscoverPhys(expander, *bmic, expander.GetDeviceIndex());
}

// A physical drive converts to the BMIC interface directly, so it is passed as both the parent of
// the phys and the command target, with no run-time check.
Core::OperationReturn DiscoverPhy::Visit(Schema::PhysicalDrive& drive)
{
    return DiscoverPhys(drive, drive, drive.GetDeviceNumber());
}

Core::OperationReturn DiscoverPhy::Visit(Schema::SEP& processor)
{
    // As for an expander, the interface may be absent, and the command is then not sent.
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(&processor);
    if (bmic == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }
    return DiscoverPhys(processor, *bmic, processor.GetDeviceIndex());
}

Common::shared_ptr<Core::Filter> DiscoverPhy::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DiscoverPhyFilter());
}

} // namespace Operations
