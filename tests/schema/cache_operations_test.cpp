// The cache control operations against the process's command cache: the
// root's switches, the filters, argument checks and registration.

#include <gtest/gtest.h>

#include <string>

#include "command/cache/command_cache.h"
#include "core/operation/registration.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/cache/cache_operations.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "tests/schema/schema_test_support.h"

namespace CacheOperationsTestFile {

using namespace SchemaTest;

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

// Reads the switches through the same call that sets them: CacheConfigureGlobal takes a pointer
// and writes its answer into the struct. The tests rely on a struct of zeros coming back filled
// with the current state and changing nothing on the way.
_CACHE_GLOBAL_CONFIG Switches()
{
    _CACHE_GLOBAL_CONFIG config = {0, 0, 0, 0};
    CacheConfigureGlobal(&config);
    return config;
}

// Every test leaves the module as the process had it: off.
class CacheOperations : public ::testing::Test {
protected:
    // The switches belong to the process and not to the fixture, so a module left on would change
    // the filter answers of the next test in the same run. GoogleTest calls this after a failed
    // check too.
    void TearDown() override
    {
        _CACHE_GLOBAL_CONFIG off = {kCacheAnswerOff, kCacheAnswerOff, kCacheAnswerOff, kCacheQuery};
        CacheConfigureGlobal(&off);
    }

    // Sets the cache directly and not through WriteCacheSettings, so a filter test that uses it
    // does not depend on that operation's Visit.
    static void SwitchModuleOn()
    {
        _CACHE_GLOBAL_CONFIG on = {kCacheAnswerOn, kCacheAnswerOff, kCacheAnswerOn, kCacheAnswerOn};
        CacheConfigureGlobal(&on);
    }

    // Folds both outcomes of a filter into one string, so a single comparison checks the
    // availability and, when the operation is refused, the exact reason. The word "available"
    // cannot be mistaken for a reason, since those are ATTR_VALUE names.
    static std::string Reason(Core::DeviceOperation& operation, const DevicePtr& device)
    {
        Core::FilterReturn answer = Core::ApplyFilter(operation.Filter(), device);
        return answer.IsAvailable() ? "available" : text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
    }

    // The operation keeps what is added here until ClearArguments is called. Tests build up a
    // request over several calls, or clear it before an unrelated one.
    static void Arg(Core::DeviceOperation& operation, const char* name, const char* value)
    {
        operation.AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, name, Core::AttributeValue(value));
    }
};

TEST_F(CacheOperations, RootSwitchesNeedTheirArgumentsWhenTheModuleGoesOn)
{
    DevicePtr root = NewRoot();
    Operations::WriteCacheSettings settings;
    Arg(settings, "ATTR_NAME_CACHEMOD", "ATTR_VALUE_CACHEMOD_ENABLED");
    Arg(settings, "ATTR_NAME_VIRTUAL_STATE", "ATTR_VALUE_VIRTUAL_STATE_DISABLED");
    // The module is to go on and the virtual state is given, but the device cache default is not,
    // so the answer has to name that one.
    Core::OperationReturn missing = settings.Visit(*root);
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_STATUS")), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_DEVICE_CACHE_DEFAULT");
    // A refused request must not be applied in part: the enable argument was present, yet the
    // module is still off.
    EXPECT_EQ(Switches().cacheModule, kCacheAnswerOff);

    // The first two arguments are still held by the operation, so this one completes the set and
    // the same object can be visited again.
    Arg(settings, "ATTR_NAME_DEVICE_CACHE_DEFAULT", "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED");
    EXPECT_TRUE(settings.Visit(*root).Succeeded());
    _CACHE_GLOBAL_CONFIG on = Switches();
    EXPECT_EQ(on.cacheModule, kCacheAnswerOn);
    EXPECT_EQ(on.virtualState, kCacheAnswerOff);
    EXPECT_EQ(on.deviceCacheDefault, kCacheAnswerOn);
    // No argument was given for this switch; it comes on together with the module.
    EXPECT_EQ(on.inheritDeviceCache, kCacheAnswerOn);

    // The capability shows the switches as they now stand.
    Common::shared_ptr<Core::Capability> capability = settings.GetCapability(root);
    // The capability is counted by walking its children. Three are expected, as many as the
    // arguments the successful request above carried.
    std::size_t arguments = 0;
    for (Core::CapabilityList::iterator it = capability->ChildrenBegin(); it != capability->ChildrenEnd(); ++it) {
        ++arguments;
    }
    EXPECT_EQ(arguments, 3u);

    // Switching the module off needs nothing else and turns everything off.
    settings.ClearArguments();
    // The clear just before matters: without it the request would still carry the enable argument
    // and the two others.
    Arg(settings, "ATTR_NAME_CACHEMOD", "ATTR_VALUE_CACHEMOD_DISABLED");
    EXPECT_TRUE(settings.Visit(*root).Succeeded());
    EXPECT_EQ(Switches().cacheModule, kCacheAnswerOff);

    settings.ClearArguments();
    // With no arguments the module switch is the one reported missing, because whether the others
    // are needed depends on its value.
    Core::OperationReturn none = settings.Visit(*root);
    EXPECT_EQ(text(none.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_CACHEMOD");
}

TEST_F(CacheOperations, FiltersFollowTheModuleTheTypeAndTheHandle)
{
    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, DevicePtr(new Schema::ArrayController(nullptr, 0, 64, 256, "K")));
    DevicePtr drive = Adopt(controller, DevicePtr(new Schema::LogicalDrive(0, "", "", "", "", nullptr, 0, "")));
    Operations::WriteCacheSettings settings;
    Operations::WriteSaveVirtualState save;
    Operations::WriteCacheSerialization serialization;

    // The root's settings must be available while the module is off, since this operation is the
    // way to turn it on. The other root operation is refused until then.
    EXPECT_EQ(Reason(settings, root), "available");
    EXPECT_EQ(Reason(serialization, root), "ATTR_VALUE_UNAVAILABLE_REASON_CACHEMOD_DISABLED");
    EXPECT_EQ(Reason(settings, controller), "ATTR_VALUE_UNAVAILABLE_REASON_CACHEMOD_DISABLED");
    // The module is still off here, yet the reason is the device type. The type is therefore
    // judged before the module switch, and the same holds for saving the virtual state at the root
    // on the next line.
    EXPECT_EQ(Reason(settings, drive), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    EXPECT_EQ(Reason(save, root), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");

    SwitchModuleOn();
    // Nothing but the module switch has changed since this operation was refused above, so the
    // switch alone decides the answer.
    EXPECT_EQ(Reason(serialization, root), "available");
    // A controller never enumerated with the module on is unknown to the cache.
    EXPECT_EQ(Reason(settings, controller), "ATTR_VALUE_UNAVAILABLE_REASON_DEVICE_NOT_YET_CACHED");
    EXPECT_EQ(Reason(save, controller), "ATTR_VALUE_UNAVAILABLE_REASON_DEVICE_NOT_YET_CACHED");

    // The root's own attributes count as well: with the module on, marking it remote is enough to
    // make its settings not applicable.
    Set(root, "ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE");
    EXPECT_EQ(Reason(settings, root), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
}

// Visit is called directly, without applying the filters first. The operations therefore run on a
// controller although this test never switches the module on, and what is checked is their own
// argument handling.
TEST_F(CacheOperations, ArgumentChecksAndOutcomesOfTheControllerOperations)
{
    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, DevicePtr(new Schema::ArrayController(nullptr, 0, 64, 256, "K")));

    Operations::WriteTransactionOptions transaction;
    EXPECT_EQ(text(transaction.Visit(*controller).GetAttributeString("ATTR_NAME_ARGUMENT_NAME")),
              "ATTR_NAME_TRANSACTION_OPTION");
    Arg(transaction, "ATTR_NAME_TRANSACTION_OPTION", "ATTR_VALUE_TRANSACTION_OPTION_COMMIT");
    // A commit counts as success although no transaction was begun, while beginning one in the
    // same state fails below.
    EXPECT_TRUE(transaction.Visit(*controller).Succeeded());
    transaction.ClearArguments();
    Arg(transaction, "ATTR_NAME_TRANSACTION_OPTION", "ATTR_VALUE_TRANSACTION_OPTION_BEGIN_TRANSACTION");
    EXPECT_EQ(text(transaction.Visit(*controller).GetAttributeString("ATTR_NAME_STATUS")), "ATTR_VALUE_STATUS_FAILURE");

    Operations::WriteCacheSerialization serialization;
    EXPECT_EQ(text(serialization.Visit(*root).GetAttributeString("ATTR_NAME_STATUS")),
              "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    Arg(serialization, "ATTR_NAME_FILE_NAME", "cache.bin");
    // The file name gets the request past the argument check, so the status changes from a missing
    // argument to a plain failure.
    EXPECT_EQ(text(serialization.Visit(*root).GetAttributeString("ATTR_NAME_STATUS")), "ATTR_VALUE_STATUS_FAILURE");

    Operations::WriteCacheSettings settings;
    // The argument asked for depends on the device: the same operation wants ATTR_NAME_CACHEMOD at
    // the root and ATTR_NAME_DEVICE_CACHE at a controller.
    EXPECT_EQ(text(settings.Visit(*controller).GetAttributeString("ATTR_NAME_ARGUMENT_NAME")),
              "ATTR_NAME_DEVICE_CACHE");
    Arg(settings, "ATTR_NAME_DEVICE_CACHE", "ATTR_VALUE_DEVICE_CACHE_ENABLED");
    // The cache's answer is not looked at.
    EXPECT_TRUE(settings.Visit(*controller).Succeeded());
    // Any other device type: nothing to do.
    DevicePtr adapter = Adopt(root, DevicePtr(new Schema::HostBusAdapter(nullptr)));
    EXPECT_TRUE(settings.Visit(*adapter).Succeeded());

    // Nothing recorded for the controller: nothing to send.
    Operations::WriteSaveVirtualState save;
    EXPECT_TRUE(save.Visit(*controller).Succeeded());
}

TEST_F(CacheOperations, RegistrationEntersTheOperationsUnderTheirTypes)
{
    Operations::RegisterCacheOperationClasses();
    // The second call must add nothing. If registration were not repeatable, the list checked
    // below could hold the settings operation twice.
    Operations::RegisterCacheOperationClasses();
    EnableOperation("ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER", "OPERATION_WRITE_CACHE_SETTINGS");
    // This type has no such operation registered, so enabling it leaves the list with the settings
    // operation alone.
    EnableOperation("ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER", "OPERATION_WRITE_SAVE_VIRTUAL_STATE");
    Core::OperationList& list = DeviceOperationRegistry<Schema::NonKestrelController>::List();
    // An assertion that stops the test, because the next line dereferences the first element and
    // an empty list has none.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(text((*list.begin())->GetName()), "OPERATION_WRITE_CACHE_SETTINGS");
    // The list is a reference into the registry, so this empties the registry itself and later
    // tests in the process do not find the operation there.
    list.clear();
}

} // namespace

}  // namespace CacheOperationsTestFile
