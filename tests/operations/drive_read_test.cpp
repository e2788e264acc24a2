// The physical-drive read against the emulated controller: the tree is made
// of the real device classes, and the controller at its top hands every BMIC
// request to an emulated controller built from a controller state of the
// test's own, recording what it sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/bmic/controller_commands.h"
#include "core/device/mod_root.h"
#include "operations/read/drive/drive_read_passes.h"
#include "operations/read/drive/read_physical_drive_info.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/physical_drive.h"
#include "tests/operations/operations_test_support.h"
#include "tests/support/emulated_bmic.h"

namespace DriveReadTestFile {

using namespace OperationsTest;
using nlohmann::json;

namespace {

// Checks the physical-drive read against an emulated controller, case by case. Build turns a JSON
// controller state into the emulator and puts an EmulatedController device above it; AddDrive
// hangs a drive below that device, and Read runs the operation, whose requests pass through
// sendBmic to the emulator and into the log. Controller flags have to be set between Build and the
// read, since Build starts a new tree and the read looks at them. The last test leaves the
// emulator aside and compares attributes held back with ones published at once.
typedef Common::shared_ptr<Core::Device> DevicePtr;

struct Sent {
    std::uint8_t command;
    std::uint16_t unit;
    std::uint32_t block;
};

// Stands at the top of the tree in place of a real controller: it keeps the schema class's
// behaviour and replaces only the sending. The emulator is held by reference and must outlive this
// object.
class EmulatedController : public Schema::ArrayController {
public:
    EmulatedController(Emulator::KestrelController& emulated, std::uint16_t maxPhysical)
        : Schema::ArrayController(nullptr, 0, 32, maxPhysical, "K"), m_emulated(emulated)
    {
    }
    bool sendBmic(BmicCommandRequest& request) override
    {
        // Logged before sending, so requests that the emulator turns down are recorded too.
        log.push_back(Sent{request.command, request.unit, request.block});
        const Emulator::ScsiResult result = TestSupport::sendToEmulated(m_emulated, request);
        // A request counts as answered only when both the SCSI status and the command status are
        // zero.
        return result.scsiStatus == 0 && result.commandStatus == 0;
    }
    std::vector<Sent> log;

private:
    Emulator::KestrelController& m_emulated;
};

class DriveReadTest : public ::testing::Test {
protected:
    // A controller with the given drives; "sas" picks ports over SCSI busses.
    void Build(json drives, bool sas = true, int maxPhysical = 128)
    {
        // The port choice and the drive limit go into the state, and the limit also into the
        // device below; both sides have to agree on it.
        state = json{{"serialNumber", "CTRL0001"}, {"sas", sas}, {"maxPhysicalDrives", maxPhysical},
                     {"physicalDrives", drives}};
        emulated.reset(new Emulator::KestrelController(state));
        root = NewRoot();
        auto* controllerObject = new EmulatedController(*emulated, static_cast<std::uint16_t>(maxPhysical));
        root->AddDevice(DevicePtr(controllerObject));
        controller = Children(root).at(0);
        SenseControllerCommand<IdentifyControllerTrait> identify(0);
        // A failed assertion here ends only Build; the test that called it goes on.
        ASSERT_TRUE(identify.execute(*controllerObject));
        // Whether the device uses ports or busses comes from the identify answer, so this has to
        // happen before any drive is read.
        controllerObject->SetIdentityFlags(*identify.getBuffer());
        ASSERT_EQ(controllerObject->UsesPorts(), sas);
    }

    void ControllerFlag(const char* name, const char* value)
    {
        // Acts on the controller of the latest Build, so it has to be called again after each new
        // one.
        controller->AddPrivateAttribute(Core::PrivateAttributePair(name, Common::Any(Common::string(value))));
    }

    DevicePtr AddDrive(std::uint16_t number)
    {
        controller->AddDevice(DevicePtr(new Schema::PhysicalDrive(nullptr, number, 2)));
        // The drive is looked up in the tree by its number, and that object is the one handed out.
        // An empty pointer means that the drive was not added.
        for (const DevicePtr& child : Children(controller)) {
            auto* drive = dynamic_cast<Schema::PhysicalDrive*>(child.get());
            if (drive != nullptr && drive->GetDeviceNumber() == number) {
                return child;
            }
        }
        return DevicePtr();
    }

    // Adds drive 0 and reads it; the read always succeeds.
    DevicePtr ReadFirst()
    {
        DevicePtr drive = AddDrive(0);
        Read(drive);
        return drive;
    }

    void Read(const DevicePtr& drive) { EXPECT_EQ(Status(Perform<Operations::ReadPhysicalDriveInfo>(drive)), "ATTR_VALUE_STATUS_SUCCESS"); }

    // The log of the current controller; Build replaces the device and so starts an empty one.
    std::vector<Sent>& Log() { return dynamic_cast<EmulatedController*>(controller.get())->log; }

    json state;
    // Declared before root and controller, so it is destroyed after them; the controller device
    // refers to it.
    std::unique_ptr<Emulator::KestrelController> emulated;
    DevicePtr root;
    DevicePtr controller;
};

json Drive(json extra = json::object())
{
    json drive{{"serialNumber", "SN0001"}, {"blocks", 2000000}};
    // Keys in extra replace the defaults, as {"blocks", 0} does. A nested object such as
    // "identify" goes in as a whole and names raw fields of the identify answer.
    drive.update(extra);
    return drive;
}

TEST_F(DriveReadTest, SpeedInterfaceAndSizes)
{
    struct Case {
        json drive;
        const char* interface;
        const char* speed;  // "" for none
    };
    // Speeds are rounded to the nearest hundred, halves upward: 10025 becomes 10000 and 10050
    // becomes 10100. Solid-state drives have no speed.
    const std::vector<Case> cases = {
        {Drive({{"rpm", 7198}}), "ATTR_VALUE_INTERFACE_SAS", "7200"},
        {Drive({{"rpm", 10050}}), "ATTR_VALUE_INTERFACE_SAS", "10100"},
        {Drive({{"rpm", 10025}, {"type", "sata"}}), "ATTR_VALUE_INTERFACE_SATA", "10000"},
        {Drive({{"ssd", true}}), "ATTR_VALUE_INTERFACE_SAS_SSD", ""},
        {Drive({{"ssd", true}, {"type", "sata"}}), "ATTR_VALUE_INTERFACE_SATA_SSD", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive.dump());
        // A new tree for each case, so no attribute is carried over from the one before.
        Build(json::array({c.drive}));
        DevicePtr drive = ReadFirst();
        EXPECT_EQ(Attr(drive, "ATTR_NAME_INTERFACE"), c.interface);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_ROTATIONAL_SPEED"), c.speed);
    }

    // The "identify" entries set raw fields over what the state would give: dwTotalBlocks holds
    // all ones here although "blocks" is 2000000, which lets the two counts be told apart.
    Build(json::array({Drive({{"model", "ZX MODEL WITH FORTY SIGNIFICANT CHARACTE"},
                              {"identify", {{"bLogicalBlocksPerPhysicalBlock", 3}, {"dwTotalBlocks", 0xFFFFFFFFu}}}})}));
    DevicePtr drive = ReadFirst();
    EXPECT_EQ(Attr(drive, "ATTR_NAME_BLOCK_SIZE"), "512");
    // The field is an exponent: 512 << 3 = 4096.
    EXPECT_EQ(Attr(drive, "ATTR_NAME_NATIVE_BLOCK_SIZE"), "4096");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_TOTAL_BLOCKS"), "4294967295");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_DRIVE_MODEL").size(), 40u);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_SERIAL_NUMBER").substr(0, 6), "SN0001");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_WWID").size(), 16u);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");

    // With large-drive support the 64-bit count stands in.
    ControllerFlag("ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                   "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");
    // The drive is read again without a new Build, so the flag alone changes the count.
    Read(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_TOTAL_BLOCKS"), "2000000");
}

TEST_F(DriveReadTest, StatusRules)
{
    struct Case {
        json drive;
        const char* status;
    };
    // A reason of 55 turns failed into its own status, and a failure comes before a predicted one.
    // The bMoreDeviceFlags rows fit two pairs, in which bit 1 counts only with bit 0 and bit 3
    // only with bit 2: 0x07 holds the first pair and 0x0D the second, 0x05 has neither report bit,
    // and 0x0A has both of them without their partners.
    const std::vector<Case> cases = {
        {Drive({{"failed", true}}), "ATTR_VALUE_STATUS_FAILED"},
        {Drive({{"failed", true}, {"failureReason", 55}, {"predictiveFailure", true}}), "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA"},
        // The wear-out trip of a gauged drive outranks the other causes.
        {Drive({{"identify", {{"wExtraDeviceFlags", 0x610}, {"bKVTSupport", 2}}}}), "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE"},
        {Drive({{"identify", {{"bKVTSupport", 3}}}}), "ATTR_VALUE_STATUS_NOT_SUPPORTED"},
        {Drive({{"identify", {{"bMoreDeviceFlags", 0x05}}}}), "ATTR_VALUE_STATUS_OK"},
        {Drive({{"identify", {{"bMoreDeviceFlags", 0x07}}}}), "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE"},
        {Drive({{"identify", {{"bMoreDeviceFlags", 0x0D}}}}), "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE"},
        {Drive({{"identify", {{"bMoreDeviceFlags", 0x0A}}}}), "ATTR_VALUE_STATUS_OK"},
        {Drive({{"blocks", 0}}), "ATTR_VALUE_STATUS_SIZE_NOT_VALID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive.dump());
        Build(json::array({c.drive}));
        DevicePtr drive = ReadFirst();
        EXPECT_EQ(Attr(drive, "ATTR_NAME_STATUS"), c.status);
    }
    // Still the controller of the last case, which gives no bKVTSupport, so the attribute stays
    // unset.
    EXPECT_EQ(Attr(ReadFirst(), "ATTR_NAME_KVT_SUPPORT"), "");

    Build(json::array({Drive({{"identify", {{"bKVTSupport", 3}}}})}));
    DevicePtr drive = ReadFirst();
    EXPECT_EQ(Attr(drive, "ATTR_NAME_KVT_SUPPORT"), "ATTR_VALUE_KVT_SUPPORT_SMALLER_CAPACITY_DRIVE_NOT_SUPPORTED");

    // A drive the controller does not answer for: failed, nothing of its
    // identity published, the read still a success.
    Build(json::array({Drive()}));
    // The state holds drive 0 only, so the emulator has nothing for number 9.
    DevicePtr absent = AddDrive(9);
    Read(absent);
    EXPECT_EQ(Attr(absent, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILED");
    EXPECT_FALSE(absent->HasAttribute("ATTR_NAME_TOTAL_BLOCKS"));
    EXPECT_EQ(Attr(absent, "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_PARALLEL");

    Build(json::array({Drive()}));
    drive = AddDrive(0);
    // Set before the read, which turns the mark into the status of a drive that would otherwise be
    // OK.
    drive->AddPrivateAttribute(Core::PrivateAttributePair("ATTR_NAME_TRANSIENT_DATA_DRIVE",
                                                          Common::Any(Common::string("ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE"))));
    Read(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_TRANSIENT_DATA_DRIVE");
}

TEST_F(DriveReadTest, EraseStateOnLargeControllersAndItsAbsenceOnSmallOnes)
{
    struct Case {
        int word;
        const char* status;
        const char* erase;
        const char* pattern;
        const char* percent;
    };
    // The low four bits give the state: 1 queued, 2 erasing, 3 completed, 4 failed, and 6 also
    // erasing but with no pattern or percentage. The high byte is the percentage, so 0x3222 gives
    // 0x32 = 50. A finished erase publishes none, although 0x6403 carries 0x64 = 100.
    const std::vector<Case> cases = {
        {0x3222, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", "ATTR_VALUE_ERASE_STATUS_ERASING", "ATTR_VALUE_ERASE_PATTERN_2", "50"},
        {0x0061, "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE", "ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE", "ATTR_VALUE_ERASE_PATTERN_4", "0"},
        {0x6403, "ATTR_VALUE_STATUS_ERASE_COMPLETED", "ATTR_VALUE_ERASE_STATUS_COMPLETED", "", ""},
        {0x0004, "ATTR_VALUE_STATUS_ERASE_FAILED", "ATTR_VALUE_ERASE_STATUS_FAILED", "", ""},
        {0x0006, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", "ATTR_VALUE_ERASE_STATUS_ERASING", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The limit of 256 is what brings the per-drive erase words into play, and number 200 lies
        // beyond the first 128.
        Build(json::array({Drive({{"number", 200}, {"eraseState", c.word}})}), true, 256);
        DevicePtr drive = AddDrive(200);
        Read(drive);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_STATUS"), c.status);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_ERASE_STATUS"), c.erase);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_ERASE_PATTERN"), c.pattern);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_ERASE_PERCENT_COMPLETE"), c.percent);
    }

    // Up to 128 drives the controller reports no per-drive words: the drive
    // reads as being erased, without erase attributes, and what an earlier
    // read left is gone.
    Build(json::array({Drive({{"eraseState", 0x3222}})}));
    DevicePtr drive = AddDrive(0);
    drive->AddAttribute(Core::AttributePair("ATTR_NAME_ERASE_PATTERN", Core::AttributeValue("ATTR_VALUE_ERASE_PATTERN_1")));
    Read(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS");
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_ERASE_STATUS"));
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_ERASE_PATTERN"));
}

TEST_F(DriveReadTest, SolidStateWearGauge)
{
    struct Case {
        int endurance;
        int hours;
        const char* utilization;
        const char* days;
        const char* warning56;
        const char* warning;
        const char* logFull;
    };
    // Endurance is in hundredths of a percent. For 1000 used after 1000 hours, 41.67 days went on
    // 10 percent, and the other 90 percent give 375 days; cutting to whole days before multiplying
    // would give 369. Beyond 100 percent the days stop at 0 instead of going negative. Bit 15 is
    // the log-full mark and not part of the count, so 0x8000 reads as nothing used.
    const std::vector<Case> cases = {
        {9600, 20000, "96.000000", "34", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE",
         "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT", "ATTR_VALUE_EXINFO_LOG_FULL_FALSE"},
        {1000, 1000, "10.000000", "375", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE",
         "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE", "ATTR_VALUE_EXINFO_LOG_FULL_FALSE"},
        {12000, 500, "120.000000", "0", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE",
         "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT", "ATTR_VALUE_EXINFO_LOG_FULL_FALSE"},
        // Nothing used yet, or no hours: no division, no days.
        {0x8000, 100, "0.000000", "", "", "", "ATTR_VALUE_EXINFO_LOG_FULL_TRUE"},
        {500, 0, "5.000000", "", "", "", "ATTR_VALUE_EXINFO_LOG_FULL_FALSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endurance);
        Build(json::array({Drive({{"ssd", true},
                                  {"identify",
                                   {{"wExtraDeviceFlags", 0x420}, {"wPowerOnHours", c.hours}, {"wPercentEnduranceUsed", c.endurance}}}})}));
        ControllerFlag("ATTR_NAME_GASGAUGE_SUPPORTED", "ATTR_VALUE_GASGAUGE_SUPPORTED_TRUE");
        DevicePtr drive = ReadFirst();
        EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_SUPPORTED"), "ATTR_VALUE_EXINFO_SUPPORTED_TRUE");
        EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_SSD_UTILIZATION"), c.utilization);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT"), c.days);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_HAS_56DAY_WARNING"), c.warning56);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING"), c.warning);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_LOG_FULL"), c.logFull);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT"), "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE");
    }

    // A hard disk on the same controller is not gauged.
    Build(json::array({Drive({{"identify", {{"wExtraDeviceFlags", 0x400}}}})}));
    ControllerFlag("ATTR_NAME_GASGAUGE_SUPPORTED", "ATTR_VALUE_GASGAUGE_SUPPORTED_TRUE");
    EXPECT_FALSE(ReadFirst()->HasAttribute("ATTR_NAME_EXINFO_SUPPORTED"));
}

TEST_F(DriveReadTest, AddressesFollowTheMachine)
{
    // Three drives for three forms of address: a complete one, one with unknown port and box, and
    // a port of one character, which is published without filler.
    Build(json::array({Drive({{"number", 3}, {"port", "2E"}, {"box", 4}, {"bay", 7}}),
                       Drive({{"number", 4}, {"port", "??"}, {"box", 255}, {"bay", 3}}),
                       Drive({{"number", 5}, {"port", "1"}})}));
    DevicePtr drive = AddDrive(3);
    Read(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_PORT"), "2E");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_BOX"), "4");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_BAY"), "7");
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_SCSI_BUS"));
    EXPECT_EQ(Attr(drive, "ATTR_NAME_PHY_COUNT"), "0");
    DevicePtr unknown = AddDrive(4);
    Read(unknown);
    EXPECT_EQ(Attr(unknown, "ATTR_NAME_PORT"), "ATTR_VALUE_PORT_UNKNOWN");
    EXPECT_EQ(Attr(unknown, "ATTR_NAME_BOX"), "ATTR_VALUE_BOX_UNKNOWN");
    EXPECT_EQ(Attr(unknown, "ATTR_NAME_BAY"), "3");
    DevicePtr shortPort = AddDrive(5);
    Read(shortPort);
    EXPECT_EQ(Attr(shortPort, "ATTR_NAME_PORT"), "1");

    // The parallel generation: bus and target as the controller numbers
    // them (drive 19 is index 0x93: bus 1, target 3), no port, box or bay.
    Build(json::array({Drive({{"number", 19}})}), false);
    DevicePtr scsi = AddDrive(19);
    Read(scsi);
    EXPECT_EQ(Attr(scsi, "ATTR_NAME_SCSI_BUS"), "1");
    EXPECT_EQ(Attr(scsi, "ATTR_NAME_SCSI_ID"), "3");
    EXPECT_FALSE(scsi->HasAttribute("ATTR_NAME_PORT"));
    EXPECT_FALSE(scsi->HasAttribute("ATTR_NAME_BAY"));
    EXPECT_EQ(Attr(scsi, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
}

TEST_F(DriveReadTest, RedundantPaths)
{
    // Port "1I" and "2I" as the two bytes of each path's port field.
    const json twoPaths{{"bRedundantPathPresentMap", 0x03}, {"bRedundantPathFailureMap", 0x02}, {"bActivePathNumber", 0},
                        {"sMultiPathPort1", 0x4931},        {"sMultiPathPort2", 0x4932},        {"bMultiPathBox2", 2}};
    // Bit n of the maps is path n + 1 in the field names: 0x03 gives two paths, and 0x02 marks the
    // second as failed. The port 0x4931 lies in memory low byte first, 0x31 then 0x49, and so
    // reads "1I". The second drive has one path.
    Build(json::array({Drive({{"identify", twoPaths}}), Drive({{"number", 1}, {"identify", {{"bRedundantPathPresentMap", 0x01}}}})}));
    ControllerFlag("ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE");
    DevicePtr drive = ReadFirst();
    // One failed path is enough for this status, even while the active path works.
    EXPECT_EQ(Attr(drive, "ATTR_NAME_MULTI_DOMAIN_STATUS"), "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE");
    ASSERT_TRUE(drive->HasAttribute("ATTR_NAME_MULTI_DOMAIN_PATHS"));
    // Kept in a variable of its own because list points into it.
    const Common::Any paths = drive->GetAttribute("ATTR_NAME_MULTI_DOMAIN_PATHS").value;
    const auto* list = paths.get<Common::list<Core::AttributeValue>>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    std::vector<std::vector<std::string>> seen;
    for (const Core::AttributeValue& entry : *list) {
        const auto* path = entry.value.get<Common::map<Common::string, Core::AttributeValue>>();
        ASSERT_NE(path, nullptr);
        std::vector<std::string> fields;
        for (const char* name : {"ATTR_NAME_PORT", "ATTR_NAME_BOX", "ATTR_NAME_BAY", "ATTR_NAME_MULTI_DOMAIN_STATUS",
                                 "ATTR_NAME_IS_PATH_ACTIVE"}) {
            const auto found = path->find(name);
            // The "?" tells a missing field from one with an empty value.
            fields.push_back(found == path->end() ? "?" : text(found->second.AsString()));
        }
        seen.push_back(fields);
    }
    // The bay is not set in the state, so the paths are compared with what the drive itself
    // reports. The first path's box is not set either and reads 0.
    const std::string bay = Attr(drive, "ATTR_NAME_BAY");
    EXPECT_EQ(seen[0], (std::vector<std::string>{"1I", "0", bay, "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK", "ATTR_VALUE_IS_PATH_ACTIVE_TRUE"}));
    EXPECT_EQ(seen[1], (std::vector<std::string>{"2I", "2", bay, "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE",
                                                 "ATTR_VALUE_IS_PATH_ACTIVE_FALSE"}));

    // One path: listed but not published; the drive's own path status OK.
    DevicePtr single = AddDrive(1);
    Read(single);
    EXPECT_FALSE(single->HasAttribute("ATTR_NAME_MULTI_DOMAIN_PATHS"));
    EXPECT_EQ(Attr(single, "ATTR_NAME_MULTI_DOMAIN_STATUS"), "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
}

TEST_F(DriveReadTest, StatisticsAndTheirAddressing)
{
    // 119 minutes are cut to 1 hour. A value with all bits set is handled by field: the 32-bit
    // dwPredictiveFailureErrors is published as 4294967295, but qwSectorsRead is left out. With
    // wSpinRetries all ones, no spin-up count appears, although wSpinUpFailures is 9.
    const json counters{{"dwReferenceTime", 119}, {"dwPredictiveFailureErrors", 0xFFFFFFFFu},
                        {"qwSectorsRead", 0xFFFFFFFFFFFFFFFFull}, {"qwSectorsWritten", 1234}, {"wSpinRetries", 0xFFFF},
                        {"wSpinUpFailures", 9}};
    Build(json::array({Drive({{"number", 5}, {"statistics", counters}})}), false);
    DevicePtr drive = AddDrive(5);
    drive->AddAttribute(Core::AttributePair("ATTR_NAME_MNP_SECTORS_READ", Core::AttributeValue("77")));
    Read(drive);
    EXPECT_EQ(Attr(drive, "ATTR_NAME_MNP_SERVICE_HOURS"), "1");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_MNP_PREDICTIVE_FAILURES"), "4294967295");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_MNP_SECTORS_READ"), "77");  // not kept by the drive: the earlier value stays
    EXPECT_EQ(Attr(drive, "ATTR_NAME_MNP_SECTORS_WRITTEN"), "1234");
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_MNP_SPIN_UP_ERRORS"));
    // Not in the state, so the counter reads zero and is published as such.
    EXPECT_EQ(Attr(drive, "ATTR_NAME_MNP_BAD_TARGET_ERRORS"), "0");
    const auto sent = std::find_if(Log().begin(), Log().end(), [](const Sent& s) { return s.command == 0xA0; });
    ASSERT_NE(sent, Log().end());
    // Drive 5 is index 0x85 on the parallel generation, and that index is the top byte of the
    // block; 0x000200 below it is the same for both drives tested. The unit's high byte is the
    // drive number's high byte, 0 here.
    EXPECT_EQ(sent->block, 0x85000200u);
    EXPECT_EQ(sent->unit >> 8, 0);

    // Drive 300 on a large SAS controller: low byte 0x2C on top, high byte 1.
    Build(json::array({Drive({{"number", 300}})}), true, 512);
    Read(AddDrive(300));
    // Build made a new controller with an empty log, so the first 0xA0 found belongs to drive 300,
    // which is 0x12C.
    const auto large = std::find_if(Log().begin(), Log().end(), [](const Sent& s) { return s.command == 0xA0; });
    ASSERT_NE(large, Log().end());
    EXPECT_EQ(large->block, 0x2C000200u);
    EXPECT_EQ(large->unit >> 8, 1);
}

TEST_F(DriveReadTest, FirmwareCheckTemperaturesAndFlags)
{
    struct Case {
        json drive;
        const char* minimum;
        const char* update;
    };
    // The first two rows give no minimum, which then follows from the model: ZXG2 is older than
    // ZXG6, and at ZXG6 no minimum is published. In the others 0x3042 is stored low byte first,
    // 0x42 then 0x30, and reads "B0"; this minimum is published even when it is met. Trailing
    // blanks in the firmware do not count.
    const std::vector<Case> cases = {
        {Drive({{"model", "ATA     VK2000WRTZN"}, {"firmware", "ZXG2"}}), "ZXG6", "ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_TRUE"},
        {Drive({{"model", "ATA     VK2000WRTZN"}, {"firmware", "ZXG6"}}), "", "ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_FALSE"},
        // "B0" as the controller's minimum, firmware "A1" and "B0 ".
        {Drive({{"firmware", "A1"}, {"identify", {{"sMinimumGoodFirmwareRevision", 0x3042}}}}), "B0",
         "ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_TRUE"},
        {Drive({{"firmware", "B0  "}, {"identify", {{"sMinimumGoodFirmwareRevision", 0x3042}}}}), "B0",
         "ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_FALSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive.dump());
        Build(json::array({c.drive}));
        DevicePtr drive = ReadFirst();
        EXPECT_EQ(Attr(drive, "ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION"), c.minimum);
        EXPECT_EQ(Attr(drive, "ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE"), c.update);
    }

    // A temperature of 0xFF means no reading. The two bMiscDriveFlags values share no bits, so the
    // two drives show different write buffer modes.
    Build(json::array({Drive({{"identify", {{"bCurrentTemperature", 41}, {"bTemperatureThreshold", 60}, {"bMiscDriveFlags", 0x0C}}}}),
                       Drive({{"number", 1}, {"identify", {{"bCurrentTemperature", 0xFF}, {"bMiscDriveFlags", 0xB0}}}})}));
    ControllerFlag("ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT",
                   "ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE");
    DevicePtr drive = ReadFirst();
    EXPECT_EQ(Attr(drive, "ATTR_NAME_CURRENT_TEMPERATURE"), "41");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_TEMPERATURE_THRESHOLD"), "60");
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_MAXIMUM_TEMPERATURE"));
    EXPECT_TRUE(drive->HasAttribute("ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D"));
    EXPECT_TRUE(drive->HasAttribute("ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_E"));
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_7"));
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_MASKED_FROM_HBA_HAS_RIS"));
    EXPECT_EQ(Attr(drive, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS"), "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_CARRIER_APPLICATION_VERSION"), "0");

    // What the drive stops reporting goes: the temperature and the modes.
    DevicePtr other = AddDrive(1);
    // Stale values, put there so that their absence after the read shows removal and not just that
    // nothing was published.
    other->AddAttribute(Core::AttributePair("ATTR_NAME_CURRENT_TEMPERATURE", Core::AttributeValue("30")));
    other->AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D",
                                            Core::AttributeValue("ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D_TRUE")));
    Read(other);
    EXPECT_FALSE(other->HasAttribute("ATTR_NAME_CURRENT_TEMPERATURE"));
    EXPECT_FALSE(other->HasAttribute("ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D"));
    EXPECT_TRUE(other->HasAttribute("ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_7"));
    EXPECT_TRUE(other->HasAttribute("ATTR_NAME_MASKED_FROM_HBA_HAS_RIS"));
}

TEST_F(DriveReadTest, CarrierAndEncryption)
{
    // Both drives carry 0x24 in bEncryptionFlags but only the first has 0x02 in bMiscDriveFlags,
    // which makes it the encrypted one in the checks below.
    Build(json::array({Drive({{"identify", {{"bDriveAuthentication", 0x80}, {"bFennoltAuthentication", 2},
                                            {"bFennoltApplicationVersion", 7}, {"bMiscDriveFlags", 0x02},
                                            {"bEncryptionFlags", 0x24}}}}),
                       Drive({{"number", 1}, {"identify", {{"bEncryptionFlags", 0x24}}}})}));
    ControllerFlag("ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT",
                   "ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE");
    controller->AddAttribute(Core::AttributePair("ATTR_NAME_ENCRYPTION_ENABLED", Core::AttributeValue("ATTR_VALUE_ENCRYPTION_ENABLED_TRUE")));
    DevicePtr drive = ReadFirst();
    EXPECT_EQ(Attr(drive, "ATTR_NAME_DRIVE_AUTHENTICATION_STATUS"), "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_OK");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS"), "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NO_COMMUNICATION");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_CARRIER_APPLICATION_VERSION"), "7");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE"), "ATTR_VALUE_ENCRYPTION_ENCRYPTED_DRIVE_TRUE");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY"), "ATTR_VALUE_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY_TRUE");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK"), "ATTR_VALUE_ENCRYPTION_UNABLE_TO_DECRYPT_KEK_TRUE");
    // The two bits of 0x24 account for the two conditions above; this other key condition stays
    // unset.
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND"));
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME"));

    // Key conditions count only on an encrypted drive.
    DevicePtr plain = AddDrive(1);
    Read(plain);
    EXPECT_EQ(Attr(plain, "ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE"), "ATTR_VALUE_ENCRYPTION_ENCRYPTED_DRIVE_FALSE");
    EXPECT_FALSE(plain->HasAttribute("ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY"));
}

// The attributes held for a drive land on it as publishing each at once
// would: names out of order, a name given twice, one removed while held,
// one removed from the drive and given again, one the drive holds given
// another value, and an empty value, which is not published.
TEST(PendingAttributes, HandingOverLeavesWhatPublishingAtOnceWould)
{
    // One change applied to both drives; value is null for a removal and is not used then.
    struct Step {
        bool remove;
        const char* name;
        const char* value;
    };
    // What should remain is bay 6, serial number SN2 and the four names given once with a value;
    // box and model are gone and the port is never published. ATTR_NAME_AAA_FIRST comes last in
    // the steps but first by name, which puts the order of the handed-over entries to the test.
    const std::vector<Step> steps = {
        {false, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
        {false, "ATTR_NAME_BAY", "5"},
        {false, "ATTR_NAME_BOX", "1"},
        {false, "ATTR_NAME_BAY", "6"},
        {true, "ATTR_NAME_BOX", nullptr},
        {true, "ATTR_NAME_SERIAL_NUMBER", nullptr},
        {false, "ATTR_NAME_SERIAL_NUMBER", "SN2"},
        {true, "ATTR_NAME_DRIVE_MODEL", nullptr},
        {false, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SAS"},
        {false, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_DATA"},
        {false, "ATTR_NAME_PORT", ""},
        {false, "ATTR_NAME_AAA_FIRST", "1"},
    };
    // Both drives start with the same two attributes: one that the steps remove and give again,
    // and one that they only remove.
    const auto fresh = [] {
        DevicePtr drive(new Schema::PhysicalDrive(nullptr, 3, 2));
        drive->AddAttribute(Core::AttributePair("ATTR_NAME_SERIAL_NUMBER", Core::AttributeValue("SN1")));
        drive->AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_MODEL", Core::AttributeValue("M1")));
        return drive;
    };
    // Entries come out in the bag's own order, so the comparison at the end covers order as well
    // as content.
    const auto bag = [](const DevicePtr& drive) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (Core::AttributeSource::iterator it = drive->AttributesBegin(); it != drive->AttributesEnd(); ++it) {
            entries.emplace_back(text(it->first), text(it->second.AsString()));
        }
        return entries;
    };
    DevicePtr direct = fresh();
    DevicePtr held = fresh();
    {
        Operations::PendingAttributes pending(*held);
        for (const Step& step : steps) {
            if (step.remove) {
                direct->RemoveAttribute(step.name);
                pending.RemoveAttribute(step.name);
            } else {
                // Both go through PublishValue, so the rule on empty values is the same and only
                // the moment of publishing differs.
                Operations::PublishValue(*direct, step.name, step.value);
                Operations::PublishValue(pending, step.name, step.value);
            }
        }
        EXPECT_FALSE(held->HasAttribute("ATTR_NAME_STATUS"));  // held until handed over
        pending.Flush();
    }
    EXPECT_EQ(bag(held), bag(direct));
    EXPECT_EQ(Attr(held, "ATTR_NAME_BAY"), "6");
    EXPECT_FALSE(held->HasAttribute("ATTR_NAME_BOX"));
}

} // namespace

}  // namespace DriveReadTestFile
