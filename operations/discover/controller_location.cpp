/*
 * Decodes the fixed-layout host-device record into plain fields and publishes them as attributes
 * of a controller. ReadHostDeviceFields does the decoding, and the publishing functions work from
 * its result or from a subsystem id, not from the raw record. PublishSubsystemId reads back the
 * slot attribute that PublishLocationAttributes stores, so the location has to be published first.
 */
#include "operations/discover/controller_location.h"

#include <cstring>

#include "operations/common/text_conversion.h"
#include "schema/catalogue/controller_catalogue.h"
#include "schema/frame/device_class.h"

namespace {

const unsigned char* BytesOf(const _DEXMO_HOST_DEVICE_INFO& record)
{
    return reinterpret_cast<const unsigned char*>(&record);
}

template <class T>
T FieldAt(const _DEXMO_HOST_DEVICE_INFO& record, std::size_t offset)
{
    // The offsets used by the reader are literal numbers, so a change in the record's size must
    // stop the build instead of shifting every field silently.
    static_assert(sizeof(_DEXMO_HOST_DEVICE_INFO) == 788, "host-device record");
    T value = 0;
    // Copying the bytes avoids any demand on alignment or type at the offset; the value is taken
    // in the host's byte order. The caller must keep offset plus the size of T within the record.
    std::memcpy(&value, BytesOf(record) + offset, sizeof value);
    return value;
}

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

void PublishNumber(Core::Device& device, const char* name, std::uint32_t value)
{
    Publish(device, name, Schema::DecimalText(value));
}

} // namespace

HostDeviceFields ReadHostDeviceFields(const _DEXMO_HOST_DEVICE_INFO& record)
{
    HostDeviceFields fields;
    fields.busType = FieldAt<std::uint32_t>(record, 0);
    fields.slotForm = FieldAt<std::uint32_t>(record, 4);
    for (std::size_t i = 0; i < 6; ++i) {
        // Six consecutive 16-bit words at offsets 8 to 18, ending where the board id starts at 20.
        fields.slotWords[i] = FieldAt<std::uint16_t>(record, 8 + 2 * i);
    }
    fields.eisaBoardId = FieldAt<std::uint32_t>(record, 20);
    fields.pciSubsystemId = FieldAt<std::uint32_t>(record, 28);
    fields.pciDomain = FieldAt<std::uint16_t>(record, 32);
    fields.pciBus = FieldAt<std::uint8_t>(record, 34);
    fields.pciDevice = FieldAt<std::uint8_t>(record, 35);
    fields.pciFunction = FieldAt<std::uint8_t>(record, 36);
    fields.bladeSlot = FieldAt<std::uint16_t>(record, 616);
    fields.lockupCode = FieldAt<std::uint16_t>(record, 618);
    // 64 characters of each 81-byte field.
    fields.driverVersion = CharsToString(BytesOf(record) + 621, 64);
    fields.driverName = CharsToString(BytesOf(record) + 702, 64);
    fields.driverSupportsFlindaro = FieldAt<std::uint8_t>(record, 783);
    fields.driverEnablesFlindaro = FieldAt<std::uint8_t>(record, 784);
    return fields;
}

void PublishDriverAttributes(Core::Device& controller, const HostDeviceFields& fields)
{
    Publish(controller, "ATTR_NAME_DRIVER_VERSION", fields.driverVersion);
    Publish(controller, "ATTR_NAME_DRIVER_NAME", fields.driverName);
    // Any nonzero flag byte counts as true, not just 1.
    Publish(controller, "ATTR_NAME_DRIVER_SUPPORTS_FLINDARO",
            fields.driverSupportsFlindaro != 0 ? "ATTR_VALUE_DRIVER_SUPPORTS_FLINDARO_TRUE"
                                               : "ATTR_VALUE_DRIVER_SUPPORTS_FLINDARO_FALSE");
    Publish(controller, "ATTR_NAME_DRIVER_ENABLES_FLINDARO",
            fields.driverEnablesFlindaro != 0 ? "ATTR_VALUE_DRIVER_ENABLES_FLINDARO_TRUE"
                                              : "ATTR_VALUE_DRIVER_ENABLES_FLINDARO_FALSE");
    Publish(controller, "ATTR_NAME_BUS_TYPE", BusTypeName(fields.busType));
}

void PublishLocationAttributes(Core::Device& controller, const HostDeviceFields& fields)
{
    // An unknown location value is left unpublished, so a reader sees a missing attribute rather
    // than the number 255.
    if (fields.bladeSlot != 255) {
        PublishNumber(controller, "ATTR_NAME_BLADE_SLOT", fields.bladeSlot);
    }
    // The PCI numbers are published only for bus type 2; for other buses they are ignored whatever
    // they hold.
    if (fields.busType == 2) {
        // The domain is 16 bits wide and has its own marker, so 255 is an ordinary domain number
        // here, unlike in the 8-bit fields below.
        if (fields.pciDomain != 0xFFFF) {
            PublishNumber(controller, "ATTR_NAME_PCI_DOMAIN", fields.pciDomain);
        }
        if (fields.pciBus != 255) {
            PublishNumber(controller, "ATTR_NAME_PCI_BUS", fields.pciBus);
        }
        if (fields.pciDevice != 255) {
            PublishNumber(controller, "ATTR_NAME_PCI_DEVICE", fields.pciDevice);
        }
        if (fields.pciFunction != 255) {
            PublishNumber(controller, "ATTR_NAME_PCI_FUNCTION", fields.pciFunction);
        }
    }
    // The position in each table is the index into slotWords, so the order must follow the record.
    // Word 3 is the root port in the blade form but the I/O cabinet in the cell form.
    static const char* const bladeNames[] = {"ATTR_NAME_SLOT", "ATTR_NAME_CABINET", "ATTR_NAME_BLADE",
                                             "ATTR_NAME_ROOT_PORT", "ATTR_NAME_MEZZ_INFO"};
    static const char* const cellNames[] = {"ATTR_NAME_SLOT",       "ATTR_NAME_CABINET", "ATTR_NAME_CELL",
                                            "ATTR_NAME_IO_CABINET", "ATTR_NAME_IO_BAY",  "ATTR_NAME_IO_CHASSIS"};
    switch (fields.slotForm) {
    case 2:
        // Five names for six words: the blade form leaves the last word unpublished. Words are
        // published as they stand, 255 included, in this form and the cell form.
        for (std::size_t i = 0; i < 5; ++i) {
            PublishNumber(controller, bladeNames[i], fields.slotWords[i]);
        }
        break;
    case 0:
        for (std::size_t i = 0; i < 6; ++i) {
            PublishNumber(controller, cellNames[i], fields.slotWords[i]);
        }
        break;
    case 1:
        // Only the standard form turns 255 into the unknown text, which PublishSubsystemId later
        // checks for.
        if (fields.slotWords[0] == 255) {
            Publish(controller, "ATTR_NAME_SLOT", "ATTR_VALUE_SLOT_UNKNOWN");
        } else {
            PublishNumber(controller, "ATTR_NAME_SLOT", fields.slotWords[0]);
        }
        break;
    // An unrecognised form publishes no slot attributes, while the blade slot and PCI values above
    // are already stored.
    default:
        break;
    }
}

void PublishSubsystemId(Core::Device& controller, std::uint32_t subsystemId)
{
    PublishNumber(controller, "ATTR_NAME_SUBSYSTEM_ID", subsystemId);
    const Common::string slot = controller.GetAttributeString("ATTR_NAME_SLOT");
    // For the one model, slot "3" becomes "3b", while an unknown slot keeps its text. The suffix
    // goes onto whatever is stored at the time, so call this once for each published location.
    if (subsystemId == kSlotSuffixSubsystemId && slot != "ATTR_VALUE_SLOT_UNKNOWN") {
        Publish(controller, "ATTR_NAME_SLOT", slot + "b");
    }
}
