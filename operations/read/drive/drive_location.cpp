// Where a drive sits and how it is attached: port, box and bay (or SCSI bus
// and target on the parallel generation), its redundant paths, phy count,
// transfer rate and mode, queueing and path status.

#include "common/convert.h"
#include "common/list.h"
#include "common/map.h"
#include "operations/read/drive/drive_read_passes.h"

namespace Operations {

namespace {

// Only 0xFF means unknown. A byte beyond the answer reads as 0 and is published as "0".
Common::string NumberOrUnknown(std::uint8_t value, const char* unknown)
{
    return value == 0xFF ? Common::string(unknown) : UInt32ToString(value);
}

} // namespace

// The attachment decides what is published: the port needs the SAS features, box and bay need them
// or a storage-system domain, and bus and target appear only without them. A drive in a storage
// system without the SAS features therefore gets box and bay as well as bus and target, but no
// port.
void ReadLocation(Core::AttributeSubscriber& drive, const DriveReadContext& context, const DriveAnswer& answer)
{
    if (context.sasFeatures) {
        const Common::string port = answer.Text(ZRN_DRIVE_FIELD("sPhysicalPort"), 2);
        if (port == "??") {
            PublishValue(drive, "ATTR_NAME_PORT", "ATTR_VALUE_PORT_UNKNOWN");
        } else if (!port.empty() && port != "  ") {
            PublishValue(drive, "ATTR_NAME_PORT", port);
        }
    }
    const bool storageSystem =
        context.domain && context.domain->GetAttributeString("ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
    if (context.sasFeatures || storageSystem) {
        const std::uint8_t bay = answer.Byte(ZRN_DRIVE_FIELD("bPhysicalBay"));
        PublishValue(drive, "ATTR_NAME_BOX", NumberOrUnknown(answer.Byte(ZRN_DRIVE_FIELD("bPhysicalBox")), "ATTR_VALUE_BOX_UNKNOWN"));
        PublishValue(drive, "ATTR_NAME_BAY", NumberOrUnknown(bay, "ATTR_VALUE_BAY_UNKNOWN"));

        if (ControllerFlag(context, "ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE")) {
            // The first two bytes are bitmaps with bit i standing for path i, while the active
            // byte is a plain path number and is compared with i, not masked.
            const std::uint8_t present = answer.Byte(ZRN_DRIVE_FIELD("bRedundantPathPresentMap"));
            const std::uint8_t failed = answer.Byte(ZRN_DRIVE_FIELD("bRedundantPathFailureMap"));
            const std::uint8_t active = answer.Byte(ZRN_DRIVE_FIELD("bActivePathNumber"));
            Common::list<Core::AttributeValue> paths;
            for (unsigned int i = 0; i < 8; ++i) {
                const std::uint8_t mask = static_cast<std::uint8_t>(1u << i);
                // A path in either map is listed, so one that has failed and is no longer present
                // still shows. With present 0x01 and failed 0x02, path 0 is listed as OK and path
                // 1 as a failure.
                if (((present | failed) & mask) == 0) {
                    continue;
                }
                Common::map<Common::string, Core::AttributeValue> path;
                // Ports take two characters per path and boxes one byte, counted from the first
                // path's field: path 3 has its port at +6 and its box at +3. The bay is the
                // drive's own for every path.
                path["ATTR_NAME_PORT"] = Core::AttributeValue(answer.Text(ZRN_DRIVE_FIELD("sMultiPathPort1") + 2 * i, 2));
                path["ATTR_NAME_BOX"] = Core::AttributeValue(UInt32ToString(answer.Byte(ZRN_DRIVE_FIELD("bMultiPathBox1") + i)));
                path["ATTR_NAME_BAY"] = Core::AttributeValue(UInt32ToString(bay));
                path["ATTR_NAME_MULTI_DOMAIN_STATUS"] =
                    Core::AttributeValue((failed & mask) != 0 ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"
                                                              : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
                path["ATTR_NAME_IS_PATH_ACTIVE"] = Core::AttributeValue(
                    active == i ? "ATTR_VALUE_IS_PATH_ACTIVE_TRUE" : "ATTR_VALUE_IS_PATH_ACTIVE_FALSE");
                paths.push_back(Core::AttributeValue(path));
            }
            // The list's text is empty below two paths, so one path alone is
            // not published.
            PublishValue(drive, "ATTR_NAME_MULTI_DOMAIN_PATHS", Core::AttributeValue(paths));
        }
    }
    if (!context.sasFeatures) {
        PublishValue(drive, "ATTR_NAME_SCSI_BUS", UInt32ToString(answer.Byte(ZRN_DRIVE_FIELD("bSCSIBus"))));
        PublishValue(drive, "ATTR_NAME_SCSI_ID", UInt32ToString(answer.Byte(ZRN_DRIVE_FIELD("bSCSIID"))));
    }
}

// The count is published even when it is 0, which is also what an answer too short for the field
// gives.
void ReadPhyCount(Core::AttributeSubscriber& drive, const DriveReadContext& context, const DriveAnswer& answer)
{
    if (context.sasFeatures) {
        PublishValue(drive, "ATTR_NAME_PHY_COUNT", UInt32ToString(answer.Word(ZRN_DRIVE_FIELD("wPHYCount"))));
    }
}

void ReadTransferAndQueueing(Core::AttributeSubscriber& drive, const DriveAnswer& answer)
{
    // Type 0 publishes a negotiated rate and mode, type 1 the NCQ facts, and any other type
    // nothing.
    const std::uint8_t type = answer.Byte(ZRN_DRIVE_FIELD("bDeviceType"));
    if (type == 0) {
        const std::uint8_t flags = answer.Byte(ZRN_DRIVE_FIELD("bDeviceFlags"));
        const std::uint8_t more = answer.Byte(ZRN_DRIVE_FIELD("bYetMoreDeviceFlags"));
        // Packs six scattered flag bits into one key: bits 2, 3, 6 and 7 of the first byte become
        // bits 0 to 3, and bits 0 and 3 of the second become bits 4 and 5. Flags 0xCC with a
        // second byte of 0 give 15, the 80 MB wide entry; a second byte of 0x09 makes it 63, the
        // 320 MB wide one.
        const unsigned int key = ((flags >> 2) & 1u) | (((flags >> 3) & 1u) << 1) | (((flags >> 6) & 1u) << 2) |
                                 (((flags >> 7) & 1u) << 3) | ((more & 1u) << 4) | (((more >> 3) & 1u) << 5);
        struct Negotiation {
            unsigned int key;
            const char* rate;
            const char* mode;
        };
        // Bit 0 of the key is the wide bit and doubles the rate of the narrow entry beside it.
        // Each faster pair keeps the bits of the slower one and adds the next: 0, 2, 6, 14, 30,
        // 62.
        static const Negotiation table[] = {
            {0, "5_MB_PER_SEC", "ASYNC_NARROW"},     {1, "10_MB_PER_SEC", "ASYNC_WIDE"},
            {2, "10_MB_PER_SEC", "SYNC_NARROW"},     {3, "20_MB_PER_SEC", "SYNC_WIDE"},
            {6, "20_MB_PER_SEC", "ULTRA_NARROW"},    {7, "40_MB_PER_SEC", "ULTRA_WIDE"},
            {14, "40_MB_PER_SEC", "ULTRA_2_NARROW"}, {15, "80_MB_PER_SEC", "ULTRA_2_WIDE"},
            {30, "80_MB_PER_SEC", "ULTRA_3_NARROW"}, {31, "160_MB_PER_SEC", "ULTRA_3_WIDE"},
            {62, "160_MB_PER_SEC", "ULTRA_320_NARROW"}, {63, "320_MB_PER_SEC", "ULTRA_320_WIDE"},
        };
        // A key outside the table, such as 4, publishes neither rate nor mode.
        for (const Negotiation& entry : table) {
            if (entry.key == key) {
                PublishValue(drive, "ATTR_NAME_TRANSFER_RATE", Common::string("ATTR_VALUE_TRANSFER_RATE_") + entry.rate);
                PublishValue(drive, "ATTR_NAME_TRANSFER_MODE", Common::string("ATTR_VALUE_TRANSFER_MODE_") + entry.mode);
            }
        }
    } else if (type == 1) {
        const std::uint8_t flags = answer.Byte(ZRN_DRIVE_FIELD("bEvenMoreDeviceFlags"));
        const bool capable = (flags & 0x40) != 0;
        PublishValue(drive, "ATTR_NAME_NCQ_CAPABLE", capable ? "ATTR_VALUE_NCQ_CAPABLE_TRUE" : "ATTR_VALUE_NCQ_CAPABLE_FALSE");
        // The enabled bit counts only on a capable drive: 0xC0 publishes both as true, while 0x80
        // alone publishes capable as false and leaves the enabled attribute out.
        if (capable) {
            PublishValue(drive, "ATTR_NAME_NCQ_ENABLED",
                         (flags & 0x80) != 0 ? "ATTR_VALUE_NCQ_ENABLED_TRUE" : "ATTR_VALUE_NCQ_ENABLED_FALSE");
        }
    }
}

// Gives one status for the whole drive, where ReadLocation gives one per path. A single failed
// path is enough: present 0x03 with failed 0x02 is a path failure. With no path present nothing is
// published, even if the failure map has bits set.
void ReadPathStatus(Core::AttributeSubscriber& drive, const DriveAnswer& answer)
{
    if (answer.Byte(ZRN_DRIVE_FIELD("bRedundantPathPresentMap")) == 0) {
        return;
    }
    PublishValue(drive, "ATTR_NAME_MULTI_DOMAIN_STATUS",
                 answer.Byte(ZRN_DRIVE_FIELD("bRedundantPathFailureMap")) != 0 ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"
                                                                          : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
}

} // namespace Operations
