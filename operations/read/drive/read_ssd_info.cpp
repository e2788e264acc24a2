/*
 * Reads wear and log information straight from SSDs, with SCSI log pages for SAS drives and ATA
 * logs for SATA drives. The interface attribute already on the drive selects the path, so it must
 * be published before this operation runs. Each path first reads the list of supported logs,
 * publishes it, and then requests only logs on that list. Both paths decode the wear log with the
 * same function, which uses PublishWear for the forecast. A SATA drive is reached through a SCSI
 * or a direct ATA command depending on the drive kind, hidden behind a function pointer.
 */
#include "operations/read/drive/read_ssd_info.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "command/ata/ata_command.h"
#include "command/scsi/scsi_commands.h"
#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/read/drive/drive_read_passes.h"

namespace Operations {

namespace {

const char* const kInterface = "ATTR_NAME_INTERFACE";
const char* const kSasSsd = "ATTR_VALUE_INTERFACE_SAS_SSD";
const char* const kSataSsd = "ATTR_VALUE_INTERFACE_SATA_SSD";
const std::uint32_t kTimeoutSeconds = 15;

class ReadSSDInfoFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn verdict;
        // A null device is treated as not applicable, and the null test must come first. An SSD of
        // either interface gets the default verdict unchanged.
        if (!device || (!device->HasAttributeValue(kInterface, kSasSsd) && !device->HasAttributeValue(kInterface, kSataSsd))) {
            verdict.SetAvailable(false);
            verdict.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        return verdict;
    }
};

// A template because the commands are separate types that share these two setters. It has to run
// before execute, so that the cache bypass and the timeout apply to that request.
template <class Command>
void Prepare(Command& command)
{
    command.setBypassCache(true);
    command.setTimeout(kTimeoutSeconds);
}

void PublishPageList(Core::Device& drive, const bool (&present)[256])
{
    Common::string list;
    for (unsigned int code = 0; code < 256; ++code) {
        if (present[code]) {
            // Two hex digits, a space and the terminator fill the four bytes exactly, which is
            // enough because codes stop at 255. Pages 0x2F and 0x36 give the text "2f 36 " with a
            // trailing space.
            char entry[4];
            std::snprintf(entry, sizeof entry, "%02x ", code);
            list += entry;
        }
    }
    drive.AddPrivateAttribute(Core::PrivateAttributePair("ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST", Common::Any(list)));
}

// The wear log shared by both transports, big-endian.
void PublishWearLog(Core::Device& drive, const DriveAnswer& log)
{
    // Bytes 18 and 19 hold the hours, and bytes 26 and 27 the use in hundredths of a percent, so
    // 0x0FA0 gives 40.0. Here a full log is marked by 0xFFFF in bytes 28 and 29, not by a bit in
    // the endurance word.
    PublishWear(drive, static_cast<std::uint32_t>(log.BigEndian(18, 2)), log.BigEndian(26, 2) / 100.0);
    PublishValue(drive, "ATTR_NAME_EXINFO_LOG_FULL",
                 log.BigEndian(28, 2) == 0xFFFF ? "ATTR_VALUE_EXINFO_LOG_FULL_TRUE" : "ATTR_VALUE_EXINFO_LOG_FULL_FALSE");
}

void PublishSupported(Core::Device& drive, bool supported)
{
    PublishValue(drive, "ATTR_NAME_EXINFO_SUPPORTED",
                 supported ? "ATTR_VALUE_EXINFO_SUPPORTED_TRUE" : "ATTR_VALUE_EXINFO_SUPPORTED_FALSE");
}

void ReadSasLogs(Core::Device& drive, SCSIDevice& face)
{
    std::uint8_t map[32] = {};
    ReadSupportedLogPages pages(map);
    Prepare(pages);
    // If the page list cannot be read, nothing is published, not even that the information is
    // unsupported.
    if (!pages.execute(face)) {
        return;
    }
    bool present[256] = {};
    for (unsigned int code = 0; code < 256; ++code) {
        // The 32 bytes form a bitmap of 256 pages, lowest bit first. Page 0x36 is 54, so it is bit
        // 6 of byte 6.
        present[code] = (map[code / 8] & (1u << (code % 8))) != 0;
    }
    PublishPageList(drive, present);

    bool supported = false;
    if (present[0x36]) {
        unsigned char wear[kWllPageLength] = {};
        ReadWLLPage page(wear);
        Prepare(page);
        // Being listed is not enough: support is reported only once the page has actually been
        // read.
        if (page.execute(face)) {
            supported = true;
            PublishWearLog(drive, DriveAnswer(wear, sizeof wear));
        }
    }
    PublishSupported(drive, supported);

    // This page is independent of the wear page and is tried even when that one is missing. Its
    // two parameters are separate commands, so one can fail and the other still be published.
    if (present[0x2F]) {
        unsigned char parameter0[16] = {};
        ReadWLLSmartPageParam0 trip(parameter0);
        Prepare(trip);
        if (trip.execute(face)) {
            // The informational exception of an SSD at its endurance limit.
            const bool wornOut = parameter0[8] == 0x5D && parameter0[9] == 0x73;
            PublishValue(drive, "ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT",
                         wornOut ? "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_TRUE"
                                 : "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE");
        }
        unsigned char parameter4[12] = {};
        ReadWLLSmartPageParam4 cycles(parameter4);
        Prepare(cycles);
        if (cycles.execute(face)) {
            // Bytes 8 to 11 hold the count, high byte first, so 00 00 01 2C gives 300. It is
            // printed as signed, so a value with the top bit set comes out negative. Sixteen
            // characters hold the longest result, which is eleven plus the terminator.
            const std::int32_t count =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(DriveAnswer(parameter4, sizeof parameter4).BigEndian(8, 4)));
            char text[16];
            std::snprintf(text, sizeof text, "%d", static_cast<int>(count));
            PublishValue(drive, "ATTR_NAME_EXINFO_POWER_CYCLES", text);
        }
    }
}

// Reads one block of a general-purpose log into a zeroed 512-byte buffer.
typedef bool (*LogReader)(void* face, std::uint8_t logAddress, unsigned char (&block)[512]);

// The pointer must have been made from an SCSIDevice pointer, because a cast from void cannot
// adjust between base classes. ReadLogThroughAta has the same rule for DXDevice.
bool ReadLogThroughScsi(void* face, std::uint8_t logAddress, unsigned char (&block)[512])
{
    SCSIATAReadLogExt command(logAddress, 0, 1, block, sizeof block);
    Prepare(command);
    return command.execute(*static_cast<SCSIDevice*>(face));
}

bool ReadLogThroughAta(void* face, std::uint8_t logAddress, unsigned char (&block)[512])
{
    ATAReadLogExt command(logAddress, 0, 1, block, sizeof block);
    Prepare(command);
    return command.execute(*static_cast<DXDevice*>(face));
}

void ReadSataLogs(Core::Device& drive, LogReader read, void* face)
{
    unsigned char directory[512] = {};
    // Log address 0 is the directory of the other logs. Without it nothing is published, as on the
    // SAS path.
    if (!read(face, 0x00, directory)) {
        return;
    }
    const DriveAnswer entries(directory, sizeof directory);
    bool present[256] = {};
    for (unsigned int address = 0; address < 256; ++address) {
        // The directory has one two-byte entry for each address, and a non-zero entry means the
        // log exists. Address 0xB6 is 182, so its entry starts at byte 364.
        present[address] = entries.Word(2 * address) != 0;
    }
    PublishPageList(drive, present);

    bool supported = false;
    if (present[0xB6]) {
        unsigned char wear[512] = {};
        if (read(face, 0xB6, wear)) {
            supported = true;
            PublishWearLog(drive, DriveAnswer(wear, sizeof wear));
        }
    }
    PublishSupported(drive, supported);
}

} // namespace

ReadSSDInfo::ReadSSDInfo() : Core::DeviceOperation(FLAG_DISCOVER_READ | FLAG_ASSOCIATE) {}

Common::string ReadSSDInfo::GetName() const
{
    return "OPERATION_READ_EXTENDED_INFO";
}

std::int32_t ReadSSDInfo::GetKind() const
{
    return KIND_READ;
}

Common::shared_ptr<Core::Filter> ReadSSDInfo::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new ReadSSDInfoFilter());
}

// A drive with any other interface is left unchanged and still returns success, as does one whose
// log commands fail.
Core::OperationReturn ReadSSDInfo::Visit(Schema::PhysicalDrive& drive)
{
    if (drive.HasAttributeValue(kInterface, kSasSsd)) {
        ReadSasLogs(drive, drive);
    } else if (drive.HasAttributeValue(kInterface, kSataSsd)) {
        // The cast to SCSIDevice comes before the conversion to void, so the pointer holds the
        // address of that base. Passing the drive's own address could give the reader a wrong
        // object.
        ReadSataLogs(drive, &ReadLogThroughScsi, static_cast<SCSIDevice*>(&drive));
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

Core::OperationReturn ReadSSDInfo::Visit(Schema::NonKestrelPhysicalDrive& drive)
{
    if (drive.HasAttributeValue(kInterface, kSasSsd)) {
        ReadSasLogs(drive, drive);
    } else if (drive.HasAttributeValue(kInterface, kSataSsd)) {
        // This drive kind uses the ATA reader, so the pointer has to be cast to DXDevice. The
        // reader and the cast must be changed together.
        ReadSataLogs(drive, &ReadLogThroughAta, static_cast<DXDevice*>(&drive));
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations
