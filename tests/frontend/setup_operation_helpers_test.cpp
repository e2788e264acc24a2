/*
 * Checks the helpers that run a named operation on a device, explain why it failed or was refused,
 * describe the values it accepts, and validate cache settings. A fixture puts recording operations
 * into the list shared by the nodes of its tag and has the device rebuild its operations before a
 * helper is called. Some helpers hand their explanation back as text, others write it to an error
 * reporter that the test creates in a scratch folder. Destroying the fixture empties the list, so
 * one block's operations do not reach the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/operation_helpers.h"
#include "frontend/test_support.h"
#include "setup_test_devices.h"

namespace SetupOperationHelpersTestFile {

using namespace SetupTest;
using Common::shared_ptr;

namespace {

// The number gives this file its own instantiation of the templates;
// setup_maintenance_helpers_test.cpp uses 152, so the nodes and recorders of the two files are
// different types.
const int TAG = 151;
typedef TestTree::Node<TAG> N;
typedef Recording<TAG> Op;

// A device of its own class holding the given operations; "refused" ones are
// listed as unavailable with the reason.
struct Fixture {
    shared_ptr<Core::Device> device = N::MakeRoot("controller");

    ~Fixture() { N::List().clear(); }

    Op& offer(const std::string& name, const Core::OperationReturn& answer,
              shared_ptr<Core::Capability> capability = shared_ptr<Core::Capability>())
    {
        // Owned by the shared pointer in the list from the push on. Tests read the recorded
        // arguments through the returned reference, so it must not be used after the fixture is
        // gone.
        Op* op = new Op(name, answer, capability);
        N::List().push_back(shared_ptr<Core::DeviceOperation>(op));
        device->CreateOperations();
        return *op;
    }
    void refuse(const std::string& name, const char* reason)
    {
        Op* op = new Op(name, Success());
        op->SetFilterMode(TestTree::REFUSE);
        // Uses the same name as MakeRoot above; keep the two in step when renaming the device.
        op->RefuseOn("controller", reason);
        N::List().push_back(shared_ptr<Core::DeviceOperation>(op));
        device->CreateOperations();
    }
};

// Text and value get the same string, so an expectation built on this entry cannot show which of
// the two a message quotes.
KeywordEntry Command(const char* keyword, std::int32_t kind, const char* written, std::int32_t line)
{
    KeywordEntry command;
    command.keyword = keyword;
    command.kind = kind;
    command.text = written;
    command.value = written;
    command.line = line;
    return command;
}

std::string Reason(const char* value)
{
    return ErrorReporter::reasonText(value).c_str();
}

} // namespace

TEST(SetupOperationHelpers, ExecuteRunsTheOperationWithOneArgumentAndTellsSuccess)
{
    Fixture f;
    Op& op = f.offer("OPERATION_WRITE_X", Success());
    // The marker shows when detail is written: success leaves it alone, and so does a null device,
    // although that call returns false. A caller cannot count on an explanation after each false.
    std::string detail = "untouched";

    EXPECT_TRUE(executeWithAttribute(f.device, "OPERATION_WRITE_X", "ATTR_NAME_X", "VALUE", nullptr, detail));
    EXPECT_EQ(op.arguments, (Arguments{{"ATTR_NAME_X", "VALUE"}}));
    EXPECT_EQ(detail, "untouched");

    // An empty value runs the operation without argument; arguments never
    // linger from one run to the next.
    EXPECT_TRUE(executeWithAttribute(f.device, "OPERATION_WRITE_X", "ATTR_NAME_X", "", nullptr, detail));
    EXPECT_EQ(op.visits, 2);
    EXPECT_TRUE(op.arguments.empty());

    EXPECT_FALSE(executeWithAttribute(shared_ptr<Core::Device>(), "OPERATION_WRITE_X", "ATTR_NAME_X", "V", nullptr,
                                      detail));
    EXPECT_EQ(detail, "untouched");
}

TEST(SetupOperationHelpers, ExecuteExplainsFailuresAndRefusals)
{
    const KeywordEntry raid = Command("RAID", KIND_LIST, "5", 3);
    const KeywordEntry blocks = Command("SIZEBLOCKS", KIND_NUMBER, "100", 7);
    // A made-up reason for which no prepared sentence is expected; its underscores come out as
    // spaces, so FROBNICATED_TWICE reads FROBNICATED TWICE.
    const char* const unknownReason = "ATTR_VALUE_UNAVAILABLE_REASON_FROBNICATED_TWICE";

    Fixture f;
    f.offer("OPERATION_WRITE_FAILS_WITH_REASON", FailureWithReason("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SIZE"));
    f.offer("OPERATION_WRITE_FAILS_PLAIN", Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE"));
    Core::OperationReturn noStatus;
    noStatus.RemoveAttribute("ATTR_NAME_STATUS");
    f.offer("OPERATION_WRITE_NO_STATUS", noStatus);
    f.refuse("OPERATION_WRITE_REFUSED", unknownReason);

    // A failed run gives the operation's reason if it has one, otherwise the command and its
    // script line. An operation that is not available names the command instead, with the value
    // for a number keyword but without it for a list keyword, and adds the refusal's reason if
    // there is one. Without a command, the attribute name and value stand in. The call passes
    // "100" throughout, so "RAID= 5" shows that the quoted value comes from the command.
    struct Case {
        const char* operation;
        const KeywordEntry* command;
        std::string detail;
    } cases[] = {
        {"OPERATION_WRITE_FAILS_WITH_REASON", &blocks,
         ".  " + Reason("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SIZE") + "."},
        {"OPERATION_WRITE_FAILS_PLAIN", &blocks, ", command \"SIZEBLOCKS= 100\", line 7."},
        // A missing status is a failure too.
        {"OPERATION_WRITE_NO_STATUS", &raid, ", command \"RAID= 5\", line 3."},
        {"OPERATION_WRITE_ABSENT", &raid, " Command \"RAID\" is not available."},
        {"OPERATION_WRITE_ABSENT", &blocks, " Command \"SIZEBLOCKS=100\" is not available."},
        {"OPERATION_WRITE_ABSENT", nullptr, " Command \"ATTR_NAME_X=100\" is not available."},
        {"OPERATION_WRITE_REFUSED", &blocks, " Command \"SIZEBLOCKS=100\" is not available." + Reason(unknownReason)},
    };
    for (const Case& c : cases) {
        std::string detail;
        EXPECT_FALSE(executeWithAttribute(f.device, c.operation, "ATTR_NAME_X", "100", c.command, detail)) << c.operation;
        EXPECT_EQ(detail, c.detail) << c.operation;
    }
    // An unknown reason reads as its own words.
    EXPECT_NE(Reason(unknownReason).find("FROBNICATED TWICE"), std::string::npos);
}

TEST(SetupOperationHelpers, ReasonTextsAndRawReasons)
{
    Fixture f;
    f.refuse("OPERATION_WRITE_REFUSED", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    const Core::OperationReturn failed = FailureWithReason("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SIZE");
    const Core::OperationReturn plain("ATTR_VALUE_STATUS_FAILURE");

    // The text helpers put the prefix and suffix around a reason they find and return the fallback
    // bare if there is none. The raw helpers return the attribute value itself, or an empty
    // string. An operation that is not listed counts as one without a reason.
    EXPECT_EQ(operationFailureText(":", ".", "fallback", failed),
              ":" + Reason("ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SIZE") + ".");
    EXPECT_EQ(operationFailureText(":", ".", "fallback", plain), "fallback");
    EXPECT_EQ(failureReasonValue(failed), "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SIZE");
    EXPECT_EQ(failureReasonValue(plain), "");

    EXPECT_EQ(operationUnavailableText(":", ",", "fallback", f.device, "OPERATION_WRITE_REFUSED"),
              ":" + Reason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE") + ",");
    EXPECT_EQ(operationUnavailableText(":", ",", "fallback", f.device, "OPERATION_WRITE_ABSENT"), "fallback");
    EXPECT_EQ(unavailableReasonValue(f.device, "OPERATION_WRITE_REFUSED"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    EXPECT_EQ(unavailableReasonValue(f.device, "OPERATION_WRITE_ABSENT"), "");
}

TEST(SetupOperationHelpers, OfferedValuesAndTheirDescription)
{
    shared_ptr<Core::Capability> tree = Root();
    shared_ptr<Core::Capability> accelerator = Under(tree, Class("ATTR_NAME_ARRAY_ACCELERATOR"));
    // The first flag marks the default value and the second the current one, as the description
    // expected below shows.
    Under(accelerator, Instance("ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED", false, true));
    Under(accelerator, Instance("ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED", true, false));
    shared_ptr<Core::Capability> size = Under(tree, Class("ATTR_NAME_USEABLE_BLOCKS", "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
    Set(size, "ATTR_NAME_MINIMUM_VALUE", "20480");
    Set(size, "ATTR_NAME_MAXIMUM_VALUE", "206847");
    Under(tree, Class("ATTR_NAME_EMPTY"));

    Fixture f;
    f.offer("OPERATION_WRITE_X", Success(), tree);
    shared_ptr<Core::DeviceOperation> op = f.device->GetOperation("OPERATION_WRITE_X");

    EXPECT_TRUE(isArgumentValueOffered(f.device, op, "ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"));
    // Values are compared with their case, so a lower-case ending is not a match. A missing class
    // or a null operation also counts as not offered.
    EXPECT_FALSE(isArgumentValueOffered(f.device, op, "ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_enabled"));
    EXPECT_FALSE(isArgumentValueOffered(f.device, op, "ATTR_NAME_MISSING", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"));
    EXPECT_FALSE(isArgumentValueOffered(f.device, shared_ptr<Core::DeviceOperation>(), "ATTR_NAME_ARRAY_ACCELERATOR",
                                        "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"));

    EXPECT_EQ(describeArgumentValues(f.device, op, "ATTR_NAME_ARRAY_ACCELERATOR"),
              "\n\tenable (current value)\n\tdisable (default value)\n");
    // Sizes in whole mebibytes, the maximum first.
    EXPECT_EQ(describeArgumentValues(f.device, op, "ATTR_NAME_USEABLE_BLOCKS"),
              "\n\tMax: 100 (Units in MB)\n\tMin: 10 (Units in MB)\n");
    // A class without instances and a class that does not exist give the same text.
    EXPECT_EQ(describeArgumentValues(f.device, op, "ATTR_NAME_EMPTY"), " no options available\n");
    EXPECT_EQ(describeArgumentValues(f.device, op, "ATTR_NAME_MISSING"), " no options available\n");
}

namespace {

// The limits describe the read share of the cache. The write share is what remains of 100, so a
// read range of 50 to 100 allows 0 to 50 for writing.
shared_ptr<Core::Capability> RatioTree(const char* increment, const char* minimum, const char* maximum)
{
    shared_ptr<Core::Capability> tree = Root();
    shared_ptr<Core::Capability> ratio = Under(tree, Class("ATTR_NAME_CACHE_RATIO_READ_PERCENT"));
    Set(ratio, "ATTR_NAME_CACHE_RATIO_INCREMENT", increment);
    Set(ratio, "ATTR_NAME_MINIMUM_VALUE", minimum);
    Set(ratio, "ATTR_NAME_MAXIMUM_VALUE", maximum);
    return tree;
}

} // namespace

TEST(SetupOperationHelpers, CacheRatioFollowsTheControllersRules)
{
    // The result is the read percentage, whichever side the value was written for: write 25 gives
    // 100 - 25 = 75. It is returned for a rejected value too, so write 60 still gives 40, and the
    // error is visible in the reporter alone. That value breaks two rules, being no multiple of 25
    // and above 50, while read 25 is a multiple of 25 and fails on the minimum only.
    struct Case {
        const char* increment;
        const char* value;
        bool read;
        const char* result;
        std::string detail;  // empty: no error
    } cases[] = {
        {"25", "25", false, "75", ""},
        {"25", "60", false, "40",
         ". Value \"60\" is not a valid Write Cache setting. Must be a multiple of 25. Cannot exceed 50. "
         "WriteCache= takes a multiple of 25 from 0 to 50."},
        {"25", "100", true, "100", ""},
        {"25", "25", true, "25",
         ". Value \"25\" is not a valid Read Cache setting. Cannot be less than 50. "
         "ReadCache= takes a multiple of 25 from 50 to 100."},
        // No increment given: steps of 10.
        {"0", "55", true, "55",
         ". Value \"55\" is not a valid Read Cache setting. Must be a multiple of 10. "
         "ReadCache= takes a multiple of 10 from 50 to 100."},
    };
    for (const Case& c : cases) {
        // A new reporter for each case, so that the entry count starts from zero.
        ScratchFolder folder;
        ErrorReporter reporter(folder.file("error.ini").c_str());
        Fixture f;
        f.offer("OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR", Success(), RatioTree(c.increment, "50", "100"));

        EXPECT_EQ(validateCacheRatio(reporter, f.device, c.value, c.read), c.result) << c.value;
        if (c.detail.empty()) {
            EXPECT_TRUE(reporter.entries().empty()) << c.value;
        } else {
            // One entry is expected even where two rules are broken, as their sentences are joined
            // in a single detail. The assertion ends the test before the indexing below could run
            // on an empty list.
            ASSERT_EQ(reporter.entries().size(), 1u) << c.value;
            EXPECT_EQ(reporter.entries()[0].code, 3000);
            EXPECT_EQ(std::string(reporter.entries()[0].detail.c_str()), c.detail);
        }
    }
}

TEST(SetupOperationHelpers, CacheRatioOnAControllerWithoutTheSetting)
{
    ScratchFolder folder;
    ErrorReporter reporter(folder.file("error.ini").c_str());
    {
        Fixture f;
        // With no operation listed, the value is still converted, 100 - 30 = 70, and the entry has
        // code 3001 for a missing setting, not 3000 for a bad value.
        EXPECT_EQ(validateCacheRatio(reporter, f.device, "30", false), "70");
    }
    {
        Fixture f;
        f.refuse("OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        EXPECT_EQ(validateCacheRatio(reporter, f.device, "30", true), "30");
    }
    {
        // A controller whose write offers no ratio class is not checked.
        Fixture f;
        f.offer("OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR", Success(), Root());
        // 33 would break both the default step of 10 and a minimum of 50, yet it passes without an
        // entry. The count of two below, over all three blocks, depends on that.
        EXPECT_EQ(validateCacheRatio(reporter, f.device, "33", true), "33");
    }
    ASSERT_EQ(reporter.entries().size(), 2u);
    EXPECT_EQ(reporter.entries()[0].code, 3001);
    EXPECT_EQ(std::string(reporter.entries()[0].detail.c_str()), ". Command \"WRITECACHE:30\" is not available.");
    EXPECT_EQ(reporter.entries()[1].code, 3001);
    EXPECT_EQ(std::string(reporter.entries()[1].detail.c_str()),
              ". Command \"READCACHE=30\" is not available." + Reason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"));
}

TEST(SetupOperationHelpers, SplitReadCacheSizes)
{
    ScratchFolder folder;
    ErrorReporter reporter(folder.file("error.ini").c_str());
    const std::pair<const char*, const char*> cases[] = {
        {"0", "ATTR_VALUE_KWTRAC_DISABLED"}, {"64", "ATTR_VALUE_KWTRAC_64MB"}, {"128", "ATTR_VALUE_KWTRAC_128MB"},
        {"256", "ATTR_VALUE_KWTRAC_256MB"},  {"032", ""},                      {"512", ""},
    };
    // The device is null here, so these sizes are mapped without asking one. A size that is not
    // recognised gives an empty string and one entry; the second entry therefore belongs to 512,
    // the first to 032.
    for (const auto& c : cases) {
        EXPECT_EQ(mapSplitReadCacheSize(reporter, shared_ptr<Core::Device>(), c.first), c.second) << c.first;
    }
    ASSERT_EQ(reporter.entries().size(), 2u);
    EXPECT_EQ(reporter.entries()[1].code, 3000);
    EXPECT_EQ(std::string(reporter.entries()[1].detail.c_str()), ". Value \"512\" is not a valid Read Cache setting. ");
}

}  // namespace SetupOperationHelpersTestFile
