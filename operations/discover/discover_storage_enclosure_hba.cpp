// The enclosures behind a plain SAS adapter: every expander of the adapter's
// SAS topology forms a group with what is attached to it, every enclosure
// processor of a group is an enclosure, and the expander's level below the
// adapter is its box number.

#include "operations/discover/discover_storage_enclosure.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command/iterators/handle_iterators.h"
#include "command/scsi/scsi_commands.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

constexpr std::uint8_t kEnclosureProcessor = 0x0D;
constexpr std::uint8_t kEndDevice = 0x10;
constexpr std::uint8_t kExpander = 0x20;
constexpr std::uint32_t kInquiryLength = 96;
constexpr std::uint32_t kSerialPageLength = 255;
const char* const kAdapterAddress = "0000000000000000";

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An inquiry field has a fixed width and need not end in a NUL, so the width limits the copy,
// which is then cut at the first NUL if there is one. Trailing blanks stay; BuildEnclosure trims
// them from the revision only.
Common::string InquiryText(const unsigned char* field, std::size_t width)
{
    std::string text(reinterpret_cast<const char*>(field), width);
    const std::string::size_type nul = text.find('\0');
    if (nul != std::string::npos) {
        text.erase(nul);
    }
    return Common::string(text.c_str());
}

// Group must run first, as it fills the two maps that BuildExpanderEnclosures walks from the
// adapter downwards.
struct Topology {
    Schema::HostBusAdapter& adapter;
    CSMIDeviceIterator& devices;
    // Handles by expander key: the expander's own handles together with the end devices and
    // enclosure processors attached to it.
    std::map<std::string, std::vector<DexmoHandle>> groups;
    // Keys of the expanders directly below a parent key. This map, unlike the groups, gives the
    // levels of the cascade.
    std::map<std::string, std::vector<std::string>> children;
    // An expander with an all-zero address on the adapter is its own
    // parent: each key is built once.
    std::set<std::string> built;

    // The key is the port in hexadecimal followed by the SAS address, so the same address on two
    // ports makes two groups. ParentKey must build its text in the same form, or devices would not
    // meet their expander's group.
    std::string OwnKey(DexmoHandle handle) const
    {
        const unsigned char port = devices.portNumber(handle);
        return std::string(ByteToHexString(&port).c_str()) + devices.sasAddressText(handle).c_str();
    }

    std::string ParentKey(DexmoHandle handle) const
    {
        // The driver gives a device behind an expander that expander's port
        // and address as the ones it is attached to.
        const unsigned char port = devices.parentPhyIdentifier(handle);
        return std::string(ByteToHexString(&port).c_str()) + devices.parentSasAddressText(handle).c_str();
    }

    void RegisterExpander(DexmoHandle handle)
    {
        const std::string own = OwnKey(handle);
        if (groups.find(own) == groups.end()) {
            groups[own];
            children[ParentKey(handle)].push_back(own);
        }
        groups[own].push_back(handle);
    }

    void Group()
    {
        for (CSMIDeviceIterator::iterator it = devices.begin(); it != devices.end(); ++it) {
            const DexmoHandle handle = *it;
            const std::uint8_t type = devices.deviceType(handle);
            if (type == kExpander) {
                RegisterExpander(handle);
            } else if (devices.parentSasAddressText(handle) != kAdapterAddress &&
                       (type == kEnclosureProcessor || type == kEndDevice)) {
                // Devices attached straight to the adapter do not get here, because no expander
                // forms a group for them. Other device types are passed over.
                groups[ParentKey(handle)].push_back(handle);
            }
        }
    }

    // Builds and publishes one enclosure from one enclosure processor. The level is the number of
    // expanders down from the adapter and serves as the box number.
    void BuildEnclosure(DexmoHandle handle, std::uint8_t level)
    {
        std::uint64_t raw = 0;
        devices.sasAddress(handle, raw);
        PassThroughAddress address;
        std::memcpy(address.data(), &raw, address.size());
        Common::shared_ptr<Schema::SEP> processor(new Schema::SEP(PassThroughTarget(handle, address)));

        unsigned char inquiry[kInquiryLength] = {};
        SCSIIdentify identify(inquiry, sizeof inquiry);
        identify.setBypassCache(true);
        // Without inquiry data the processor is dropped and nothing is published for it; the other
        // members of the group are still tried.
        if (!identify.execute(*processor)) {
            return;
        }
        const Common::string revision = InquiryText(inquiry + 32, 4).trimRight();
        const Common::string productId = InquiryText(inquiry + 16, 16);
        Publish(*processor, "ATTR_NAME_BOX", Schema::DecimalText(level));
        Publish(*processor, "ATTR_NAME_PORT", Schema::DecimalText(devices.portNumber(handle)));
        Publish(*processor, "ATTR_NAME_WWID", devices.sasAddressText(handle));
        Publish(*processor, "ATTR_NAME_FIRMWARE_REVISION", revision);
        Publish(*processor, "ATTR_NAME_PRODUCT_ID", productId);

        unsigned char page[kSerialPageLength] = {};
        VPDPage80 serialPage(page);
        serialPage.setBypassCache(true);
        Common::string serial;
        // The serial number is optional: if the page can't be read, the enclosure is published
        // with an empty one.
        if (serialPage.execute(*processor)) {
            serial = EnclosureSerialFromPage80(page, sizeof page);
        }
        // The processor's SAS address is the key here, so a missing or repeated serial number does
        // not matter for telling enclosures apart.
        Common::shared_ptr<Schema::StorageEnclosure> enclosure(
            new Schema::StorageEnclosure(level, serial, devices.sasAddressText(handle), 0));
        enclosure->SetProcessor(processor);
        Publish(*enclosure, "ATTR_NAME_FIRMWARE_REVISION", revision);
        Publish(*enclosure, "ATTR_NAME_PRODUCT_ID", productId);
        PublishDevice(adapter, Common::shared_ptr<Core::Device>(enclosure));
    }

    void BuildExpanderEnclosures(const std::string& key, std::uint8_t level)
    {
        // Stops the recursion at a key already handled. An expander that is its own parent would
        // otherwise call this method without end.
        if (!built.insert(key).second) {
            return;
        }
        const std::vector<DexmoHandle> members = groups[key];
        for (const DexmoHandle handle : members) {
            if (devices.deviceType(handle) == kEnclosureProcessor) {
                BuildEnclosure(handle, level);
            }
        }
        const std::map<std::string, std::vector<std::string>>::const_iterator below = children.find(key);
        if (below == children.end()) {
            return;
        }
        const std::vector<std::string> cascaded = below->second;
        for (const std::string& child : cascaded) {
            // Each step down adds one to the box number: an expander on the adapter has level 1,
            // and one cascaded behind it level 2.
            BuildExpanderEnclosures(child, static_cast<std::uint8_t>(level + 1));
        }
    }
};

} // namespace

// The text starts after a four-byte page header whose last byte holds its length. A null page, or
// a buffer with no room beyond the header, gives an empty string.
Common::string EnclosureSerialFromPage80(const unsigned char* page, std::size_t length)
{
    if (page == nullptr || length <= 4) {
        return Common::string();
    }
    std::size_t count = page[3];
    // The length byte comes from the device and may exceed the buffer: with 255 bytes, a length of
    // 255 is cut to 251. The subtraction can't wrap, because shorter buffers were turned away
    // above.
    if (count > length - 4) {
        count = length - 4;
    }
    std::string text(reinterpret_cast<const char*>(page + 4), count);
    const std::string::size_type nul = text.find('\0');
    if (nul != std::string::npos) {
        text.erase(nul);
    }
    std::size_t first = 0;
    while (first < text.size() && Blank(text[first])) {
        ++first;
    }
    std::size_t last = text.size();
    while (last > first && Blank(text[last - 1])) {
        --last;
    }
    return Common::string(text.substr(first, last - first).c_str());
}

// Starts from the expanders attached to the adapter itself; deeper ones are reached by recursion.
// The result is success even if no processor answered.
Core::OperationReturn DiscoverStorageEnclosure::Visit(Schema::HostBusAdapter& adapter)
{
    CSMIDeviceIterator devices(adapter.getHandle());
    Topology topology{adapter, devices, {}, {}, {}};
    topology.Group();
    const std::map<std::string, std::vector<std::string>> attached = topology.children;
    for (const auto& entry : attached) {
        // A key begins with two hexadecimal digits of the port, so the address starts at the third
        // character. The size test comes first because substr throws when the start lies beyond
        // the end.
        if (entry.first.size() < 2 || entry.first.substr(2) != kAdapterAddress) {
            continue;
        }
        for (const std::string& key : entry.second) {
            topology.BuildExpanderEnclosures(key, 1);
        }
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations
