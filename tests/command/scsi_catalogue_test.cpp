// The SCSI command catalogue: the blocks each class sends, and its parsing
// of well-formed answers of the emulated controller and of malformed ones.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/enclosure/enclosure_commands.h"
#include "command/firmware/firmware_commands.h"
#include "command/hostaccess/host_access_commands.h"
#include "command/scsi/passthrough_devices.h"
#include "command/scsi/scsi_commands.h"
#include "emulation/machine/firmware_image.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "scsi_backend.h"

namespace ScsiCatalogueTestFile {

namespace {

using ScsiBackEnd::Reply;
using ScsiBackEnd::Sent;
using ScsiBackEnd::hex;
using ScsiBackEnd::state;
using Bytes = std::vector<std::uint8_t>;

// Checks the command classes from both ends: the block each one sends, and what it makes of the
// answer. Commands run on a device built from the fixture's handle, the back end records their
// requests in state().sent, and the answer comes from a responder lambda or, in the derived
// fixture, from an emulated controller. That state is shared, so a test that runs several commands
// clears sent before it indexes it again. Malformed answers come from two helpers that take the
// length field separately from the content.
class ScsiCatalogue : public ScsiBackEnd::Fixture {};

// The functions in the table below capture nothing, so what they pass on must have static storage.
// The largest transfer into this buffer is the mode sense of 0x0412 = 1042 bytes; a row that asks
// for more than 1100 needs a larger array.
std::uint8_t g_buffer[1100];
// One bit per log page code, 32 x 8 = 256 codes. That is why a command asking for 260 bytes can be
// given only 32: the raw answer does not land here.
std::uint8_t g_pages[32];
VolumeIdentity g_identity;
Common::map<std::uint8_t, Common::string> g_modes;
Common::list<HostAttributeRecord> g_hosts;
Common::list<AccessListEntry> g_acl;
std::uint32_t g_generation;

TEST_F(ScsiCatalogue, EachClassSendsItsBlock)
{
    struct Case {
        std::function<ScsiCommand*()> make;
        const char* cdb;
        std::uint32_t subCode;
        std::uint32_t length;
    };
    // Multi-byte fields are big-endian and must agree with the length column: 300 is 01 2c in the
    // third row, 0x0412 sits in bytes 7 and 8 of the mode sense, 2588 is 0a 1c in the host mode
    // row. In the third column 1 goes with reads, 2 with writes and 3 with a command without data.
    // A write may have length 0, as the rows that carry their setting in byte 2 show.
    const Case cases[] = {
        {[] { return new TestUnitReady; }, "00 00 00 00 00 00", 3, 0},
        {[] { return new SCSIIdentify(g_buffer, 36); }, "12 00 00 00 24 00", 1, 36},
        {[] { return new SCSIReadVPDPage(g_buffer, 300, 0xB0); }, "12 01 b0 01 2c 00", 1, 300},
        {[] { return new VPDPage80(g_buffer); }, "12 01 80 00 ff 00", 1, 255},
        {[] { return new VPDPage83; }, "12 01 83 00 9d 00", 1, 157},
        {[] { return new VolumeIdentification(g_identity); }, "12 01 83 00 9d 00", 1, 157},
        {[] { return new SCSIModeSense(g_buffer, 0x0412, 0x3F, 0x01); }, "5a 08 3f 01 00 00 00 04 12 00", 1, 0x0412},
        {[] { return new ModeSelect6(g_buffer, 12); }, "15 00 00 00 0c 00", 2, 12},
        {[] { return new SCSIReadCapacity10(0x01020304, g_buffer); }, "25 00 01 02 03 04 00 00 00 00", 1, 8},
        {[] { return new SCSIReadCapacity16(0x0102030405060708ull, g_buffer); },
         "9e 10 01 02 03 04 05 06 07 08 00 00 00 20 00 00", 1, 32},
        {[] { return new ReadSupportedLogPages(g_pages); }, "4d 00 00 00 00 00 00 01 00 00", 1, 260},
        // Allocation lengths never exceed the buffers the answers land in.
        {[] { return new ReadWLLPage(g_buffer); }, "4d 00 76 00 00 00 00 01 04 00", 1, 260},
        {[] { return new ReadWLLSmartPageParam0(g_buffer); }, "4d 00 6f 00 00 00 00 00 10 00", 1, 16},
        {[] { return new ReadWLLSmartPageParam4(g_buffer); }, "4d 00 6f 00 00 00 04 00 0c 00", 1, 12},
        {[] { return new SCSIATAReadLogExt(0x30, 0x08, 2, g_buffer, 1024); },
         "85 08 0e 00 00 00 02 00 30 00 08 00 00 00 2f 00", 1, 1024},
        {[] { return new CISSScan; }, "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 0x52, 0},
        {[] { return new ReadEnclosureConfigurationDiagnosticPage(g_buffer); }, "1c 01 01 04 08 00", 1, 1032},
        {[] { return new ReadEnclosureSubcomponentVersions2(g_buffer); }, "1c 01 07 04 08 00", 1, 1032},
        {[] { return new ReadEnclosureSubcomponentVersions(g_buffer); }, "3c 01 d0 00 00 00 00 00 a4 00", 1, 164},
        {[] { return new ReadSEPConfigurationMode(g_buffer); }, "26 00 00 00 00 00 11 00 04 00", 1, 4},
        {[] { return new ReadSEPZoning(g_buffer); }, "26 00 00 00 00 00 11 00 02 00", 1, 2},
        {[] { return new WriteSEPConfigurationMode(3); }, "27 00 03 00 00 00 10 00 00 00", 2, 0},
        {[] { return new WriteSEPZoning(true); }, "27 00 02 00 00 00 10 00 00 00", 2, 0},
        {[] { return new WriteSEPZoning(false); }, "27 00 00 00 00 00 10 00 00 00", 2, 0},
        {[] { return new ReportHostModes(g_modes, g_generation); },
         "86 18 00 00 00 00 00 00 00 00 00 00 0a 1c 00 00", 1, 2588},
        {[] { return new ReportHostAttributes(g_hosts, g_generation); },
         "86 19 00 00 00 00 00 00 00 00 00 00 13 e0 00 00", 1, 5088},
        {[] { return new MaintainHostAttributes(g_hosts, "", 0); },
         "87 19 00 00 00 00 00 00 00 00 00 00 00 1c 00 00", 2, 28},
        {[] { return new SSP2DisableACL; }, "87 01 00 00 00 00 00 00 00 00 00 00 00 0c 00 00", 2, 12},
    };
    ConcreteSCSIDevice device(handle);
    for (const Case& c : cases) {
        state().sent.clear();
        std::unique_ptr<ScsiCommand> command(c.make());
        command->execute(device);
        ASSERT_FALSE(state().sent.empty()) << c.cdb;
        EXPECT_EQ(hex(state().sent[0].cdb), c.cdb);
        EXPECT_EQ(state().sent[0].subCode, c.subCode) << c.cdb;
        // A read row may leave its length at 0 to skip this check; for the other subcodes 0 is a
        // value to compare.
        if (c.length != 0 || c.subCode != 1) {
            EXPECT_EQ(state().sent[0].dataLength, c.length) << c.cdb;
        }
    }
}

// An emulated controller with a SAS and a SATA drive behind it.
class EmulatedDrives : public ScsiCatalogue {
protected:
    // Finds the drives as a client would, through the physical LUN report. A failed assertion here
    // keeps the test body from running, so the tests may index drives without checking its size.
    void SetUp() override
    {
        ScsiCatalogue::SetUp();
        // The first drive has more blocks than 32 bits can count, 5000000000 against 4294967296,
        // so the two capacity commands must answer differently. The tests rely on this order:
        // drive 0 is the SAS one, drive 1 the SATA one.
        machine = nlohmann::json::parse(R"({"serialNumber": "ZRNCTL7", "sas": true,
            "physicalDrives": [
                {"serialNumber": "ZRNSAS0", "model": "ZX DISK S", "firmware": "S001", "blocks": 5000000000,
                 "flashMilliseconds": 0},
                {"serialNumber": "ZRNSATA1", "model": "ZX DISK T", "firmware": "T001", "blocks": 2000, "type": "sata"}]})");
        controller.reset(new Emulator::KestrelController(machine));
        state().emulated = controller.get();
        ConcreteSCSIDevice device(handle);
        ReportPhysicalLunsType2 report;
        ASSERT_TRUE(report.execute(device));
        for (ReportPhysicalLunsType2::const_iterator it = report.begin(); it != report.end(); ++it) {
            PassThroughAddress address;
            std::memcpy(address.data(), it->bytes, 8);
            drives.push_back(address);
        }
        ASSERT_EQ(drives.size(), 2u);
    }
    ConcretePassThruDevice drive(std::size_t n) { return ConcretePassThruDevice(PassThroughTarget(handle, drives[n])); }

    // The controller writes new firmware revisions into this object, which is how the download
    // test sees them. It is declared before controller and so destroyed after it.
    nlohmann::json machine;
    std::unique_ptr<Emulator::KestrelController> controller;
    std::vector<PassThroughAddress> drives;
};

TEST_F(EmulatedDrives, DiscoveryReadsParseTheDrivesAnswers)
{
    ConcretePassThruDevice sas = drive(0);
    VPDPage83 names;
    ASSERT_TRUE(names.execute(sas));
    std::vector<IdentificationDescriptor> list(names.begin(), names.end());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].identifierType, 3);
    EXPECT_EQ(list[0].identifierLength, 8);
    EXPECT_EQ(list[0].identifier.length(), 8u);
    // The high four bits of the first byte give the NAA type, 5 for a registered name.
    EXPECT_EQ(static_cast<std::uint8_t>(list[0].identifier.c_str()[0]) >> 4, 5);
    EXPECT_EQ(list[1].association, 1);
    EXPECT_EQ(list[2].identifierType, 0);

    std::uint8_t serial[255] = {};
    VPDPage80 page80(serial);
    ASSERT_TRUE(page80.execute(sas));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serial + 4), serial[3]), "ZRNSAS0");

    std::uint8_t capacity[32] = {};
    SCSIReadCapacity16 read16(0, capacity);
    ASSERT_TRUE(read16.execute(sas));
    std::uint64_t last = 0;
    std::uint32_t blockLength = 0;
    // Copying straight into integers works because the command has already turned the big-endian
    // fields into host order. The first is the address of the last block, one below the block
    // count.
    std::memcpy(&last, capacity, 8);
    std::memcpy(&blockLength, capacity + 8, 4);
    EXPECT_EQ(last, 4999999999ull);
    EXPECT_EQ(blockLength, 512u);

    std::uint8_t capacity10[8] = {};
    SCSIReadCapacity10 read10(0, capacity10);
    ASSERT_TRUE(read10.execute(sas));
    std::uint32_t last10 = 0;
    std::memcpy(&last10, capacity10, 4);
    // The last block address does not fit 32 bits, and the ten-byte form then answers with all
    // ones. That value reads the same in either byte order, so this check says nothing about
    // conversion.
    EXPECT_EQ(last10, 0xFFFFFFFFu);

    std::uint8_t pages[32] = {};
    pages[31] = 0x80;  // set before: stays set
    ReadSupportedLogPages supported(pages);
    ASSERT_TRUE(supported.execute(sas));
    EXPECT_EQ(pages[0], 0x01);
    // Page code n is bit n % 8 of byte n / 8: 0x2F is 47, so byte 5, bit 7.
    EXPECT_EQ(pages[0x2F / 8], 1u << (0x2F % 8));
    EXPECT_EQ(pages[31], 0x80);

    std::uint8_t mode[64] = {};
    SCSIModeSense sense(mode, sizeof mode, 0x08, 0);
    EXPECT_TRUE(sense.execute(sas));
    EXPECT_EQ(mode[8], 0x08);

    // Pages no drive keeps are refused with fixed-format sense.
    std::uint8_t wll[kWllPageLength] = {};
    ReadWLLPage wllPage(wll);
    EXPECT_FALSE(wllPage.execute(sas));
    EXPECT_EQ(wllPage.getSenseKey(), 5);
    EXPECT_EQ(wllPage.getAsc(), 0x24);

    // ATA PASS-THROUGH reaches only the SATA drive.
    std::uint8_t log[512];
    // A pattern the answer does not start with, so the zero in log[0] at the end shows that the
    // SATA read wrote the buffer.
    std::memset(log, 0xEE, sizeof log);
    SCSIATAReadLogExt onSas(0x30, 0, 1, log, sizeof log);
    EXPECT_FALSE(onSas.execute(sas));
    EXPECT_EQ(onSas.getAsc(), 0x20);
    ConcretePassThruDevice sata = drive(1);
    SCSIATAReadLogExt onSata(0x30, 0, 1, log, sizeof log);
    EXPECT_TRUE(onSata.execute(sata));
    EXPECT_EQ(log[0], 0);
}

TEST_F(EmulatedDrives, TheControllerAnswersTheRescanAndRefusesHostAccess)
{
    ConcreteSCSIDevice device(handle);
    EXPECT_TRUE(device.rescan());
    EXPECT_EQ(state().registrations, 1);

    ReportHostModes modes(g_modes, g_generation);
    EXPECT_FALSE(modes.execute(device));
    EXPECT_EQ(modes.getScsiStatus(), 2);
    EXPECT_EQ(modes.getSenseKey(), 5);
    EXPECT_EQ(modes.getAsc(), 0x20);
    SSP2DisableACL disable;
    EXPECT_FALSE(disable.execute(device));
    EXPECT_EQ(disable.getSenseKey(), 5);
}

TEST_F(EmulatedDrives, FirmwareDownloadsReachTheDrives)
{
    // The drives take only images of their own model (firmware_image.h).
    std::vector<std::uint8_t> image =
        Emulator::buildFirmwareImage(Emulator::FirmwareKind::PhysicalDrive, "ZX DISK S", "S002", 70000);
    ConcretePassThruDevice sas = drive(0);
    FlashPhysicalDriveFirmware flash(1, image.data(), static_cast<std::uint32_t>(image.size()), 32768);
    EXPECT_TRUE(flash.execute(sas));
    EXPECT_EQ(flash.getScsiStatus(), 0);

    std::vector<std::uint8_t> microcode =
        Emulator::buildFirmwareImage(Emulator::FirmwareKind::PhysicalDrive, "ZX DISK T", "T002", 4096);
    ConcretePassThruDevice sata = drive(1);
    SCSIATADownloadMicrocode download(microcode.data(), 4096, 1024);
    EXPECT_TRUE(download.execute(sata));
    EXPECT_EQ(download.getScsiStatus(), 0);
    SCSIATADownloadMicrocode onSas(microcode.data(), 4096, 1024);
    onSas.execute(sas);
    EXPECT_EQ(onSas.getScsiStatus(), 2);

    // Mode 5 carries no image, hence the null pointer and the zero sizes. The request is a plain
    // write buffer command, so a drive can take it too. The revisions are compared only
    // afterwards, so the test does not say at which step S002 takes effect.
    FlashSEPFirmware activate(5, nullptr, 0, 0);
    EXPECT_TRUE(activate.execute(sas));
    EXPECT_EQ(activate.getScsiStatus(), 0);
    EXPECT_EQ(machine["physicalDrives"][0]["firmware"], "S002");
    EXPECT_EQ(machine["physicalDrives"][1]["firmware"], "T002");

    // Anything else is refused once its first piece shows it is no image.
    std::vector<std::uint8_t> junk(70000, 0x5A);
    FlashPhysicalDriveFirmware refused(1, junk.data(), static_cast<std::uint32_t>(junk.size()), 32768);
    refused.execute(sas);
    EXPECT_EQ(refused.getSenseKey(), 5);
    EXPECT_EQ(refused.getAsc(), 0x2C);
    EXPECT_EQ(machine["physicalDrives"][0]["firmware"], "S002");
}

// ---- malformed answers ------------------------------------------------------

Bytes page83(std::uint8_t pageCode, std::uint8_t length, const Bytes& descriptors)
{
    // Sized once and filled in place: growing a four-byte vector by insert
    // trips the optimiser's bounds check in a release build.
    Bytes page(4 + descriptors.size(), 0);
    page[1] = pageCode;
    // The length is passed in and not taken from descriptors, so a test can make the page misstate
    // its size. Byte 2 stays 0, which limits the claim to 255.
    page[3] = length;
    std::copy(descriptors.begin(), descriptors.end(), page.begin() + 4);
    return page;
}

TEST_F(ScsiCatalogue, IdentificationPagesAreWalkedInsideTheBuffer)
{
    Bytes naa = {0x01, 0x03, 0x00, 0x10, 0x60, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Bytes vendor = {0x02, 0x00, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};
    Bytes both = naa;
    both.insert(both.end(), vendor.begin(), vendor.end());
    // A descriptor that claims more bytes than the 157 received.
    Bytes runaway = both;
    // This third descriptor starts at byte 4 + 28 = 32 of the page and claims 0xF0 = 240 bytes, so
    // it would end at 276. The resize then fills the page to exactly 157 bytes.
    runaway.insert(runaway.end(), {0x01, 0x03, 0x00, 0xF0});
    runaway.resize(157 - 4, 0x77);

    struct Case {
        const char* what;
        Bytes answer;
        std::size_t descriptors;
    };
    // With page length 27 the first descriptor of 20 bytes would still fit, yet none is listed:
    // the page is turned down as a whole. A length of 255 is accepted, and the walk keeps the two
    // descriptors that lie whole within the received bytes.
    const Case cases[] = {
        {"two descriptors", page83(0x83, 28, both), 2},
        {"page length 27", page83(0x83, 27, both), 0},
        {"another page", page83(0x80, 28, both), 0},
        {"length past the buffer", page83(0x83, 255, runaway), 2},
    };
    ConcreteSCSIDevice device(handle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Captures the row by reference, so it is good for this pass only; the next pass puts a
        // new one in its place.
        state().responder = [&c](const Sent&) {
            Reply reply;
            reply.data = c.answer;
            return reply;
        };
        VPDPage83 names;
        // A page that cannot be used still counts as a successful read; the caller sees it only as
        // an empty list.
        EXPECT_TRUE(names.execute(device));
        EXPECT_EQ(static_cast<std::size_t>(std::distance(names.begin(), names.end())), c.descriptors);
    }
}

TEST_F(ScsiCatalogue, VolumeIdentificationTakesOnlyTheExtendedNaaName)
{
    ConcreteSCSIDevice device(handle);
    Bytes answer;
    state().responder = [&answer](const Sent&) {
        Reply reply;
        reply.data = answer;
        return reply;
    };
    Bytes naa = {0x01, 0x03, 0x00, 0x10, 0x60, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Bytes vendor = {0x02, 0x00, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};
    Bytes both = naa;
    both.insert(both.end(), vendor.begin(), vendor.end());
    answer = page83(0x83, 28, both);

    VolumeIdentity identity = {};
    VolumeIdentification read(identity);
    EXPECT_TRUE(read.execute(device));
    EXPECT_EQ(identity.naa[0], 0x60);
    EXPECT_EQ(identity.naa[15], 15);
    const std::uint8_t number[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(std::memcmp(&identity.number, number, 4), 0);

    // A registered (type 5) name is not taken.
    Bytes registered = both;
    // Index 4 is the first name byte after the four-byte descriptor header. Its high four bits
    // turn from 6 into 5 while the vendor descriptor stays as it was, so the command fails for
    // want of the name alone.
    registered[4] = 0x50;
    answer = page83(0x83, 28, registered);
    VolumeIdentity empty = {};
    VolumeIdentification other(empty);
    EXPECT_FALSE(other.execute(device));
    EXPECT_EQ(empty.naa[0], 0);

    // A failed read is a failure, whatever the record held before.
    state().responder = [](const Sent&) {
        Reply reply;
        reply.scsiStatus = 2;
        reply.commandStatus = 1;
        reply.sense = ScsiBackEnd::sense(2, 4, 0);
        return reply;
    };
    // identity still holds the name from the first read, so a command that judged success by the
    // record's content would report true here.
    VolumeIdentification stale(identity);
    EXPECT_FALSE(stale.execute(device));
    EXPECT_EQ(stale.getSenseKey(), 2);
}

// Builds the eight-byte report header. The list length is big-endian and leaves the header out, so
// two entries of 24 bytes give 48 and the full answer takes 56 bytes.
Bytes lunHeader(std::uint32_t listLength, std::uint8_t format)
{
    return {static_cast<std::uint8_t>(listLength >> 24), static_cast<std::uint8_t>(listLength >> 16),
            static_cast<std::uint8_t>(listLength >> 8), static_cast<std::uint8_t>(listLength), format, 0, 0, 0};
}

TEST_F(ScsiCatalogue, PhysicalLunReportsAreBoundedByWhatWasAskedAndReturned)
{
    struct Case {
        const char* what;
        Bytes first;
        Bytes second;  // its header, then the entries
        bool result;
        std::size_t sends;
        std::uint32_t secondAllocation;
        std::size_t entries;
    };
    Bytes twoEntries = lunHeader(48, 2);
    twoEntries.resize(8 + 48, 0x01);
    Bytes shorter = lunHeader(24, 2);
    shorter.resize(8 + 48, 0x01);
    Bytes hugeList = lunHeader(0xFFFFFFFF, 2);
    hugeList.resize(200, 0x02);
    // The command first asks for the header alone, then for 8 + list length: 8 + 48 = 56. In 32
    // bits 0xFFFFFFFF + 8 wraps to 7 and 0xFFFFFFF8 + 8 to 0, so the length has to be capped
    // before that sum is used. The entry count then follows the second header, cut to the
    // allocation. Format 1 ends the command after its first request.
    const Case cases[] = {
        {"two entries", lunHeader(48, 2), twoEntries, true, 2, 56, 2},
        {"short entries form", lunHeader(48, 1), {}, false, 1, 0, 0},
        {"empty list", lunHeader(0, 2), lunHeader(0, 2), true, 2, 8, 0},
        {"second answer lists fewer", lunHeader(48, 2), shorter, true, 2, 56, 1},
        {"wrapping length", lunHeader(0xFFFFFFFF, 2), hugeList, true, 2, kPhysicalLunReportCap,
         (kPhysicalLunReportCap - 8) / 24},
        {"first length beyond the cap", lunHeader(0xFFFFFFF8, 2), lunHeader(0xFFFFFFF8, 2), true, 2,
         kPhysicalLunReportCap, (kPhysicalLunReportCap - 8) / 24},
    };
    ConcreteSCSIDevice device(handle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state().sent.clear();
        state().responder = [&c](const Sent& sent) {
            Reply reply;
            // The request is recorded before the responder runs, so the first one sees a size of
            // 1. The length alone would not do, because for an empty list the second request also
            // asks for 8 bytes.
            reply.data = sent.dataLength == 8 && state().sent.size() == 1 ? c.first : c.second;
            return reply;
        };
        ReportPhysicalLunsType2 report;
        EXPECT_EQ(report.execute(device), c.result);
        ASSERT_EQ(state().sent.size(), c.sends);
        if (c.sends == 2) {
            EXPECT_EQ(state().sent[1].dataLength, c.secondAllocation);
            const Bytes& cdb = state().sent[1].cdb;
            EXPECT_EQ(static_cast<std::uint32_t>(cdb[6] << 24 | cdb[7] << 16 | cdb[8] << 8 | cdb[9]),
                      c.secondAllocation);
        }
        EXPECT_EQ(static_cast<std::size_t>(std::distance(report.begin(), report.end())), c.entries);
    }
}

TEST_F(ScsiCatalogue, SupportedLogPagesAreMergedEvenFromAFailedRead)
{
    state().responder = [](const Sent&) {
        Reply reply;
        reply.data = {0, 0, 0, 3, 0x00, 0x2F, 0x36};
        reply.scsiStatus = 2;
        return reply;
    };
    std::uint8_t pages[32] = {};
    pages[1] = 0x02;
    ConcreteSCSIDevice device(handle);
    ReadSupportedLogPages read(pages);
    // False does not mean that the bitmap is untouched, so a caller that needs the old bits must
    // keep a copy.
    EXPECT_FALSE(read.execute(device));
    EXPECT_EQ(pages[0], 0x01);
    EXPECT_EQ(pages[1], 0x02);
    EXPECT_EQ(pages[5], 0x80);  // 47
    EXPECT_EQ(pages[6], 0x40);  // 54
}

}  // namespace

}  // namespace ScsiCatalogueTestFile
