// The physical-drive read on drives that discovery found on an emulated
// machine, through the real array-controller back end, driver interface and
// command layer: what the machine file says of each drive is what the drive
// reads.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/api/dexmo_api.h"
#include "driver/api/root.h"
#include "operations/discover/discover_physical_drive.h"
#include "operations/read/drive/read_physical_drive_info.h"
#include "operations/read/drive/read_ssd_info.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "operations_test_support.h"
#include "schema/drive/physical_drive.h"
#include "tests/support/emulated_machine_fixture.h"

namespace DriveReadMachineTestFile {

using namespace OperationsTest;
using nlohmann::json;

namespace {

// Runs discovery and the drive read against a machine described in JSON and compares the
// attributes with that description. WriteMachine must come before Discover, which yields the
// controllers; ReadDrives then finds and reads the drives, and its map is keyed by the device
// number as a string. The tests cover port and bus addressing, solid-state wear from two sources,
// and a second read of the same drives, for which Bag takes a copy of all attributes.
class DriveReadMachineTest : public TestSupport::EmulatedMachineFixture {};

// The drives below the machine's one controller, discovered and read, by device number.
std::map<std::string, Common::shared_ptr<Core::Device>> ReadDrives(const Common::shared_ptr<Core::Device>& controller)
{
    // The result is not checked here; a failed discovery shows up as a wrong map size, which the
    // callers assert.
    Perform<Operations::DiscoverPhysicalDrive>(controller);
    std::map<std::string, Common::shared_ptr<Core::Device>> byNumber;
    for (const Common::shared_ptr<Core::Device>& child : Children(controller)) {
        if (dynamic_cast<Schema::PhysicalDrive*>(child.get()) == nullptr) {
            continue;
        }
        // EXPECT and not ASSERT, which needs a function returning void; a drive whose read failed
        // still goes into the map.
        EXPECT_EQ(Status(Perform<Operations::ReadPhysicalDriveInfo>(child)), "ATTR_VALUE_STATUS_SUCCESS");
        byNumber[Attr(child, "ATTR_NAME_DEVICE_NUMBER")] = child;
    }
    return byNumber;
}

TEST_F(DriveReadMachineTest, PortBasedControllerDrivesReadAsTheMachineDescribesThem)
{
    WriteMachine([](json& m) {
        json& c = m["controllers"][0];
        c["sas"] = true;
        c["arrays"] = json::array();
        // No drive numbers are given, so the drives are numbered by their place in this list: the
        // first is "0" below. Each later entry departs from an ordinary disk in its own way: solid
        // state with a predicted failure, failed with a reason, and no blocks.
        c["physicalDrives"] = json::array({
            {{"serialNumber", "ZRNPD0000A1"}, {"blocks", 585937500}, {"port", "2I"}, {"box", 3}, {"bay", 5}, {"rpm", 7198}},
            {{"serialNumber", "ZRNPD0000A2"}, {"blocks", 585937500}, {"bay", 6}, {"type", "sata"}, {"ssd", true},
             {"predictiveFailure", true}},
            {{"serialNumber", "ZRNPD0000A3"}, {"blocks", 585937500}, {"bay", 7}, {"failed", true}, {"failureReason", 55}},
            {{"serialNumber", "ZRNPD0000A4"}, {"blocks", 0}, {"bay", 8}},
        });
    });
    const std::vector<Common::shared_ptr<Core::Device>> controllers = Discover();
    ASSERT_EQ(controllers.size(), 1u);
    std::map<std::string, Common::shared_ptr<Core::Device>> drives = ReadDrives(controllers[0]);
    // A missing number would make operator[] below insert an empty pointer, so the size is settled
    // first.
    ASSERT_EQ(drives.size(), 4u);

    const Common::shared_ptr<Core::Device>& disk = drives["0"];
    EXPECT_EQ(Attr(disk, "ATTR_NAME_PORT"), "2I");
    EXPECT_EQ(Attr(disk, "ATTR_NAME_BOX"), "3");
    EXPECT_EQ(Attr(disk, "ATTR_NAME_BAY"), "5");
    EXPECT_FALSE(disk->HasAttribute("ATTR_NAME_SCSI_BUS"));
    // 7198 rounded to the nearest hundred.
    EXPECT_EQ(Attr(disk, "ATTR_NAME_ROTATIONAL_SPEED"), "7200");
    EXPECT_EQ(Attr(disk, "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SAS");
    EXPECT_EQ(Attr(disk, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(Attr(disk, "ATTR_NAME_SERIAL_NUMBER").substr(0, 11), "ZRNPD0000A1");
    EXPECT_EQ(Attr(disk, "ATTR_NAME_TOTAL_BLOCKS"), "585937500");
    // No statistics are given for this drive, and the counter then reads zero.
    EXPECT_EQ(Attr(disk, "ATTR_NAME_MNP_SERVICE_HOURS"), "0");

    const Common::shared_ptr<Core::Device>& ssd = drives["1"];
    EXPECT_EQ(Attr(ssd, "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SATA_SSD");
    EXPECT_FALSE(ssd->HasAttribute("ATTR_NAME_ROTATIONAL_SPEED"));
    EXPECT_EQ(Attr(ssd, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE");
    EXPECT_EQ(Attr(ssd, "ATTR_NAME_NCQ_CAPABLE"), "ATTR_VALUE_NCQ_CAPABLE_FALSE");

    // Reason 55 gives a failed drive this more specific status; with no reason it would read plain
    // failed.
    EXPECT_EQ(Attr(drives["2"], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA");
    EXPECT_EQ(Attr(drives["3"], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SIZE_NOT_VALID");
}

TEST_F(DriveReadMachineTest, BusBasedControllerDrivesReadTheirBusAndTarget)
{
    WriteMachine();
    const std::vector<Common::shared_ptr<Core::Device>> controllers = Discover();
    ASSERT_EQ(controllers.size(), 1u);
    std::map<std::string, Common::shared_ptr<Core::Device>> drives = ReadDrives(controllers[0]);
    // The machine file is written unchanged, so eight is the number of drives it brings by itself.
    ASSERT_EQ(drives.size(), 8u);
    // Drive 2 is index 0x82 on this generation: bus 0, target 2.
    EXPECT_EQ(Attr(drives["2"], "ATTR_NAME_SCSI_BUS"), "0");
    EXPECT_EQ(Attr(drives["2"], "ATTR_NAME_SCSI_ID"), "2");
    // Bus addressing replaces port and bay, just as the port-based drive above has no bus.
    EXPECT_FALSE(drives["2"]->HasAttribute("ATTR_NAME_PORT"));
    EXPECT_FALSE(drives["2"]->HasAttribute("ATTR_NAME_BAY"));
    EXPECT_EQ(Attr(drives["2"], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
}

TEST_F(DriveReadMachineTest, SolidStateWearFromTheGaugeAndFromTheDrivesOwnLogs)
{
    WriteMachine([](json& m) {
        json& c = m["controllers"][0];
        c["sas"] = true;
        c["arrays"] = json::array();
        c["physicalDrives"] = json::array({
            {{"serialNumber", "ZRNSSD00001"}, {"blocks", 585937500}, {"bay", 1}, {"ssd", true}, {"powerOnHours", 20000},
             {"enduranceUsed", 9600}, {"powerCycles", 300}},
            {{"serialNumber", "ZRNSSD00002"}, {"blocks", 585937500}, {"bay", 2}, {"ssd", true}, {"type", "sata"},
             {"powerOnHours", 3000}, {"enduranceUsed", 4000}, {"wearLogFull", true}},
        });
    });
    const std::vector<Common::shared_ptr<Core::Device>> controllers = Discover();
    ASSERT_EQ(controllers.size(), 1u);
    // Added by hand before ReadDrives, because the drives are read inside that call and the gauge
    // is looked at then.
    controllers[0]->AddPrivateAttribute(Core::PrivateAttributePair(
        "ATTR_NAME_GASGAUGE_SUPPORTED", Common::Any(Common::string("ATTR_VALUE_GASGAUGE_SUPPORTED_TRUE"))));
    std::map<std::string, Common::shared_ptr<Core::Device>> drives = ReadDrives(controllers[0]);
    ASSERT_EQ(drives.size(), 2u);

    const Common::shared_ptr<Core::Device>& sas = drives["0"];
    EXPECT_EQ(Attr(sas, "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SAS_SSD");
    EXPECT_EQ(Attr(sas, "ATTR_NAME_EXINFO_SSD_UTILIZATION"), "96.000000");
    // 20000 hours are about 833.3 days for 96 percent, so the remaining 4 percent last 833.3 * 4 /
    // 96 = 34.7 days, cut to 34. That is below 56, and 4 percent left falls under the 5 percent
    // warning.
    EXPECT_EQ(Attr(sas, "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT"), "34");
    EXPECT_EQ(Attr(sas, "ATTR_NAME_EXINFO_HAS_56DAY_WARNING"), "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE");
    EXPECT_EQ(Attr(sas, "ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING"), "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT");
    // The wear warnings leave the drive's status alone.
    EXPECT_EQ(Attr(sas, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");

    // The drives' own logs say the same.
    for (const auto& entry : drives) {
        // Without this the value from the gauge would still be there, and the check after
        // ReadSSDInfo would prove nothing about the logs.
        entry.second->RemoveAttribute("ATTR_NAME_EXINFO_SSD_UTILIZATION");
        EXPECT_EQ(Status(Perform<Operations::ReadSSDInfo>(entry.second)), "ATTR_VALUE_STATUS_SUCCESS");
    }
    // Page numbers in hexadecimal, each followed by a blank, the last one too.
    EXPECT_EQ(text(sas->GetPrivateAttribute("ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST").toString()), "00 2f 36 ");
    EXPECT_EQ(Attr(sas, "ATTR_NAME_EXINFO_SSD_UTILIZATION"), "96.000000");
    EXPECT_EQ(Attr(sas, "ATTR_NAME_EXINFO_POWER_CYCLES"), "300");
    EXPECT_EQ(Attr(sas, "ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT"), "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE");

    const Common::shared_ptr<Core::Device>& sata = drives["1"];
    EXPECT_EQ(Attr(sata, "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SATA_SSD");
    EXPECT_EQ(text(sata->GetPrivateAttribute("ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST").toString()), "00 b6 ");
    EXPECT_EQ(Attr(sata, "ATTR_NAME_EXINFO_SUPPORTED"), "ATTR_VALUE_EXINFO_SUPPORTED_TRUE");
    EXPECT_EQ(Attr(sata, "ATTR_NAME_EXINFO_SSD_UTILIZATION"), "40.000000");
    // 3000 hours are 125 days for 40 percent; the other 60 percent give 125 * 60 / 40 = 187.5, cut
    // to 187.
    EXPECT_EQ(Attr(sata, "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT"), "187");
    EXPECT_EQ(Attr(sata, "ATTR_NAME_EXINFO_LOG_FULL"), "ATTR_VALUE_EXINFO_LOG_FULL_TRUE");
}

// Every attribute of the device, in the bag's order.
std::vector<std::pair<std::string, std::string>> Bag(const Common::shared_ptr<Core::Device>& device)
{
    // A list and not a map, so that a changed order or a repeated name also makes two bags differ.
    std::vector<std::pair<std::string, std::string>> bag;
    for (Core::AttributeSource::iterator it = device->AttributesBegin(); it != device->AttributesEnd(); ++it) {
        bag.emplace_back(text(it->first), text(it->second.AsString()));
    }
    return bag;
}

// A drive found again and read again (its bag emptied and refilled, its
// counters published from the first answer kept for it) holds exactly what
// its first read gave it.
TEST_F(DriveReadMachineTest, ADriveReadAgainAfterDiscoveryHoldsWhatItsFirstReadGave)
{
    WriteMachine([](json& m) {
        json& c = m["controllers"][0];
        c["sas"] = true;
        c["arrays"] = json::array();
        c["physicalDrives"] = json::array({
            {{"serialNumber", "ZRNPD0000B1"}, {"blocks", 585937500}, {"port", "1I"}, {"box", 1}, {"bay", 2},
             {"statistics", {{"dwReferenceTime", 600}, {"qwSectorsRead", 0xFFFFFFFFFFFFFFFFull}, {"qwSectorsWritten", 99},
                             {"wHardwareErrors", 3}}}},
            {{"serialNumber", "ZRNPD0000B2"}, {"blocks", 585937500}, {"bay", 3}, {"type", "sata"}, {"ssd", true}},
        });
    });
    const std::vector<Common::shared_ptr<Core::Device>> controllers = Discover();
    ASSERT_EQ(controllers.size(), 1u);
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> first;
    for (const auto& entry : ReadDrives(controllers[0])) {
        // Copied to strings at once: the second round works on the same device objects and would
        // change what a kept pointer shows.
        first[entry.first] = Bag(entry.second);
    }
    ASSERT_EQ(first.size(), 2u);
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> again;
    for (const auto& entry : ReadDrives(controllers[0])) {
        again[entry.first] = Bag(entry.second);
    }
    EXPECT_EQ(again, first);
    const std::map<std::string, std::string> counters(first["0"].begin(), first["0"].end());
    // 600 minutes of reference time make 10 hours.
    EXPECT_EQ(counters.at("ATTR_NAME_MNP_SERVICE_HOURS"), "10");
    EXPECT_EQ(counters.at("ATTR_NAME_MNP_SECTORS_WRITTEN"), "99");
    EXPECT_EQ(counters.at("ATTR_NAME_MNP_HARDWARE_ERRORS"), "3");
    // A 64-bit counter with all bits set counts as not kept and is not published, whereas zero
    // would be.
    EXPECT_EQ(counters.count("ATTR_NAME_MNP_SECTORS_READ"), 0u);
}

} // namespace

}  // namespace DriveReadMachineTestFile
