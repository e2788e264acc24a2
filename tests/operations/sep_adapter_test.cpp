// Enclosure processors behind a plain SAS adapter, through the real adapter
// back end, driver interface, command layer and operations: the enclosures
// its topology gives (one per processor of an expander, the expander's level
// its box number) and the firmware flash of those processors through SSP,
// read back from the machine. Each test runs in its own process, so the
// pairs enabled here stay out of every other test.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "operations/write/firmware/sep_flash.h"
#include "emulation/machine/firmware_image.h"
#include "platform/windows/varsk/varsk_driver.h"
#include "schema/catalogue/hardware_ids.h"
#include "tests/support/periphery_fixture.h"
#include "tests/support/sep_flash_support.h"

namespace SepAdapterTestFile {

using namespace OperationsTest;
using nlohmann::json;
using TestSupport::Flash;
using TestSupport::OfType;

namespace {

const char* const kEnclosure = "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE";
const char* const kSep = "ATTR_VALUE_TYPE_SEP";
const char* const kDense = Schema::HardwareIds::FlashDenseD1;  // 0xEF, binary chunks
constexpr std::uint32_t kAdapterPort = 7;

// The adapter's board id: the family's last member, read back swapped in halves.
std::uint32_t FamilyBoardId()
{
    const std::uint32_t subsystem = Schema::HardwareIds::PciIdentification(Schema::HardwareIds::MakerVendorId, 0x5101) + 5;
    return (subsystem << 16) | (subsystem >> 16);
}

json Sep(const char* address, const char* product = "ZX SEP ADAPTER  ", const char* revision = "0.02")
{
    return {{"type", "sep"}, {"sasAddress", address}, {"product", product}, {"revision", revision},
            {"serialNumber", std::string("SN") + address}, {"resetMilliseconds", 5000}};
}

json Drive(const char* address)
{
    return {{"type", "drive"}, {"sasAddress", address}, {"product", "ZX DRIVE"}};
}

// Adapter phy 0: expander E with processor P, four drives and a cascaded
// expander F with its own processor Q; phy 1: a processor on the adapter
// itself; phy 2: a drive on the adapter itself.
json Topology(const char* product = "ZX SEP ADAPTER  ", const char* revision = "0.02")
{
    json devices = {
        {"E", {{"type", "edge"}, {"sasAddress", "5000000000000E00"}, {"phys", {"P", "D1", "D2", "D3", "D4", "F"}}}},
        {"F", {{"type", "edge"}, {"sasAddress", "5000000000000F00"}, {"phys", {"E", "Q"}}}},
        {"P", Sep("5000000000000E0D", product, revision)},
        {"Q", Sep("5000000000000F0D", product, revision)},
        {"R", Sep("50000000000000AD", product, revision)},
        {"D1", Drive("5000000000000ED1")},
        {"D2", Drive("5000000000000ED2")},
        {"D3", Drive("5000000000000ED3")},
        {"D4", Drive("5000000000000ED4")},
        {"D5", Drive("50000000000000D5")},
    };
    return {{"port", kAdapterPort}, {"controllerFlags", 9}, {"boardId", FamilyBoardId()},
            {"phys", {"E", "R", "D5"}}, {"devices", devices}};
}

class SepAdapterTest : public TestSupport::PeripheryFixture {
protected:
    Driver::BackEndConstructors BackEnds() const override
    {
        return Driver::BackEndConstructors{&Driver::buildWindowsCissDriver, nullptr, nullptr,
                                           &Driver::buildWindowsVarskDriver};
    }

    void SetUp() override
    {
        PeripheryFixture::SetUp();
        TestSupport::RegisterSepFlashOperations();
        Enable({{"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_HOST_BUS_ADAPTERS"},
                {"ATTR_VALUE_TYPE_HBA", "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
                {kEnclosure, "OPERATION_DISCOVER_SEPS"}});
    }

    void Machine(const json& adapter)
    {
        if (root) {
            root->Reset();
        }
        WriteMachine([&](json& m) {
            m["facts"]["virtualTime"] = true;
            m["commandLog"] = json::array();
            m["sasAdapters"] = json::array({adapter});
        });
        Refresh();
    }

    Common::shared_ptr<Core::Device> Adapter()
    {
        for (const auto& adapter : OfType(root, "ATTR_VALUE_TYPE_HBA")) {
            if (!OfType(adapter, kEnclosure).empty()) {
                return adapter;
            }
        }
        return Common::shared_ptr<Core::Device>();
    }

    // The enclosures by the processor's address.
    std::map<std::string, Common::shared_ptr<Core::Device>> Enclosures()
    {
        std::map<std::string, Common::shared_ptr<Core::Device>> keyed;
        for (const auto& enclosure : OfType(root, kEnclosure)) {
            const auto processors = OfType(enclosure, kSep);
            if (processors.size() == 1) {
                keyed[Attr(processors[0], "ATTR_NAME_WWID")] = enclosure;
            }
        }
        return keyed;
    }

    // The CDBs of the SSP pass-through requests (CSMI code 24) the adapter received.
    std::vector<std::vector<std::uint8_t>> SspCommands() const
    {
        std::vector<std::vector<std::uint8_t>> cdbs;
        const json log = ReadMachine()["commandLog"];
        for (const json& entry : log) {
            const std::string input = entry.value("input", std::string());
            if (input.size() < 2 * 68 || input.compare(2 * 16, 8, "18000000") != 0) {
                continue;
            }
            std::vector<std::uint8_t> cdb;
            for (std::size_t i = 52; i < 68; ++i) {
                cdb.push_back(static_cast<std::uint8_t>(std::stoul(input.substr(2 * i, 2), nullptr, 16)));
            }
            cdbs.push_back(cdb);
        }
        return cdbs;
    }

    json& Device(json& machine, const char* id) { return machine["sasAdapters"][0]["devices"][id]; }
};

// ---- Discovery -----------------------------------------------------------------------------------

TEST_F(SepAdapterTest, EveryExpanderProcessorIsAnEnclosureBoxedByItsLevel)
{
    Machine(Topology());
    auto enclosures = Enclosures();
    ASSERT_EQ(enclosures.size(), 2u);  // the processor on the adapter itself is in no group
    const auto& first = enclosures["5000000000000E0D"];
    ASSERT_TRUE(first);
    EXPECT_EQ(Attr(first, "ATTR_NAME_BOX"), "1");
    EXPECT_EQ(Attr(first, "ATTR_NAME_PRODUCT_ID"), "ZX SEP ADAPTER  ");
    EXPECT_EQ(Attr(first, "ATTR_NAME_FIRMWARE_REVISION"), "0.02");
    const auto processor = OfType(first, kSep).at(0);
    EXPECT_EQ(Attr(processor, "ATTR_NAME_BOX"), "1");
    EXPECT_EQ(Attr(processor, "ATTR_NAME_PORT"), "0");
    const auto& cascaded = enclosures["5000000000000F0D"];
    ASSERT_TRUE(cascaded);
    EXPECT_EQ(Attr(cascaded, "ATTR_NAME_BOX"), "2");
    EXPECT_EQ(enclosures.count("50000000000000AD"), 0u);
    EXPECT_EQ(OfType(root, kSep).size(), 2u);
    // The walk's INQUIRY to every device and the serial-number page of each
    // enclosure's processor: publishing the processor sends nothing more.
    std::size_t serialPages = 0;
    for (const auto& cdb : SspCommands()) {
        EXPECT_EQ(cdb[0], 0x12);
        serialPages += cdb[1] == 0x01 && cdb[2] == 0x80 ? 1 : 0;
    }
    EXPECT_EQ(serialPages, 2u);
}

// ---- Flash ---------------------------------------------------------------------------------------

TEST_F(SepAdapterTest, ProcessorsTakeFirmwareThroughSspWithNoControllerCommandOrRediscovery)
{
    Machine(Topology(kDense, "0.02"));
    ASSERT_TRUE(Adapter());
    WriteMachine([](json& m) {
        m["facts"]["virtualTime"] = true;
        m["commandLog"] = json::array();
        m["sasAdapters"] = json::array({Topology(kDense, "0.02")});
    });
    const std::vector<std::uint8_t> image =
        Emulator::buildFirmwareImage(Emulator::FirmwareKind::EnclosureProcessor, kDense, "0.05", 9000, true);
    const Core::OperationReturn result =
        Flash<Operations::WriteFlashSEPFirmware>(Adapter(), image, {{"ATTR_NAME_PRODUCT_ID", kDense}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    std::map<int, int> modes;
    for (const auto& cdb : SspCommands()) {
        if (cdb[0] == 0x3B) {
            ++modes[cdb[1] & 0x1F];
        }
    }
    EXPECT_EQ(modes[0x0E], 6);  // three chunks each
    EXPECT_EQ(modes[0x0F], 2);
    // Nothing but SSP requests to the adapter: no pause, resume, rescan or rediscovery.
    const json log = ReadMachine()["commandLog"];
    for (const json& entry : log) {
        EXPECT_EQ(entry.value("device", std::string()), R"(\\.\Scsi7:)");
        EXPECT_EQ(entry.value("input", std::string()).substr(2 * 16, 8), "18000000");
    }
    json machine = ReadMachine();
    EXPECT_EQ(Device(machine, "P")["revision"], "0.05");
    EXPECT_EQ(Device(machine, "Q")["revision"], "0.05");
    Win32Clock::sleep(10000);
    Refresh();
    for (const auto& processor : OfType(root, kSep)) {
        EXPECT_EQ(Attr(processor, "ATTR_NAME_FIRMWARE_REVISION"), "0.05");
    }
    EXPECT_EQ(OfType(root, kSep).size(), 2u);
}

} // namespace

}  // namespace SepAdapterTestFile
