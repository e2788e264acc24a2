// Expanding arrays and migrating logical drives on emulated controllers:
// the plan the placement model makes, the configuration changes the
// controller receives and carries out, the extents it holds meanwhile, and
// what the next capture shows.

#include <algorithm>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "core/operation/capability.h"
#include "operations/write/transform/virtual_array.h"
#include "platform/emulator/kestrel/controller_transform.h"
#include "write_machine_fixture.h"

using namespace WriteTest;

namespace {

const char* const kExpand = "OPERATION_WRITE_EXPAND_ARRAY";
const char* const kMigrate = "OPERATION_WRITE_MIGRATE_LOGICAL_DRIVE";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
const char* const kOriginal = "ATTR_VALUE_EXPAND_TYPE_ORIGINAL";

json Drive(int bay, std::uint64_t blocks = 585937500)
{
    return json{{"bay", bay}, {"serialNumber", "ZRNX0" + std::to_string(100 + bay)}, {"blocks", blocks}};
}

json WordPatch(std::size_t offset, std::uint16_t value)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < 2; ++i) {
        const unsigned byte = (value >> (8 * i)) & 0xFF;
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return json{{"offset", offset}, {"hex", hex}};
}

struct Facts {
    std::uint32_t cacheBlocks = 4096;  // the transformation cache
    bool mpg = false;
    std::uint16_t perArray = 0;        // drives per array, 0: the controller's drive count
    std::uint32_t safeStripeMiB = 0;
};

// The controller facts the transformations read, by answer patches.
void SetFacts(json& controller, const Facts& facts)
{
    std::uint32_t yetMore = (1u << 9) | (1u << 22) | (facts.mpg ? 1u << 4 : 0u);
    json identify = json::array({DWordPatch(184, yetMore)});
    if (facts.perArray != 0) {
        identify.push_back(WordPatch(158, facts.perArray));
    }
    if (facts.safeStripeMiB != 0) {
        identify.push_back(DWordPatch(192, facts.safeStripeMiB));
    }
    controller["answers"]["0x11"] = identify;
    controller["answers"]["0x59"] = json::array({DWordPatch(4, facts.cacheBlocks / 2)});
}

// `count` drives, the first `inArray` of them one array with the logical
// drives given.
void OneArray(json& controller, int count, int inArray, const json& logicalDrives, const Facts& facts = Facts())
{
    json drives = json::array();
    json members = json::array();
    for (int bay = 1; bay <= count; ++bay) {
        drives.push_back(Drive(bay));
        if (bay <= inArray) members.push_back(bay - 1);
    }
    controller["physicalDrives"] = drives;
    controller["arrays"] = json::array({{{"physicalDrives", members}, {"logicalDrives", logicalDrives}}});
    SetFacts(controller, facts);
}

json Ld(const char* raid, std::uint64_t blocksPerDrive, std::uint64_t offset = ~0ull)
{
    json ld{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}};
    if (offset != ~0ull) ld["dataOffset"] = offset;
    return ld;
}

class TransformTest : public WriteMachineTest {
protected:
    json ControllerState() const { return ReadMachine()["controllers"][0]; }

    std::vector<Emulator::LogicalDriveExtent> Extents() const { return Emulator::listLogicalDriveExtents(ControllerState()); }

    // Each logical drive's extents and configuration record, to compare
    // before and after a refusal.
    std::string Snapshot() const
    {
        std::string text;
        for (const auto& e : Extents()) {
            text += std::to_string(e.logicalDrive) + ":" + std::to_string(e.drive) + ":" + std::to_string(e.first) + "-" +
                    std::to_string(e.last) + (e.original ? "o" : "") + " ";
        }
        const json state = ControllerState();
        for (const json& array : state["arrays"]) {
            for (const json& ld : array["logicalDrives"]) text += ld.value("configuration", "") + " ";
        }
        return text;
    }

    void Hold(bool on)
    {
        json machine = ReadMachine();
        machine["controllers"][0]["transformation"] = json{{"hold", on}};
        std::ofstream(machine_.file()) << machine.dump();
    }

    std::vector<DevicePtr> LogicalDrives() { return All("ATTR_VALUE_TYPE_LOGICAL_DRIVE"); }

    typedef std::vector<unsigned char> Bytes;
    // The configuration record the controller keeps of a logical drive.
    Bytes Record(int number) const
    {
        const json state = ControllerState();
        for (const json& array : state["arrays"]) {
            for (const json& ld : array["logicalDrives"]) {
                if (ld.value("number", -1) == number) {
                    const std::string hex = ld.value("configuration", "");
                    Bytes bytes;
                    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
                    return bytes;
                }
            }
        }
        return Bytes();
    }
    static std::uint64_t Word(const Bytes& bytes, std::size_t at, std::size_t width = 2)
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) value |= std::uint64_t(bytes[at + i]) << (8 * i);
        return value;
    }
};

TEST_F(TransformTest, ExpandingARaid5ArraySpreadsItsLogicalDriveOverTheNewDrive)
{
    Machine([](json& c) { OneArray(c, 5, 3, json::array({Ld("5", 1000000)})); });
    Refresh();
    const DevicePtr array = Array();
    ASSERT_TRUE(array);
    ASSERT_EQ(Refusal(array, kExpand), "");
    const std::size_t before = LogSize();
    const Core::OperationReturn result =
        PerformOffered(array, kExpand, {{"ATTR_NAME_EXPAND_TYPE", kOriginal}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}});
    ASSERT_EQ(Status(result), kSuccess) << text(result.GetAttributeString("ATTR_NAME_SCSI_SENSE_KEY"));
    const std::vector<Bmic> writes = WritesSince(before);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, 0x54);
    const json arrays = ControllerState()["arrays"];
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0]["physicalDrives"], json::array({0, 1, 2, 3}));
    const std::string capture = CaptureOfMachine();
    EXPECT_NE(capture.find("Drive= 1:0, 1:1, 1:2, 1:3\n"), std::string::npos) << capture;
}

TEST_F(TransformTest, AHeldExpansionReportsItsOriginalAndRefusesASecondOne)
{
    Machine([](json& c) {
        OneArray(c, 6, 3, json::array({Ld("5", 1000000)}));
        c["transformation"] = json{{"hold", true}};
    });
    Refresh();
    const std::size_t before = LogSize();
    const Core::OperationReturn result =
        PerformOffered(Array(), kExpand, {{"ATTR_NAME_EXPAND_TYPE", kOriginal}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}});
    ASSERT_EQ(Status(result), kSuccess);
    // Only the sense and change of the one logical drive.
    std::vector<int> commands;
    for (const Bmic& b : BmicSince(before)) {
        if (b.command != 0x11) commands.push_back((b.write ? 0x100 : 0) | b.command);  // identify: the model's capability read
    }
    EXPECT_EQ(commands, (std::vector<int>{0x50, 0x154}));
    const Bytes record = Record(0);
    EXPECT_EQ(Word(record, 10), 4u);  // wAssignedDrives
    EXPECT_EQ(Word(record, 12), 3u);  // RAID 5
    EXPECT_EQ(Word(record, 14), 1u);
    EXPECT_EQ(record[98], 0x0F);
    EXPECT_EQ(std::count(record.begin() + 99, record.begin() + 114, 0), 15);
    EXPECT_EQ(Word(record, 46) | Word(record, 48), 0u) << "the legacy map";

    Refresh();
    EXPECT_EQ(Attr(Array(), "ATTR_NAME_IS_ARRAY_TRANSFORMING"), "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE");
    EXPECT_EQ(Refusal(Array(), kExpand), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING");
    SenseLogicalDriveCommand<SenseOriginalLogicalDriveConfigurationTrait> original(0);
    ASSERT_TRUE(original.execute(*dynamic_cast<BMICDevice*>(Array().get())));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(original.getBuffer().get());
    EXPECT_EQ(bytes[10], 3) << "0x55 answers the configuration the change started from";
    const auto extents = Extents();
    EXPECT_EQ(std::count_if(extents.begin(), extents.end(), [](const auto& e) { return e.original; }), 3);

    Hold(false);
    Refresh();
    EXPECT_NE(Attr(Array(), "ATTR_NAME_IS_ARRAY_TRANSFORMING"), "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE");
    const std::string capture = CaptureOfMachine();
    EXPECT_NE(capture.find("Drive= 1:0, 1:1, 1:2, 1:3\n"), std::string::npos) << capture;
}

TEST_F(TransformTest, ExpandRefusesADriveItDoesNotOfferAndTooManyDrives)
{
    Machine([](json& c) {
        OneArray(c, 5, 3, json::array({Ld("5", 1000000)}), Facts{4096, false, 4, 0});
    });
    Refresh();
    const std::string before = Snapshot();
    const std::size_t log = LogSize();
    // A drive of the array itself is no drive to add.
    Core::OperationReturn result =
        PerformOffered(Array(), kExpand, {{"ATTR_NAME_EXPAND_TYPE", kOriginal}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(2))}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_UNIQUE_ID");
    result = PerformOffered(Array(), kExpand,
                            {{"ATTR_NAME_EXPAND_TYPE", kOriginal}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(5))}});
    EXPECT_EQ(Status(result), kFailure);
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_EXCEEDED_MAXIMUM_PHYSICAL_DRIVES_PER_ARRAY");
    EXPECT_TRUE(WritesSince(log).empty());
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(TransformTest, ExpandIsUnavailableAtThePerArrayLimitAndWithoutLogicalDrives)
{
    Machine([](json& c) { OneArray(c, 5, 3, json::array({Ld("5", 1000000)}), Facts{4096, false, 3, 0}); });
    Refresh();
    EXPECT_EQ(Refusal(Array(), kExpand), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_REACHED_MAXIMUM_PHYSICAL_DRIVES");
    Machine([](json& c) { OneArray(c, 3, 3, json::array({Ld("5", 1000000)})); });
    Refresh();
    EXPECT_EQ(Refusal(Array(), kExpand), "ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE");
}

TEST_F(TransformTest, ExpandCapabilityOfARaid50ArrayInTwoGroups)
{
    for (const bool mpg : {false, true}) {
        for (const int candidates : {3, 1}) {
            Machine([&](json& c) { OneArray(c, 6 + candidates, 6, json::array({Ld("5", 1000000)}), Facts{4096, mpg, 0, 0}); });
            Refresh();
            const DevicePtr ld = LogicalDrives().at(0);
            Core::AttributePublisher::PublishAttribute(*ld, Core::AttributePair("ATTR_NAME_RAID", Core::AttributeValue("ATTR_VALUE_RAID_50")));
            Core::AttributePublisher::PublishAttribute(*ld, Core::AttributePair("ATTR_NAME_PARITY_GROUP_COUNT", Core::AttributeValue("2")));
            Common::shared_ptr<Core::DeviceOperation> operation = Array()->GetOperation(kExpand);
            ASSERT_TRUE(operation);
            Common::shared_ptr<Core::Capability> root = operation->GetCapability(Array());
            if (candidates == 1) {
                EXPECT_EQ(text(root->GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
                          "ATTR_VALUE_UNAVAILABLE_REASON_NOT_ENOUGH_DRIVES_FOR_PARITY_GROUPS");
                continue;
            }
            ASSERT_NE(root->ChildrenBegin(), root->ChildrenEnd());
            std::vector<std::string> offered;
            Common::shared_ptr<Core::Capability> types = *root->ChildrenBegin();
            for (auto t = types->ChildrenBegin(); t != types->ChildrenEnd(); ++t) {
                Common::shared_ptr<Core::Capability> ids = *(*t)->ChildrenBegin();
                offered.push_back(text((*t)->GetAttributeString("ATTR_NAME_EXPAND_TYPE")) + " " +
                                  text(ids->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM")) + "/" +
                                  text(ids->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM")) + "/" +
                                  text(ids->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_INCREMENT")));
            }
            std::vector<std::string> expected{"ATTR_VALUE_EXPAND_TYPE_ORIGINAL 2/2/2"};
            if (mpg) expected.push_back("ATTR_VALUE_EXPAND_TYPE_ADD_PARITY_GROUPS 3/3/3");
            EXPECT_EQ(offered, expected) << mpg;
        }
    }
}

} // namespace
