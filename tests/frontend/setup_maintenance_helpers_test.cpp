/*
 * Checks the setup helpers for split-mirror backups, acceleration, array joins and volume
 * renumbering against a fake device. A test offers or refuses named operations on the fixture's
 * device, calls a helper, then compares the recorded arguments and the reported entries. The
 * operations sit in a list shared by the nodes of one tag, and the device has to rebuild its own
 * operations after that list changes. The list and the global offline flag outlive a fixture, so
 * its destructor resets both.
 */
#include <gtest/gtest.h>

#include <string>

#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/library_setup.h"
#include "frontend/setup/maintenance_helpers.h"
#include "frontend/test_support.h"
#include "setup_test_devices.h"

namespace SetupMaintenanceHelpersTestFile {

using namespace SetupTest;
using Common::shared_ptr;

namespace {

const int TAG = 152;
typedef TestTree::Node<TAG> N;
typedef Recording<TAG> Op;

struct Fixture {
    shared_ptr<Core::Device> device = N::MakeRoot("array");
    // Has to be declared before the reporter: members are initialised in declaration order, and
    // the reporter's initialiser asks the folder for a path.
    ScratchFolder folder;
    ErrorReporter reporter{folder.file("error.ini").c_str()};

    ~Fixture()
    {
        // Several fixtures follow one another in the same process. Operations left in the list
        // could turn up on the next device, and an offline flag left on would let a later join
        // past its first check.
        N::List().clear();
        ZRNSSL_PRIVATE::scriptingGlobals().offline = false;
    }

    Op& offer(const std::string& name, const Core::OperationReturn& answer,
              shared_ptr<Core::Capability> capability = shared_ptr<Core::Capability>())
    {
        // The shared pointer pushed into the list takes ownership, so the returned reference must
        // not be kept beyond the fixture.
        Op* op = new Op(name, answer, capability);
        N::List().push_back(shared_ptr<Core::DeviceOperation>(op));
        device->CreateOperations();
        return *op;
    }
    void refuse(const std::string& name, const char* reason)
    {
        // A refused operation is listed too, which is what lets it give a reason; one that was
        // never listed has none. RefuseOn gets the name the device was made with.
        Op* op = new Op(name, Success());
        op->SetFilterMode(TestTree::REFUSE);
        op->RefuseOn("array", reason);
        N::List().push_back(shared_ptr<Core::DeviceOperation>(op));
        device->CreateOperations();
    }
    // "code detail" of each entry, errors and warnings told apart.
    std::string entries() const
    {
        // Codes, order, number and details are compared as one string: two warnings without detail
        // read W3100[]W3100[], and an empty string means nothing was reported.
        std::string text;
        for (const ErrorEntry& entry : reporter.entries()) {
            text += std::string(entry.isError ? "E" : "W") + std::to_string(entry.code) + "[" +
                    std::string(entry.detail.c_str()) + "]";
        }
        return text;
    }
};

std::string Reason(const char* value)
{
    return ErrorReporter::reasonText(value).c_str();
}


} // namespace

TEST(SetupMaintenanceHelpers, SplitMirrorChoosesItsOperationByTheExactAction)
{
    Fixture f;
    // The create branch sends exactly the instances its capability marks as
    // defaults, class after class.
    shared_ptr<Core::Capability> root = Root();
    shared_ptr<Core::Capability> first = Class("ATTR_NAME_UNIQUE_ID");
    first->AddChild(Instance("L1", true));
    first->AddChild(Instance("L2", false));
    first->AddChild(Instance("L3", true));
    // A second class of the same name shows that the search does not stop at the first match. L2
    // is not marked as a default and is left out, which gives L1, L3, L9 with the attribute name
    // repeated.
    shared_ptr<Core::Capability> second = Class("ATTR_NAME_UNIQUE_ID");
    second->AddChild(Instance("L9", true));
    root->AddChild(first);
    root->AddChild(second);
    Op& create = f.offer("OPERATION_WRITE_CREATE_SPLIT_MIRROR_BACKUP", Success(), root);
    Op& manage = f.offer("OPERATION_WRITE_MANAGE_SPLIT_MIRROR_BACKUP", Success());

    EXPECT_TRUE(manageSplitMirrorBackup(f.device, "SPLITWITHBACKUP", f.reporter));
    EXPECT_EQ(create.arguments,
              (Arguments{{"ATTR_NAME_UNIQUE_ID", "L1"}, {"ATTR_NAME_UNIQUE_ID", "L3"}, {"ATTR_NAME_UNIQUE_ID", "L9"}}));
    // Any other text, also a near miss, manages the backup with that text.
    EXPECT_TRUE(manageSplitMirrorBackup(f.device, "splitwithbackup", f.reporter));
    EXPECT_EQ(manage.arguments, (Arguments{{"ATTR_NAME_SPLIT_MIRROR_ACTION", "splitwithbackup"}}));
    EXPECT_EQ(f.entries(), "");
}

TEST(SetupMaintenanceHelpers, SplitMirrorRefusalsAndFailures)
{
    const char* const reason = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";
    {
        Fixture f;
        f.refuse("OPERATION_WRITE_CREATE_SPLIT_MIRROR_BACKUP", reason);
        f.refuse("OPERATION_WRITE_MANAGE_SPLIT_MIRROR_BACKUP", reason);
        EXPECT_FALSE(manageSplitMirrorBackup(f.device, "SPLITWITHBACKUP", f.reporter));
        EXPECT_FALSE(manageSplitMirrorBackup(f.device, "ATTR_VALUE_SPLIT_MIRROR_ACTION_REMIRROR", f.reporter));
        EXPECT_EQ(f.entries(), "E3038[" + Reason(reason) + "]E3038[:" + Reason(reason) + ",]");
    }
    {
        Fixture f;  // offered nowhere and giving no reason: empty details
        EXPECT_FALSE(manageSplitMirrorBackup(f.device, "SPLITWITHBACKUP", f.reporter));
        EXPECT_FALSE(manageSplitMirrorBackup(f.device, "ATTR_VALUE_SPLIT_MIRROR_ACTION_ROLLBACK", f.reporter));
        EXPECT_EQ(f.entries(), "E3038[]E3038[]");
    }
    {
        Fixture f;
        // Here the operation is found and runs, so the reason comes from its answer. The code
        // stays 3038, but the text ends in a full stop, where the refusal above ended in a comma.
        f.offer("OPERATION_WRITE_MANAGE_SPLIT_MIRROR_BACKUP",
                FailureWithReason("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SIZE"));
        EXPECT_FALSE(manageSplitMirrorBackup(f.device, "ATTR_VALUE_SPLIT_MIRROR_ACTION_ACTIVATE_BACKUP", f.reporter));
        EXPECT_EQ(f.entries(), "E3038[:" + Reason("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SIZE") + ".]");
    }
}

TEST(SetupMaintenanceHelpers, AccelerationOnlyWarnsAndAlwaysGoesOn)
{
    KeywordEntry command;
    command.keyword = "SSDARDENT";
    command.text = "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH";
    command.value = "Enable";
    {
        Fixture f;  // not offered
        // The independent mode passes silently where acceleration is not offered; the two
        // accelerated requests after it leave one warning apiece.
        EXPECT_TRUE(setAcceleration(f.device, "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT", f.reporter));
        EXPECT_EQ(f.entries(), "");
        EXPECT_TRUE(setAcceleration(f.device, "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH", f.reporter));
        EXPECT_TRUE(setAccelerationFromCommand(f.device, command, f.reporter));
        EXPECT_EQ(f.entries(), "W3100[]W3100[]");
    }
    {
        Fixture f;
        f.refuse("OPERATION_WRITE_MANAGE_LOGICAL_DRIVE_ACCELERATION", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        // The command form warns even for the independent mode.
        command.text = "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT";
        EXPECT_TRUE(setAccelerationFromCommand(f.device, command, f.reporter));
        EXPECT_EQ(f.entries(), "W3100[:" + Reason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE") + ".]");
    }
    {
        Fixture f;
        // The answer has a failure status without a reason, hence the empty detail. Code 3101
        // marks an operation that ran and failed, 3100 one that was not available.
        Op& op = f.offer("OPERATION_WRITE_MANAGE_LOGICAL_DRIVE_ACCELERATION", Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE"));
        // The block before left the independent mode in this shared entry. The text is what the
        // operation receives, not the value "Enable".
        command.text = "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH";
        EXPECT_TRUE(setAccelerationFromCommand(f.device, command, f.reporter));
        EXPECT_EQ(op.arguments,
                  (Arguments{{"ATTR_NAME_ACCELERATION_MODE", "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH"}}));
        EXPECT_EQ(f.entries(), "W3101[]");
    }
}

TEST(SetupMaintenanceHelpers, JoinRunsOnlyOfflineAndExplainsItsRefusals)
{
    {
        Fixture f;
        Op& op = f.offer("OPERATION_WRITE_JOIN_ARRAY", Success());
        // The join is offered here, yet the offline check comes first, so the operation is not
        // visited.
        EXPECT_FALSE(joinArray(f.device, N::MakeRoot("target"), f.reporter));
        EXPECT_EQ(op.visits, 0);
        EXPECT_EQ(f.entries(), "E3046[ - JOIN must be run offline.]");

        ZRNSSL_PRIVATE::scriptingGlobals().offline = true;
        shared_ptr<Core::Device> target = N::MakeRoot("target");
        target->AddAttribute(Core::AttributePair("ATTR_NAME_UNIQUE_ID", Core::AttributeValue("ARRAY-B")));
        EXPECT_TRUE(joinArray(f.device, target, f.reporter));
        EXPECT_EQ(op.arguments, (Arguments{{"ATTR_NAME_UNIQUE_ID", "ARRAY-B"},
                                           {"ATTR_NAME_EXPOSE_JOIN_VOLUME", "ATTR_VALUE_EXPOSE_JOIN_VOLUME_TRUE"}}));
    }
    // A case sets one of the two reasons and leaves the other null. A failure leads to code 3041,
    // a refusal to 3042. For either code, one reason has a sentence of its own and the other takes
    // the reporter's text.
    struct Case {
        const char* failure;     // join offered and failing with this reason ("" none)
        const char* splitReason; // join not offered; the split's refusal
        std::string entries;
    } cases[] = {
        {"ATTR_VALUE_OPERATION_FAILURE_REASON_NO_SIGNATURE_MATCH", nullptr,
         "E3041[ The logical volume signatures do not match.]"},
        {"ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SIZE", nullptr,
         "E3041[" + Reason("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SIZE") + "]"},
        {nullptr, "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_1_OR_RAID_10",
         "E3042[ Array has no RAID1 or RAID10 volumes.]"},
        {nullptr, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE",
         "E3042[" + Reason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE") + "]"},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Set inside the loop because the previous fixture's destructor switched it off; without
        // it the call would end at the offline check with code 3046.
        ZRNSSL_PRIVATE::scriptingGlobals().offline = true;
        if (c.failure != nullptr) {
            f.offer("OPERATION_WRITE_JOIN_ARRAY", FailureWithReason(c.failure));
        } else {
            // The join itself is not listed at all. The explanation is drawn from why the device
            // refuses a split.
            f.refuse("OPERATION_WRITE_SPLIT_ARRAY", c.splitReason);
        }
        EXPECT_FALSE(joinArray(f.device, N::MakeRoot("target"), f.reporter));
        EXPECT_EQ(f.entries(), c.entries);
    }
}

TEST(SetupMaintenanceHelpers, RenumberChecksTheRangeAndSendsTheZeroBasedNumber)
{
    Fixture f;
    shared_ptr<Core::Device> controller = N::MakeRoot("controller");
    Op& op = f.offer("OPERATION_WRITE_REORDER_LOGICAL_DRIVE", Success());
    const std::string range = ". The target volume ID must be in the range 1..Max Number of Supported Volumes";

    // Without the controller's maximum every number is out of range.
    EXPECT_FALSE(renumberLogicalDrive(controller, f.device, "1", f.reporter));
    controller->AddPrivateAttribute(
        Core::PrivateAttributePair("ATTR_NAME_MAX_LOGICAL_VOLUMES", Common::Any(Common::string("32"))));
    // With a maximum of 32 these lie just below the range, under zero, just above it, and beyond
    // what 32 bits can hold, where a careless conversion could wrap into the range.
    for (const char* number : {"0", "-1", "33", "99999999999"}) {
        EXPECT_FALSE(renumberLogicalDrive(controller, f.device, number, f.reporter)) << number;
    }
    EXPECT_EQ(op.visits, 0);
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        expected += "E2834[" + range + "]";
    }
    EXPECT_EQ(f.entries(), expected);

    // The upper bound itself is accepted. The operation counts from zero, so 32 - 1 = 31 is sent.
    EXPECT_TRUE(renumberLogicalDrive(controller, f.device, "32", f.reporter));
    EXPECT_EQ(op.arguments, (Arguments{{"ATTR_NAME_DRIVE_NUMBER", "31"}}));
}

TEST(SetupMaintenanceHelpers, RenumberNotOfferedOrFailed)
{
    shared_ptr<Core::Device> controller = N::MakeRoot("controller");
    controller->AddPrivateAttribute(
        Core::PrivateAttributePair("ATTR_NAME_MAX_LOGICAL_VOLUMES", Common::Any(Common::string("8"))));
    {
        Fixture f;
        // Number 2 is within 1..8, so the range check passes and the missing operation is reported
        // as 3045. The next block offers it and lets it fail, which gives 3044.
        EXPECT_FALSE(renumberLogicalDrive(controller, f.device, "2", f.reporter));
        EXPECT_EQ(f.entries(), "E3045[]");
    }
    {
        Fixture f;
        f.offer("OPERATION_WRITE_REORDER_LOGICAL_DRIVE", Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE"));
        EXPECT_FALSE(renumberLogicalDrive(controller, f.device, "2", f.reporter));
        EXPECT_EQ(f.entries(), "E3044[]");
    }
}

}  // namespace SetupMaintenanceHelpersTestFile
