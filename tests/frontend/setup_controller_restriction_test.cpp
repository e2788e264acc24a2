/*
 * Checks the writes that limit which controllers are discovered and set the capability masks on a
 * root, and the spare mode command on a controller. Fixture offers recording operations with a
 * chosen answer on a test device, and the tests then look at visits, arguments and the log of
 * performed operations. The list and the log are shared between fixtures, so each new one starts
 * by emptying them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/controller_restriction.h"
#include "setup_test_devices.h"

namespace SetupControllerRestrictionTestFile {

using namespace SetupTest;
using Common::shared_ptr;

namespace {

const int TAG = 156;
typedef TestTree::Node<TAG> N;
typedef TestTree::Operation<TAG> Plain;
typedef Recording<TAG> Op;

struct Fixture {
    shared_ptr<Core::Device> device = N::MakeRoot("controller");

    // The log is emptied as well as the list, since reenumerated would otherwise find an entry
    // left by an earlier fixture. The discoverer is what writes that entry.
    Fixture()
    {
        N::List().clear();
        Plain::Log().clear();
        N::List().push_back(Plain::Discoverer());
    }
    ~Fixture() { N::List().clear(); }

    // The shared pointer in the list owns the operation, so the returned reference can be read for
    // as long as the fixture lives.
    Op& offer(const std::string& name, const Core::OperationReturn& answer)
    {
        Op* op = new Op(name, answer);
        N::List().push_back(shared_ptr<Core::DeviceOperation>(op));
        device->CreateOperations();
        return *op;
    }
    // Log entries are the operation name, an at sign and the key of the device, here the root made
    // as controller.
    bool reenumerated() const
    {
        const std::vector<std::string>& log = Plain::Log();
        return std::find(log.begin(), log.end(), "OPERATION_DISCOVER_CHILDREN@controller") != log.end();
    }
};

// text carries the attribute value that setSpareMode passes on as its argument; value holds the
// user's word and does not show up in the write.
KeywordEntry SpareMode(const char* value)
{
    KeywordEntry command;
    command.keyword = "PREDICTIVESPAREACTIVATION";
    command.kind = KIND_LIST;
    command.text = value;
    command.value = "ENABLE";
    command.line = 4;
    return command;
}

} // namespace

TEST(SetupControllerRestriction, AllowedFamiliesAreFixedAndDistinct)
{
    ASSERT_EQ(ALLOWED_CONTROLLER_NAME_COUNT, 34u);
    EXPECT_STREQ(ALLOWED_CONTROLLER_NAMES[0], "ATTR_VALUE_CONTROLLER_NAME_VOSKEN");
    EXPECT_STREQ(ALLOWED_CONTROLLER_NAMES[33], "ATTR_VALUE_CONTROLLER_NAME_GORMISH");
    std::vector<std::string> names(ALLOWED_CONTROLLER_NAMES, ALLOWED_CONTROLLER_NAMES + ALLOWED_CONTROLLER_NAME_COUNT);
    // std::unique drops only neighbouring duplicates, so the names have to be sorted before the
    // comparison means anything.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

// An unrelated operation must not be visited when the wanted ones are missing, and a null root is
// accepted without effect.
TEST(SetupControllerRestriction, RootWithoutTheWritesIsLeftAlone)
{
    Fixture f;
    Op& other = f.offer("OPERATION_WRITE_OTHER", Success());
    restrictControllerDiscovery(f.device);
    setScriptingCapabilityMask(f.device);
    setOfflineCapabilityMask(f.device);
    restrictControllerDiscovery(shared_ptr<Core::Device>());
    setScriptingCapabilityMask(shared_ptr<Core::Device>());
    EXPECT_EQ(other.visits, 0);
}

TEST(SetupControllerRestriction, FailedWritesAreNotReported)
{
    Fixture f;
    Op& allowed = f.offer("OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY", Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE"));
    Op& mask = f.offer("OPERATION_WRITE_SET_CAPABILITY_MASK", Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE"));
    restrictControllerDiscovery(f.device);
    setScriptingCapabilityMask(f.device);
    EXPECT_EQ(allowed.visits, 1);
    // One argument for the mask type and one for each of the 34 names, 35 together.
    EXPECT_EQ(allowed.arguments.size(), 1 + ALLOWED_CONTROLLER_NAME_COUNT);
    EXPECT_EQ(mask.arguments,
              (Arguments{{"ATTR_NAME_CAPABILITY_MASK_ZRN_SCRIPTING", "ATTR_VALUE_CAPABILITY_MASK_ZRN_SCRIPTING_ENABLE"}}));
}

TEST(SetupControllerRestriction, SpareModeReenumeratesTheControllerWhateverTheOutcome)
{
    std::string detail;
    {
        // Each outcome gets a block of its own, so that the fixture, and with it the list and the
        // log, starts afresh.
        Fixture f;
        Op& op = f.offer("OPERATION_WRITE_SET_SPARE_MODE", Success());
        EXPECT_TRUE(setSpareMode(f.device, SpareMode("ATTR_VALUE_SPARE_MODE_PREDICTIVE_SPARE_REBUILD"), detail));
        EXPECT_EQ(detail, "");
        EXPECT_EQ(op.arguments, (Arguments{{"ATTR_NAME_SPARE_MODE", "ATTR_VALUE_SPARE_MODE_PREDICTIVE_SPARE_REBUILD"}}));
        EXPECT_TRUE(f.reenumerated());
    }
    {
        Fixture f;
        f.offer("OPERATION_WRITE_SET_SPARE_MODE", FailureWithReason("ATTR_VALUE_OPERATION_FAILURE_REASON_X"));
        EXPECT_FALSE(setSpareMode(f.device, SpareMode("ATTR_VALUE_SPARE_MODE_LEGACY"), detail));
        // The refusal comes back for the caller's report.
        EXPECT_EQ(detail, ".  " + std::string(ErrorReporter::reasonText("ATTR_VALUE_OPERATION_FAILURE_REASON_X").c_str()) + ".");
        EXPECT_TRUE(f.reenumerated());
    }
    {
        Fixture f;
        // The refusal text of the block above is still in the string and has to go before the next
        // message is compared.
        detail.clear();
        EXPECT_FALSE(setSpareMode(f.device, SpareMode("ATTR_VALUE_SPARE_MODE_LEGACY"), detail));
        // With no operation to perform, the message names the keyword of the command, and the
        // controller is enumerated again even so.
        EXPECT_EQ(detail, " Command \"PREDICTIVESPAREACTIVATION\" is not available.");
        EXPECT_TRUE(f.reenumerated());
    }
    EXPECT_FALSE(setSpareMode(shared_ptr<Core::Device>(), SpareMode("ATTR_VALUE_SPARE_MODE_LEGACY"), detail));
}

}  // namespace SetupControllerRestrictionTestFile
