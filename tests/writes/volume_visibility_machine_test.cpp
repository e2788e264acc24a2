// Hiding and showing logical drives and their drive-mix flag on an emulated
// controller: the records written back and the refusals that send nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/operation/registration.h"
#include "operations/write/controller/capability_mask.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace VolumeVisibilityMachineTestFile {
namespace {

const char* const kVisibility = "OPERATION_WRITE_SET_VOLUME_VISIBILITY";
const char* const kMix = "OPERATION_WRITE_SET_VOLUME_MIX_FLAG";

// The tests write an emulated machine, build a device tree from it with Refresh, perform an
// operation, then check the result twice: in the machine file through RecordBytes, and in a
// freshly built tree.
class VolumeVisibilityTest : public WriteMachineTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it registers the full operation set and prepares the
        // emulated machine and the Windows back end.
        WriteMachineTest::SetUp();
        // Library operations the utility's own set-up leaves off.
        EnableOperation("ATTR_VALUE_TYPE_ARRAY", kVisibility);
        EnableOperation("ATTR_VALUE_TYPE_LOGICAL_DRIVE", kVisibility);
        EnableOperation("ATTR_VALUE_TYPE_LOGICAL_DRIVE", kMix);
    }

    void TearDown() override
    {
        // The mask is set through a temporary root yet still holds for the roots that Refresh
        // builds later, so it is switched off here to keep it from reaching the next test.
        Experimental(false);
        WriteMachineTest::TearDown();
    }

    void Experimental(bool on)
    {
        OperationsTest::Perform<Operations::WriteSetCapabilityMask>(
            OperationsTest::NewRoot(),
            {{"ATTR_NAME_CAPABILITY_MASK_EXPERIMENTAL", on ? "ATTR_VALUE_CAPABILITY_MASK_EXPERIMENTAL_ENABLE"
                                                           : "ATTR_VALUE_CAPABILITY_MASK_EXPERIMENTAL_DISABLE"}});
    }

    // One array of two mirrored logical drives.
    void TwoDriveMachine(const std::function<void(json&)>& change = nullptr)
    {
        // Machine also starts an empty command log. The test's own change runs after the two
        // drives are in place, so it can alter or replace them.
        Machine([&](json& c) {
            c["arrays"][0]["logicalDrives"] = json::array({json{{"raid", "1"}, {"blocksPerDrive", 1000000}},
                                                           json{{"raid", "1"}, {"blocksPerDrive", 1000000}}});
            if (change) {
                change(c);
            }
        });
        // Array and All search the current root, so the tree must be rebuilt once the machine file
        // has changed.
        Refresh();
    }

    // A byte of each logical drive's record as the controller keeps it.
    std::vector<int> RecordBytes(std::size_t at) const
    {
        // The bytes come from the machine file and not from the device tree, so a write shows here
        // without a Refresh.
        std::vector<int> bytes;
        const json logicals = ReadMachine()["controllers"][0]["arrays"][0]["logicalDrives"];
        for (const json& logical : logicals) {
            const std::string hex = logical.value("configuration", "");
            // Two hex digits make a byte: byte 73 is read at digits 146 and 147. A missing or
            // shorter record gives -1, which no real byte can equal.
            bytes.push_back(hex.size() > 2 * at ? std::stoi(hex.substr(2 * at, 2), nullptr, 16) : -1);
        }
        return bytes;
    }

    std::string Current(const DevicePtr& device, const char* operation)
    {
        // Walks two levels of the operation's capability tree: the children of the root name an
        // attribute, and their children are the values on offer. The first value marked as current
        // is returned.
        device->OperationsBegin();
        Common::shared_ptr<Core::DeviceOperation> op = device->GetOperation(operation);
        if (!op) {
            return "not offered";
        }
        Common::shared_ptr<Core::Capability> root = op->GetCapability(device);
        for (Core::CapabilityList::iterator c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
            for (Core::CapabilityList::iterator i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
                if ((*i)->HasAttribute("ATTR_NAME_CURRENT_VALUE")) {
                    // The value is stored under the attribute name that its parent carries, hence
                    // the nested lookup.
                    return text((*i)->GetAttributeString((*c)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")));
                }
            }
        }
        return "none";
    }
};

TEST_F(VolumeVisibilityTest, HidingAnArrayHidesEveryLogicalDrive)
{
    TwoDriveMachine();
    EXPECT_EQ(Current(Array(), kVisibility), "ATTR_VALUE_VOLUME_VISIBLE_TRUE");
    // Taken after the refresh, so that the requests which built the tree are not counted.
    const std::size_t before = LogSize();
    EXPECT_EQ(Status(PerformOffered(Array(), kVisibility, {{"ATTR_NAME_VOLUME_VISIBLE", "ATTR_VALUE_VOLUME_VISIBLE_FALSE"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<Bmic> writes = WritesSince(before);
    // An assertion that stops the test, because the lines below index both entries.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].command, 0x51);
    // Units count from zero, so the second write went to the second logical drive.
    EXPECT_EQ(writes[1].unit, 1);
    EXPECT_EQ(RecordBytes(73), (std::vector<int>{2, 2}));

    // The new tree is read from the written records, so the attributes below show what the
    // controller kept.
    Refresh();
    for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_LOGICAL_DRIVE")) {
        EXPECT_EQ(Attr(drive, "ATTR_NAME_IS_VOLUME_HIDDEN"), "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE");
    }
    EXPECT_EQ(Current(Array(), kVisibility), "ATTR_VALUE_VOLUME_VISIBLE_FALSE");
}

TEST_F(VolumeVisibilityTest, OneHiddenDriveMakesTheArrayInconsistent)
{
    TwoDriveMachine();
    const DevicePtr first = All("ATTR_VALUE_TYPE_LOGICAL_DRIVE").at(0);
    EXPECT_EQ(Status(PerformOffered(first, kVisibility, {{"ATTR_NAME_VOLUME_VISIBLE", "ATTR_VALUE_VOLUME_VISIBLE_FALSE"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Only the chosen drive's byte changes; its neighbour in the same array keeps 0.
    EXPECT_EQ(RecordBytes(73), (std::vector<int>{2, 0}));
    Refresh();
    // With one drive at 2 and the other at 0 the array has no single current value, and it
    // withholds the operation instead of offering it.
    EXPECT_EQ(Refusal(Array(), kVisibility), "ATTR_VALUE_UNAVAILABLE_REASON_VOLUME_VISIBILITY_NOT_CONSISTENT");
}

TEST_F(VolumeVisibilityTest, AnInvalidValueOrAFailedDriveIsTheArraysAnswer)
{
    TwoDriveMachine();
    std::size_t before = LogSize();
    // Kept so that the second half can start again from unchanged records.
    const json kept = ReadMachine()["controllers"][0]["arrays"];
    Core::OperationReturn result = PerformOffered(Array(), kVisibility, {{"ATTR_NAME_VOLUME_VISIBLE", "HIDDEN"}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_VOLUME_VISIBLE");
    // BmicSince returns reads as well as writes, so the bad value was refused before any request
    // to the controller.
    EXPECT_TRUE(BmicSince(before).empty());
    EXPECT_EQ(Status(PerformOffered(Array(), kVisibility)), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");

    // The second drive's write fails: the array says so, and the second
    // drive keeps its record.
    WriteMachine([&](json& machine) {
        // The fault lets one write pass and fails the next one once, with error 31.
        machine["controllers"][0]["arrays"] = kept;
        machine["commandLog"] = json::array();
        machine["faults"] = json::array({json{{"afterWrites", 1}, {"error", 31}, {"times", 1}}});
    });
    Refresh();
    before = LogSize();
    result = PerformOffered(Array(), kVisibility, {{"ATTR_NAME_VOLUME_VISIBLE", "ATTR_VALUE_VOLUME_VISIBLE_FALSE"}});
    EXPECT_NE(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // The first drive stays hidden: a failure part of the way through does not undo the writes
    // already made.
    EXPECT_EQ(RecordBytes(73), (std::vector<int>{2, 0}));
}

TEST_F(VolumeVisibilityTest, TheMixFlagNeedsTheExperimentalMaskAndOneOfItsValues)
{
    TwoDriveMachine();
    DevicePtr first = All("ATTR_VALUE_TYPE_LOGICAL_DRIVE").at(0);
    EXPECT_EQ(Refusal(first, kMix), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    Experimental(true);
    Refresh();
    // Refresh tears down the old tree, so the drive has to be looked up again in the new one.
    first = All("ATTR_VALUE_TYPE_LOGICAL_DRIVE").at(0);
    EXPECT_EQ(Current(first, kMix), "ATTR_VALUE_DRIVE_MIX_FALSE");
    const std::size_t before = LogSize();
    EXPECT_EQ(Status(PerformOffered(first, kMix, {{"ATTR_NAME_DRIVE_MIX", "MAYBE"}})),
              "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_TRUE(BmicSince(before).empty());
    EXPECT_EQ(Status(PerformOffered(first, kMix, {{"ATTR_NAME_DRIVE_MIX", "ATTR_VALUE_DRIVE_MIX_TRUE"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Byte 131 holds this flag, apart from the visibility in byte 73; the second drive is left at
    // 0.
    EXPECT_EQ(RecordBytes(131), (std::vector<int>{1, 0}));
    Refresh();
    EXPECT_EQ(Attr(All("ATTR_VALUE_TYPE_LOGICAL_DRIVE").at(0), "ATTR_NAME_DRIVE_MIX"), "ATTR_VALUE_DRIVE_MIX_TRUE");
}

} // namespace

}  // namespace VolumeVisibilityMachineTestFile
} // namespace WriteTest
