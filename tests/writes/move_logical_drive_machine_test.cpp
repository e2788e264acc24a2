// Moving a logical drive to another array or onto a new one on an emulated
// controller: the targets offered, the configuration changes sent to the
// target and the source, what the controller keeps of them, and that a
// refusal sends nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/operation/capability.h"
#include "core/operation/registration.h"
#include "operations/write/maintain/move_logical_drive.h"
#include "schema/array/array.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace MoveLogicalDriveMachineTestFile {
namespace {

const char* const kMove = "OPERATION_WRITE_MOVE_LOGICAL_DRIVE";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kExisting = "ATTR_VALUE_MOVE_TYPE_EXISTING_ARRAY";
const char* const kNew = "ATTR_VALUE_MOVE_TYPE_NEW_ARRAY";

json Drive(int bay, const char* type = "sas")
{
    return json{{"bay", bay}, {"serialNumber", "ZRNM0" + std::to_string(100 + bay)}, {"blocks", 585937500}, {"type", type}};
}

json Ld(std::uint64_t blocksPerDrive, const char* raid = "1")
{
    return json{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}};
}

// A transformation cache, and the move of logical drives when asked.
void Facts(json& c, bool moveLun = true)
{
    c["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | (1u << 22))});
    c["features"]["moveLogicalDrive"] = moveLun;
    c["answers"]["0x59"] = json::array({DWordPatch(4, 2048)});
}

class MoveLogicalDriveTest : public WriteMachineTest {
protected:
    void SetUp() override
    {
        WriteMachineTest::SetUp();
        // A library operation the utility's own set-up leaves off.
        EnableOperation("ATTR_VALUE_TYPE_LOGICAL_DRIVE", kMove);
    }

    // Bays 1 and 2 an array of `source` logical drives, bays 3 and 4 one of
    // one logical drive; bays 5 and 6 unassigned.
    void TwoArrays(int source, const std::function<void(json&)>& change = nullptr)
    {
        Machine([&](json& c) {
            c["physicalDrives"] = json::array({Drive(1), Drive(2), Drive(3), Drive(4), Drive(5), Drive(6)});
            json logical = json::array();
            for (int i = 0; i < source; ++i) logical.push_back(Ld(100000));
            logical[0]["blocks"] = json{{"4", std::string(1024, 'D')}};
            c["arrays"] = json::array({json{{"physicalDrives", {0, 1}}, {"logicalDrives", logical}},
                                       json{{"physicalDrives", {2, 3}}, {"logicalDrives", json::array({Ld(50000)})}}});
            Facts(c);
            if (change) change(c);
        });
        Refresh();
    }

    // The logical drive of that number.
    DevicePtr Logical(int number)
    {
        for (const DevicePtr& ld : All("ATTR_VALUE_TYPE_LOGICAL_DRIVE")) {
            if (Attr(ld, "ATTR_NAME_DRIVE_NUMBER") == std::to_string(number)) return ld;
        }
        ADD_FAILURE() << "no logical drive " << number;
        return DevicePtr();
    }

    std::string Writes(std::size_t from) const
    {
        std::string text;
        for (const Bmic& request : WritesSince(from)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%02X(%d) ", request.command, request.unit);
            text += buffer;
        }
        return text;
    }

    // The array of the controller state holding that logical drive, and its drives.
    json ArrayOf(int number) const
    {
        const json machine = ReadMachine();
        for (const json& array : machine["controllers"][0]["arrays"]) {
            for (const json& ld : array["logicalDrives"]) {
                if (ld.value("number", -1) == number) return array;
            }
        }
        return json();
    }

    // The new-array choices the capability offers: each interface ("*" its
    // default) with its drive count and minimum.
    std::string NewArrayChoices(const DevicePtr& drive)
    {
        Operations::WriteMoveLogicalDrive operation;
        Common::shared_ptr<Core::Capability> root = operation.GetCapability(drive);
        std::string line;
        for (Core::CapabilityList::iterator t = root->ChildrenBegin(); t != root->ChildrenEnd(); ++t) {
            for (Core::CapabilityList::iterator type = (*t)->ChildrenBegin(); type != (*t)->ChildrenEnd(); ++type) {
                const std::string kind = text((*type)->GetAttributeString("ATTR_NAME_MOVE_TYPE"));
                line += kind + ((*type)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "* " : " ");
                if (kind != kNew) continue;
                Common::shared_ptr<Core::Capability> interfaces = *(*type)->ChildrenBegin();
                for (Core::CapabilityList::iterator i = interfaces->ChildrenBegin(); i != interfaces->ChildrenEnd(); ++i) {
                    Common::shared_ptr<Core::Capability> drives = *(*i)->ChildrenBegin();
                    std::size_t count = 0;
                    for (Core::CapabilityList::iterator d = drives->ChildrenBegin(); d != drives->ChildrenEnd(); ++d) ++count;
                    line += text((*i)->GetAttributeString("ATTR_NAME_INTERFACE")) +
                            ((*i)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : "") + " " + std::to_string(count) + "/" +
                            text(drives->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM")) + " ";
                }
            }
        }
        return line;
    }
};

TEST_F(MoveLogicalDriveTest, NoMoveOfLogicalDrivesOnTheControllerIsNotSupported)
{
    TwoArrays(1, [](json& c) { Facts(c, false); });
    EXPECT_EQ(Refusal(Logical(0), kMove), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
}

TEST_F(MoveLogicalDriveTest, ANewArrayTakesDrivesOfOneInterfaceAsManyAsTheSourceHas)
{
    // A source of 4 data drives; SAS candidates first, each interface only
    // with 4 candidates at least.
    struct Case {
        int sas;
        int sata;
        const char* offered;
    };
    for (const Case& c : {Case{3, 4, "ATTR_VALUE_MOVE_TYPE_NEW_ARRAY* ATTR_VALUE_INTERFACE_SATA* 4/4 "},
                          Case{4, 4, "ATTR_VALUE_MOVE_TYPE_NEW_ARRAY* ATTR_VALUE_INTERFACE_SAS* 4/4 ATTR_VALUE_INTERFACE_SATA 4/4 "}}) {
        Machine([&](json& m) {
            json drives = json::array({Drive(1), Drive(2), Drive(3), Drive(4)});
            int bay = 5;
            for (int i = 0; i < c.sas; ++i) drives.push_back(Drive(bay++));
            for (int i = 0; i < c.sata; ++i) drives.push_back(Drive(bay++, "sata"));
            m["physicalDrives"] = drives;
            m["arrays"] = json::array({json{{"physicalDrives", {0, 1, 2, 3}}, {"logicalDrives", json::array({Ld(100000, "10")})}}});
            Facts(m);
        });
        Refresh();
        EXPECT_EQ(NewArrayChoices(Logical(0)), c.offered) << c.sas;
    }

    // Moved onto 4 SATA drives: a new array of them; SAS ones with them, or
    // a drive of the array itself, are refused and send nothing.
    std::size_t before = LogSize();
    const std::vector<std::vector<int>> refused = {{5, 9, 10, 11}, {9, 10, 11, 1}, {9, 10, 11}, {9, 9, 10, 11}};
    for (const std::vector<int>& bays : refused) {
        OperationsTest::Arguments arguments = {{"ATTR_NAME_MOVE_TYPE", kNew}};
        for (int bay : bays) arguments.push_back({"ATTR_NAME_UNIQUE_ID", Id(Bay(bay))});
        EXPECT_NE(Status(PerformOffered(Logical(0), kMove, arguments)), kSuccess) << bays.size();
    }
    EXPECT_EQ(Writes(before), "");
    EXPECT_EQ(ReadMachine()["controllers"][0]["arrays"].size(), 1u);

    OperationsTest::Arguments arguments = {{"ATTR_NAME_MOVE_TYPE", kNew}};
    for (int bay : {9, 10, 11, 12}) arguments.push_back({"ATTR_NAME_UNIQUE_ID", Id(Bay(bay))});
    ASSERT_EQ(Status(PerformOffered(Logical(0), kMove, arguments)), kSuccess);
    EXPECT_EQ(ArrayOf(0)["physicalDrives"], json::array({8, 9, 10, 11}));
    const std::string capture = CaptureOfMachine();
    EXPECT_NE(capture.find("Drive= 1:8, 1:9, 1:10, 1:11\n"), std::string::npos) << capture;
}

TEST_F(MoveLogicalDriveTest, TheSourceClosesTheGapOnlyWhenLaterDrivesFollow)
{
    // The last deleteable logical drive: only the target is written.
    TwoArrays(3);
    std::size_t before = LogSize();
    const Core::OperationReturn last =
        PerformOffered(Logical(2), kMove, {{"ATTR_NAME_MOVE_TYPE", kExisting}, {"ATTR_NAME_UNIQUE_ID", Id(Array(1))}});
    ASSERT_EQ(Status(last), kSuccess) << text(last.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
    EXPECT_EQ(Writes(before), "54(2) ");
    EXPECT_EQ(ArrayOf(2)["physicalDrives"], json::array({2, 3}));

    // One from the middle: the target, then the source's later drive moves down.
    TwoArrays(3);
    before = LogSize();
    ASSERT_EQ(Status(PerformOffered(Logical(1), kMove, {{"ATTR_NAME_MOVE_TYPE", kExisting}, {"ATTR_NAME_UNIQUE_ID", Id(Array(1))}})),
              kSuccess);
    EXPECT_EQ(Writes(before), "54(1) 54(2) ");
    EXPECT_EQ(ArrayOf(1)["physicalDrives"], json::array({2, 3}));
    const json rest = ArrayOf(2);
    ASSERT_TRUE(rest.is_object());
    EXPECT_EQ(rest["physicalDrives"], json::array({0, 1}));
    EXPECT_EQ(rest["logicalDrives"][1].value("dataOffset", 0u), ArrayOf(0)["logicalDrives"][0].value("blocksPerDrive", 0u));

    // The only one: the source array is marked changed, and is gone on the controller.
    TwoArrays(1);
    const DevicePtr source = Array(0);
    before = LogSize();
    ASSERT_EQ(Status(PerformOffered(Logical(0), kMove, {{"ATTR_NAME_MOVE_TYPE", kExisting}, {"ATTR_NAME_UNIQUE_ID", Id(Array(1))}})),
              kSuccess);
    EXPECT_EQ(Writes(before), "54(0) ");
    EXPECT_TRUE(dynamic_cast<Schema::Array*>(source.get())->IsConfigurationChanged());
    EXPECT_EQ(ReadMachine()["controllers"][0]["arrays"].size(), 1u);
    EXPECT_TRUE(ArrayOf(0).value("logicalDrives", json::array())[0].contains("blocks"));
}

TEST_F(MoveLogicalDriveTest, ATargetTheCapabilityDoesNotOfferIsRefused)
{
    TwoArrays(2);
    const std::size_t before = LogSize();
    // The source array itself, a physical drive, nothing.
    for (const std::string& id : {Id(Array(0)), Id(Bay(5)), std::string("nothing")}) {
        const Core::OperationReturn result =
            PerformOffered(Logical(0), kMove, {{"ATTR_NAME_MOVE_TYPE", kExisting}, {"ATTR_NAME_UNIQUE_ID", id}});
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    }
    EXPECT_EQ(Status(PerformOffered(Logical(0), kMove, {{"ATTR_NAME_MOVE_TYPE", kExisting}})),
              "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(Writes(before), "");
}

} // namespace

}  // namespace MoveLogicalDriveMachineTestFile
} // namespace WriteTest
