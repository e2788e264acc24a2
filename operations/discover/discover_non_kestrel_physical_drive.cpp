/*
 * Finds the disks below a plain adapter and attaches those that identify themselves. The visit
 * walks the adapter's driver children, reads each record for its protocol byte and sends the disk
 * either SCSI inquiries or an ATA identify. Each identify routine publishes the identity,
 * interface and capacity on the new drive and returns whether the disk answered. Only then is the
 * drive attached to the controller, so one that fails is dropped with its last reference.
 */
#include "operations/discover/discover_non_kestrel_physical_drive.h"

#include <cstring>

#include "command/ata/ata_command.h"
#include "command/cache/cache_entry.h"
#include "command/scsi/scsi_commands.h"
#include "common/convert.h"
#include "driver/api/dexmo_api.h"
#include "driver/api/dexmo_types.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/discover/driver_child_walk.h"
#include "schema/catalogue/hardware_tables.h"
#include "schema/drive/physical_drive.h"

namespace Operations {

namespace {

constexpr std::uint32_t kCommandSeconds = 15;
constexpr std::size_t kProtocol = 6;
constexpr std::size_t kSerialPageLength = 255;
constexpr std::size_t kPageListLength = 96;
// The page list buffer less its 4-byte header: 96 - 4 = 92 page codes.
constexpr std::size_t kMostListedPages = 92;

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Each command is prepared before it is executed, so that it bypasses the cache and waits at most
// the common timeout.
template <class Command>
void Prepare(Command& command)
{
    command.setBypassCache(true);
    command.setTimeout(kCommandSeconds);
}

Common::string Text(const unsigned char* bytes, std::size_t length)
{
    return Common::string(reinterpret_cast<const char*>(bytes), length);
}

// Sets no condition on the device: every one gets the default return, which the other filters here
// use for acceptance.
class DiscoverNonKestrelPhysicalDriveFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
};

// Only the first inquiry decides the result. Later commands are optional: if one fails, its value
// stays empty or zero and the drive is still published.
bool IdentifyScsi(Schema::NonKestrelPhysicalDrive& drive)
{
    SCSIDevice& scsi = static_cast<ConcreteSCSIDevice&>(drive);
    unsigned char inquiry[96] = {};
    SCSIIdentify identify(inquiry, sizeof inquiry);
    Prepare(identify);
    // Byte 0 holds the peripheral qualifier and device type; zero means a connected direct-access
    // disk, so enclosures, tapes and the like are turned away here.
    if (!identify.execute(scsi) || inquiry[0] != 0) {
        return false;
    }
    // In standard inquiry data the product name is in bytes 16 to 31 and the revision in bytes 32
    // to 35, both padded with spaces.
    const Common::string model = Text(inquiry + 16, 16).trimRight();
    const Common::string firmware = Text(inquiry + 32, 4).trimRight();
    Common::string wwid;
    Common::string serial;
    std::uint32_t rotation = 0;
    std::uint64_t totalBlocks = 0;

    // Optional pages are requested only if the disk lists them. If the list itself cannot be read,
    // all three flags stay false.
    bool has80 = false, has83 = false, hasB1 = false;
    unsigned char pages[kPageListLength] = {};
    SCSIReadVPDPage supported(pages, sizeof pages, 0x00);
    Prepare(supported);
    if (supported.execute(scsi)) {
        // The count is big-endian and the codes start at byte 4. Bytes 00 05 mean five codes, in
        // bytes 4 to 8.
        std::size_t count = static_cast<std::size_t>(pages[2]) << 8 | pages[3];
        // The disk's count may exceed the buffer; the cap keeps 4 + i within its 96 bytes.
        if (count > kMostListedPages) {
            count = kMostListedPages;
        }
        for (std::size_t i = 0; i < count; ++i) {
            has80 = has80 || pages[4 + i] == 0x80;
            has83 = has83 || pages[4 + i] == 0x83;
            hasB1 = hasB1 || pages[4 + i] == 0xB1;
        }
    }
    if (has83) {
        VPDPage83 identification;
        Prepare(identification);
        if (identification.execute(scsi)) {
            // The end is checked before and after stepping, so an empty list or a single
            // descriptor yields no id. The second descriptor must be binary (code set 1) and of
            // NAA type (3); its first 8 bytes become 16 hexadecimal digits.
            VPDPage83::const_iterator second = identification.begin();
            if (second != identification.end() && ++second != identification.end() && second->codeSet == 1 &&
                second->identifierType == 3 && second->identifier.length() >= 8) {
                // A shorter NAA identifier gives no world-wide id: nothing past it is read.
                wwid = BytesToHexString(reinterpret_cast<const unsigned char*>(second->identifier.c_str()), 8,
                                        Common::string());
            }
        }
    }
    if (has80) {
        unsigned char page[kSerialPageLength] = {};
        VPDPage80 serialPage(page);
        Prepare(serialPage);
        if (serialPage.execute(scsi)) {
            serial = SerialNumberFromPage80(page, sizeof page);
        }
    }
    if (hasB1) {
        unsigned char characteristics[64] = {};
        SCSIReadVPDPage page(characteristics, sizeof characteristics, 0xB1);
        Prepare(page);
        if (page.execute(scsi)) {
            // The rotation rate is big-endian: 1C 20 is 7200 rpm, while 1 marks a medium that does
            // not rotate and selects the SSD interface below.
            rotation = static_cast<std::uint32_t>(characteristics[4]) << 8 | characteristics[5];
        }
    } else {
        // Without page B1 the rate comes from mode page 4. The page is expected at byte 8, so its
        // rate field, bytes 20 and 21 of the page, is at 28 and 29. The mask removes the two flag
        // bits above the page code, and any other page leaves the rate at zero.
        unsigned char mode[32] = {};
        SCSIModeSense sense(mode, sizeof mode, 0x04, 0);
        Prepare(sense);
        if (sense.execute(scsi) && (mode[8] & 0x3F) == 0x04) {
            rotation = static_cast<std::uint32_t>(mode[28]) << 8 | mode[29];
        }
    }
    unsigned char capacity10[8] = {};
    SCSIReadCapacity10 read10(0, capacity10);
    Prepare(read10);
    if (read10.execute(scsi)) {
        // The command hands its fields over in host order.
        std::uint32_t last32 = 0, length32 = 0;
        std::memcpy(&last32, capacity10, 4);
        std::memcpy(&length32, capacity10 + 4, 4);
        std::uint64_t last = last32;
        std::uint64_t blockLength = length32;
        bool known = true;
        // All ones means the last address does not fit in 32 bits, so the 16-byte command is asked
        // instead. If that fails, the total stays zero rather than being computed from the marker.
        if (last == 0xFFFFFFFFu) {
            unsigned char capacity16[32] = {};
            SCSIReadCapacity16 read16(0, capacity16);
            Prepare(read16);
            known = read16.execute(scsi);
            std::memcpy(&last, capacity16, 8);
            std::memcpy(&length32, capacity16 + 8, 4);
            blockLength = length32;
        }
        if (known) {
            // The disk reports its last block address, so the count is one more. Larger blocks are
            // converted to 512-byte units: a last address of 999 with 4096-byte blocks gives 1000
            // * 4096 >> 9 = 8000.
            totalBlocks = last + 1;
            if (blockLength > 512) {
                totalBlocks = (last + 1) * blockLength >> 9;
            }
        }
    }
    // Without an id, neither the key nor the attribute is set here.
    if (!wwid.empty()) {
        drive.SetKey(wwid);
        Publish(drive, "ATTR_NAME_WWID", wwid);
    }
    Publish(drive, "ATTR_NAME_INTERFACE", rotation == 1 ? "ATTR_VALUE_INTERFACE_SAS_SSD" : "ATTR_VALUE_INTERFACE_SAS");
    Publish(drive, "ATTR_NAME_DRIVE_MODEL", model);
    Publish(drive, "ATTR_NAME_SERIAL_NUMBER", serial);
    Publish(drive, "ATTR_NAME_FIRMWARE_REVISION", firmware);
    Publish(drive, "ATTR_NAME_TOTAL_BLOCKS", UInt64ToString(totalBlocks));
    Publish(drive, "ATTR_NAME_MARKETING_BLOCKS", NominalTotalBlocks(drive));
    return true;
}

// Everything comes from one identify answer, read at fixed byte offsets, each twice the ATA word
// number. No answer or no data means the drive is not published.
bool IdentifyAta(Schema::NonKestrelPhysicalDrive& drive)
{
    ATAIdentify identify;
    Prepare(identify);
    if (!identify.execute(static_cast<ConcreteDXDevice&>(drive)) || identify.data() == nullptr) {
        return false;
    }
    unsigned char data[kAtaIdentifyLength];
    std::memcpy(data, identify.data(), sizeof data);
    const Common::string wwn = BytesToHexString(data + 216, 8, Common::string());
    const Common::string serial = Text(data + 20, 20).trim();
    // Eight zero bytes mean the disk reports no world-wide name; the serial number then serves as
    // the key, if there is one.
    if (wwn != "0000000000000000") {
        drive.SetKey(wwn);
        Publish(drive, "ATTR_NAME_WWID", wwn);
    } else if (!serial.empty()) {
        drive.SetKey(serial);
    }
    // Word 217, low byte first, unlike the SCSI pages. A value of 1 again means a medium that does
    // not rotate.
    const std::uint32_t rotation = static_cast<std::uint32_t>(data[434]) | static_cast<std::uint32_t>(data[435]) << 8;
    Publish(drive, "ATTR_NAME_INTERFACE", rotation == 1 ? "ATTR_VALUE_INTERFACE_SATA_SSD" : "ATTR_VALUE_INTERFACE_SATA");
    std::uint64_t sectors = 0;
    std::memcpy(&sectors, data + 200, sizeof sectors);
    Publish(drive, "ATTR_NAME_TOTAL_BLOCKS", UInt64ToString(sectors));
    Publish(drive, "ATTR_NAME_DRIVE_MODEL", Text(data + 54, 40).trim());
    Publish(drive, "ATTR_NAME_SERIAL_NUMBER", serial);
    Common::string firmware = Text(data + 46, 8).trimRight();
    // A revision that fills all eight characters is cut to its last four, so "ABCD1234" becomes
    // "1234"; a shorter one is kept whole.
    if (firmware.length() == 8) {
        firmware = firmware.substr(4);
    }
    Publish(drive, "ATTR_NAME_FIRMWARE_REVISION", firmware);
    return true;
}

} // namespace

Common::string SerialNumberFromPage80(const unsigned char* page, std::size_t length)
{
    // This check also keeps length - 4 below from wrapping round.
    if (page == nullptr || length <= 4) {
        return Common::string();
    }
    // The length byte may claim more than the buffer holds: the copy stops at its end.
    std::size_t count = page[3];
    // With the 255-byte buffer used above, a length byte of 255 is cut to 251.
    if (count > length - 4) {
        count = length - 4;
    }
    return Text(page + 4, count).trimRight();
}

DiscoverNonKestrelPhysicalDrive::DiscoverNonKestrelPhysicalDrive() : Core::DeviceOperation(7) {}

Common::string DiscoverNonKestrelPhysicalDrive::GetName() const
{
    return "OPERATION_DISCOVER_NON_KESTREL_PHYSICAL_DRIVES";
}

std::int32_t DiscoverNonKestrelPhysicalDrive::GetKind() const
{
    return KIND_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverNonKestrelPhysicalDrive::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DiscoverNonKestrelPhysicalDriveFilter());
}

Core::OperationReturn DiscoverNonKestrelPhysicalDrive::Visit(Schema::NonKestrelController& controller)
{
    const Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    DexmoHandle adapters = nullptr;
    if (CacheOpenClass(nullptr, DX_CLASS_HOST_NONKL, &adapters, 0, 0) == kDXSInfoNoErr && adapters != nullptr) {
        DexmoClose(adapters);
    }
    if (DexmoOpen() != kDXSInfoNoErr) {
        return result;
    }
    WalkDriverChildren(controller.ConcreteDXDevice::getHandle(), DX_CLASS_NONKL_PHYSICAL_DISK, [&](DexmoHandle child) {
        _DEXMO_NONKL_PHYS_DRV_INFO record;
        std::memset(&record, 0, sizeof record);
        std::uint32_t length = sizeof record;
        // Returning leaves only this child's callback; it gives the walk no failure to act on.
        if (CacheReadInfo(child, DX_READ_NONKL_PHYS_DRV_INFO, 0, &record, &length) != kDXSInfoNoErr) {
            return;
        }
        const std::uint8_t protocol = record.bytes[kProtocol];
        // Protocol 1 is identified over SCSI, 2 and 3 over ATA; other children are passed over
        // before a drive is created.
        if (protocol != 1 && protocol != 2 && protocol != 3) {
            return;
        }
        Schema::NonKestrelPhysicalDrive* created = new Schema::NonKestrelPhysicalDrive(child);
        // The device pool may be exhausted: a drive it could not supply is left out.
        if (created == nullptr) {
            return;
        }
        // Ownership is taken before identification, so a drive that does not answer is released
        // when the callback returns.
        Common::shared_ptr<Core::Device> drive(created);
        const bool identified = protocol == 1 ? IdentifyScsi(*created) : IdentifyAta(*created);
        if (identified) {
            PublishDevice(controller, drive);
        }
    });
    return result;
}

} // namespace Operations
