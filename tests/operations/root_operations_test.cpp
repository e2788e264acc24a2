/*
 * Runs the operations offered on the root device and the storage re-enumeration, and compares
 * their returned status with the state they leave behind. The discovery mask, the capability
 * switches and the bus rescan setting are read back through free functions that take no device, so
 * a change made through one root outlives it and reaches later tests. Tests that change the mask
 * or the switches therefore put them back, in a fixture's TearDown or in their last lines.
 * Capabilities are read through Instances, which flattens the tree under one argument into a map
 * of default and current flags.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/operation/capability.h"
#include "core/operation/operation_registration.h"
#include "core/operation/registration.h"
#include "driver/api/dexmo_api.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "operations/write/controller/bus_rescan.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/controller/storage_reenumerate.h"
#include "operations_test_support.h"
#include "schema/catalogue/controller_catalogue.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/controller/array_controller.h"

namespace RootOperationsTestFile {

using namespace OperationsTest;

namespace {

const char* const kMaskType = "ATTR_NAME_MASK_TYPE";
const char* const kControllerName = "ATTR_NAME_CONTROLLER_NAME";

Core::OperationReturn SetMask(const Arguments& arguments)
{
    return Perform<Operations::WriteAllowedControllerDiscovery>(NewRoot(), arguments);
}

// The instances under one argument class: value -> (default, current).
std::map<std::string, std::pair<bool, bool>> Instances(Common::shared_ptr<Core::Capability> root, const char* argument)
{
    // Keyed by value, so two instances with the same value collapse into one entry and size()
    // counts distinct values. An argument the capability does not offer gives an empty map, on
    // which at() throws and fails the test.
    std::map<std::string, std::pair<bool, bool>> found;
    for (Core::CapabilityList::iterator c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
        // The root's children are one per argument; the instances of the other arguments must not
        // be mixed into the map.
        if (text((*c)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")) != argument) {
            continue;
        }
        for (Core::CapabilityList::iterator i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
            // Each half is true only when its attribute holds the TRUE value, so an instance
            // without the attribute reads as false. The default value that is not in force, for
            // example, becomes (true, false).
            found[text((*i)->GetAttributeString(argument))] = {
                (*i)->HasAttributeValue("ATTR_NAME_DEFAULT_VALUE", "ATTR_VALUE_DEFAULT_VALUE_TRUE"),
                (*i)->HasAttributeValue("ATTR_NAME_CURRENT_VALUE", "ATTR_VALUE_CURRENT_VALUE_TRUE")};
        }
    }
    return found;
}

// The mask is process state, so a test that leaves it enabled would make later tests refuse
// controllers. Disabled with no names is the state in which everything passes.
class DiscoveryMaskTest : public ::testing::Test {
protected:
    void TearDown() override { SetMask({{kMaskType, "ATTR_VALUE_MASK_TYPE_DISABLED"}}); }
};

// The mask type decides how the names are read: enabled passes only the listed names, disabled
// passes all but the listed names, and no type passes nothing.
TEST_F(DiscoveryMaskTest, EnabledDisabledAndMissingTypes)
{
    // Before a run, or after TearDown, both kinds of name pass.
    EXPECT_TRUE(IsControllerAllowedByMask("A"));
    EXPECT_TRUE(IsStorageSystemAllowedByMask("S"));

    EXPECT_EQ(Status(SetMask({{kMaskType, "ATTR_VALUE_MASK_TYPE_ENABLED"}, {kControllerName, "A"}, {kControllerName, "B"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(IsControllerAllowedByMask("A"));
    EXPECT_TRUE(IsControllerAllowedByMask("B"));
    EXPECT_FALSE(IsControllerAllowedByMask("C"));
    // Names are compared with case, so "a" does not match the listed "A".
    EXPECT_FALSE(IsControllerAllowedByMask("a"));
    // No storage system was listed, and under the enabled type an empty list refuses them all,
    // even though the arguments named only controllers.
    EXPECT_FALSE(IsStorageSystemAllowedByMask("S"));

    // A second run replaces the first run's lists.
    SetMask({{kMaskType, "ATTR_VALUE_MASK_TYPE_DISABLED"}, {kControllerName, "A"}});
    // The same name "A" that was let in above is now shut out, because the type turned the list's
    // meaning round. "B" passes only because the first list is gone; had it been kept, "B" would
    // be refused too.
    EXPECT_FALSE(IsControllerAllowedByMask("A"));
    EXPECT_TRUE(IsControllerAllowedByMask("B"));
    EXPECT_TRUE(IsStorageSystemAllowedByMask("S"));

    // Without a type nothing passes until the next run.
    EXPECT_EQ(Status(SetMask({{kControllerName, "A"}})), "ATTR_VALUE_STATUS_SUCCESS");
    // "B" passed a moment ago and is not named in this run, so its refusal comes from the missing
    // type and not from a list.
    EXPECT_FALSE(IsControllerAllowedByMask("B"));
    EXPECT_FALSE(IsStorageSystemAllowedByMask("S"));
}

// The operation is built by hand here because an Arguments pair has room for a name and a value
// but not for an action.
TEST_F(DiscoveryMaskTest, OnlyAbsoluteArgumentsCountAndNamesAreHeldOnce)
{
    Common::shared_ptr<Core::Device> root = NewRoot();
    Common::shared_ptr<Core::DeviceOperation> operation(new Operations::WriteAllowedControllerDiscovery());
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, kMaskType,
                           Core::AttributeValue("ATTR_VALUE_MASK_TYPE_ENABLED"));
    // A relative action is passed over without effect: under the enabled type "X" would pass if it
    // had been listed.
    operation->AddArgument(Core::DeviceOperation::ACTION_RELATIVE_ADD, kControllerName, Core::AttributeValue("X"));
    const char* name = Schema::HardwareIds::DefaultEmulatedControllerName;
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, kControllerName, Core::AttributeValue(name));
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, kControllerName, Core::AttributeValue(name));
    root->PerformOperation(operation);
    EXPECT_FALSE(IsControllerAllowedByMask("X"));
    EXPECT_TRUE(IsControllerAllowedByMask(name));

    // This reader has never been performed, so the current flags it reports must come from the
    // shared mask and not from the operation object that set it.
    Operations::WriteAllowedControllerDiscovery reader;
    Common::shared_ptr<Core::Capability> capability = reader.GetCapability(root);
    const auto types = Instances(capability, kMaskType);
    // Disabled stays the default while enabled is current, hence (true, false) against (false,
    // true).
    EXPECT_EQ(types.at("ATTR_VALUE_MASK_TYPE_DISABLED"), std::make_pair(true, false));
    EXPECT_EQ(types.at("ATTR_VALUE_MASK_TYPE_ENABLED"), std::make_pair(false, true));
    EXPECT_TRUE(Instances(capability, kControllerName).at(name).second);
    // A name that is not in the mask is still offered, or at() would throw; it is just not marked
    // current.
    EXPECT_FALSE(Instances(capability, "ATTR_NAME_STORAGE_SYSTEM_NAME").at("ATTR_VALUE_STORAGE_SYSTEM_NAME_MIRKOSA").second);
}

TEST(StorageSystemProducts, LookupIsExactOverTheFullPadding)
{
    EXPECT_EQ(text(StorageSystemNameForProductId(Schema::HardwareIds::ProductHestrimEl2D)),
              "ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_EL");
    // An id without an exact match gives an empty name, not an error or the nearest product. The
    // empty id is treated the same way.
    EXPECT_EQ(text(StorageSystemNameForProductId("ZX MIRKOSA 10")), "");
    EXPECT_EQ(text(StorageSystemNameForProductId("")), "");
    // Pins the size of the product table, so adding or removing a product means changing this
    // number as well.
    EXPECT_EQ(StorageSystemProducts().size(), 16u);
}

class CapabilityMaskTest : public ::testing::Test {
protected:
    // Switches off every mask by its explicit disable value. An unknown name stops the run, so a
    // misspelt entry in this list would leave the switches after it untouched.
    void TearDown() override
    {
        Arguments off;
        for (const char* name : {"EXPERIMENTAL", "DRL", "GENERIC_CONTROLLER", "OFFLINE", "QUARVEL_DEBUG",
                                 "FLINDARO_DEBUG", "ZRN_SCRIPTING"}) {
            // "OFFLINE", for example, gives the name ATTR_NAME_CAPABILITY_MASK_OFFLINE with the
            // value ATTR_VALUE_CAPABILITY_MASK_OFFLINE_DISABLE.
            off.push_back({std::string("ATTR_NAME_CAPABILITY_MASK_") + name,
                           std::string("ATTR_VALUE_CAPABILITY_MASK_") + name + "_DISABLE"});
        }
        Perform<Operations::WriteSetCapabilityMask>(NewRoot(), off);
    }
};

TEST_F(CapabilityMaskTest, SwitchesFollowTheirValuesAndTheCapabilityShowsThem)
{
    // Unlike the bus rescan operation, this one has no required argument, so an empty run
    // succeeds.
    EXPECT_EQ(Status(Perform<Operations::WriteSetCapabilityMask>(NewRoot())), "ATTR_VALUE_STATUS_SUCCESS");
    // Arguments are applied in order. "YES" is not the enable value, so that switch stays off
    // without failing the run, and of the two DRL values the later one, disable, wins.
    EXPECT_EQ(Status(Perform<Operations::WriteSetCapabilityMask>(
                  NewRoot(), {{"ATTR_NAME_CAPABILITY_MASK_OFFLINE", "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE"},
                              {"ATTR_NAME_CAPABILITY_MASK_ZRN_SCRIPTING", "YES"},
                              {"ATTR_NAME_CAPABILITY_MASK_GENERIC_CONTROLLER",
                               "ATTR_VALUE_CAPABILITY_MASK_GENERIC_CONTROLLER_ENABLE"},
                              {"ATTR_NAME_CAPABILITY_MASK_DRL", "ATTR_VALUE_CAPABILITY_MASK_DRL_ENABLE"},
                              {"ATTR_NAME_CAPABILITY_MASK_DRL", "ATTR_VALUE_CAPABILITY_MASK_DRL_DISABLE"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE));
    EXPECT_FALSE(IsCapabilityMaskOn(CAPABILITY_MASK_ZRN_SCRIPTING));
    EXPECT_FALSE(IsCapabilityMaskOn(CAPABILITY_MASK_DRL));
    // The catalogue names unknown models while the generic switch is on.
    EXPECT_EQ(text(ControllerNameForId("1")), "ATTR_VALUE_CONTROLLER_NAME_GENERIC");

    Operations::WriteSetCapabilityMask reader;
    const auto offline = Instances(reader.GetCapability(NewRoot()), "ATTR_NAME_CAPABILITY_MASK_OFFLINE");
    // Enable is current without being the default, and disable is the default without being
    // current, so the pairs mirror each other.
    EXPECT_EQ(offline.at("ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE"), std::make_pair(false, true));
    EXPECT_EQ(offline.at("ATTR_VALUE_CAPABILITY_MASK_OFFLINE_DISABLE"), std::make_pair(true, false));
}

TEST_F(CapabilityMaskTest, UnknownNameOrActionStopsTheRunAndKeepsEarlierChanges)
{
    // The unknown name sits in the middle on purpose: the argument before it has taken effect, the
    // one after it is never reached, and nothing is rolled back.
    const Core::OperationReturn result = Perform<Operations::WriteSetCapabilityMask>(
        NewRoot(), {{"ATTR_NAME_CAPABILITY_MASK_EXPERIMENTAL", "ATTR_VALUE_CAPABILITY_MASK_EXPERIMENTAL_ENABLE"},
                    {"ATTR_NAME_CAPABILITY_MASK_UNKNOWN", "X"},
                    {"ATTR_NAME_CAPABILITY_MASK_OFFLINE", "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE"}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE");
    // The failure does not say which argument caused it.
    EXPECT_FALSE(result.HasAttribute("ATTR_NAME_ARGUMENT_NAME"));
    EXPECT_TRUE(IsCapabilityMaskOn(CAPABILITY_MASK_EXPERIMENTAL));
    EXPECT_FALSE(IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE));

    Common::shared_ptr<Core::DeviceOperation> operation(new Operations::WriteSetCapabilityMask());
    // Name and value are both valid here, so the failure can come only from the relative action.
    operation->AddArgument(Core::DeviceOperation::ACTION_RELATIVE_ADD, "ATTR_NAME_CAPABILITY_MASK_OFFLINE",
                           Core::AttributeValue("ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE"));
    EXPECT_EQ(Status(NewRoot()->PerformOperation(operation)), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_FALSE(IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE));
}

std::uint32_t DriverSwitch()
{
    // Starts at a value that no caller expects, so a driver call that reports success without
    // writing the switch still fails the comparison with 0 or 1.
    std::uint32_t value = 7;
    EXPECT_EQ(DexmoRescanSwitch(1, &value, 0), kDXSInfoNoErr);
    return value;
}

Core::OperationReturn SetRescan(const Arguments& arguments)
{
    return Perform<Operations::WriteBusRescanType>(NewRoot(), arguments);
}

// The three types map to a process switch and a driver switch: all enabled gives true and 1,
// discovery disabled gives true and 0, all disabled gives false and 0. The last step goes back to
// all enabled, which the next test relies on.
TEST(BusRescanType, SetsTheProcessAndDriverSwitches)
{
    Operations::WriteBusRescanType reader;
    // All enabled is both the default and the current type before a run.
    EXPECT_EQ(Instances(reader.GetCapability(NewRoot()), "ATTR_NAME_BUS_RESCAN_TYPE")
                  .at("ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED"),
              std::make_pair(true, true));

    EXPECT_EQ(Status(SetRescan({{"ATTR_NAME_BUS_RESCAN_TYPE", "ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(IsBusRescanEnabled());
    EXPECT_EQ(DriverSwitch(), 0u);
    EXPECT_TRUE(Instances(reader.GetCapability(NewRoot()), "ATTR_NAME_BUS_RESCAN_TYPE")
                    .at("ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED")
                    .second);

    SetRescan({{"ATTR_NAME_BUS_RESCAN_TYPE", "ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED"}});
    EXPECT_FALSE(IsBusRescanEnabled());
    EXPECT_EQ(DriverSwitch(), 0u);
    SetRescan({{"ATTR_NAME_BUS_RESCAN_TYPE", "ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED"}});
    EXPECT_TRUE(IsBusRescanEnabled());
    EXPECT_EQ(DriverSwitch(), 1u);
}

TEST(BusRescanType, MissingOrInexactValueChangesNothing)
{
    const Core::OperationReturn missing = SetRescan({});
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_BUS_RESCAN_TYPE");
    // Only the case of the last word differs from a valid value, which is enough to be rejected. A
    // missing argument and an invalid one have separate statuses.
    const Core::OperationReturn invalid =
        SetRescan({{"ATTR_NAME_BUS_RESCAN_TYPE", "ATTR_VALUE_BUS_RESCAN_TYPE_ALL_disabled"}});
    EXPECT_EQ(Status(invalid), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_TRUE(IsBusRescanEnabled());
    EXPECT_EQ(DriverSwitch(), 1u);
}

TEST(StorageReenumerate, CapabilityAndAvailabilityByDeviceKind)
{
    Common::shared_ptr<Core::Device> root = NewRoot();
    Common::shared_ptr<Core::Device> local(new Schema::ArrayController(nullptr, 0, 32, 128, "L"));
    local->AddAttribute(Core::AttributePair("ATTR_NAME_LOCATION", Core::AttributeValue("ATTR_VALUE_LOCATION_LOCAL")));
    local->AddAttribute(Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_OK")));
    Common::shared_ptr<Core::Device> remote(new Schema::ArrayController(nullptr, 1, 32, 128, "R"));
    remote->AddAttribute(Core::AttributePair("ATTR_NAME_LOCATION", Core::AttributeValue("ATTR_VALUE_LOCATION_REMOTE")));
    root->AddDevice(local);
    root->AddDevice(remote);

    Operations::WriteStorageReenumerate operation;
    // A controller is offered three types of re-enumeration, the root only one.
    EXPECT_EQ(Instances(operation.GetCapability(local), "ATTR_NAME_REENUMERATE_TYPE").size(), 3u);
    EXPECT_EQ(Instances(operation.GetCapability(root), "ATTR_NAME_REENUMERATE_TYPE").size(), 1u);
    EXPECT_TRUE(operation.Filter()->Apply(local).IsAvailable());
    const Core::FilterReturn refused = operation.Filter()->Apply(remote);
    EXPECT_FALSE(refused.IsAvailable());
    EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")), "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");

    // An empty list counts as success, since no operation in it failed.
    EXPECT_TRUE(AllOperationsSucceeded(Common::list<Core::OperationReturn>()));
    EXPECT_EQ(Status(Perform<Operations::WriteStorageReenumerate>(
                  local, {{"ATTR_NAME_REENUMERATE_TYPE", "ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
}

TEST(StorageReenumerate, LogicalPredicateWalksOnlyControllersBoxesArraysAndLogicalDrives)
{
    // Expected answers for one device type. discoverArrays also covers initiators, and recurse
    // also covers the refresh of write operations, because the predicate answers alike for both in
    // every row.
    struct Row {
        const char* type;
        bool discoverArrays;
        bool discoverOther;
        bool recurse;
        bool stale;
    };
    // Controllers and storage systems look for arrays but not for physical drives, and keep their
    // children. Arrays and logical drives discover everything asked here and mark their children
    // stale. Physical drives and enclosures end the walk.
    const Row rows[] = {
        {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", true, false, true, false},
        {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", true, false, true, false},
        {"ATTR_VALUE_TYPE_ARRAY", true, true, true, true},
        {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", true, true, true, true},
        {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", false, false, false, false},
        {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", false, false, false, false},
    };
    const LogicalReenumeratePredicate predicate;
    for (const Row& row : rows) {
        Common::shared_ptr<Core::Device> device = NewRoot();
        // The predicate goes by the type attribute, so a root given the row's type serves for each
        // kind of device.
        device->AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(row.type)));
        EXPECT_EQ(predicate.ShouldDiscover(device, "OPERATION_DISCOVER_ARRAYS"), row.discoverArrays) << row.type;
        EXPECT_EQ(predicate.ShouldDiscover(device, "OPERATION_DISCOVER_INITIATORS"), row.discoverArrays) << row.type;
        EXPECT_EQ(predicate.ShouldDiscover(device, "OPERATION_DISCOVER_PHYSICAL_DRIVES"), row.discoverOther)
            << row.type;
        EXPECT_EQ(predicate.ShouldRecurse(device, 0), row.recurse) << row.type;
        EXPECT_EQ(predicate.ShouldRefreshOperation(device, "OPERATION_WRITE_X"), row.recurse) << row.type;
        EXPECT_EQ(predicate.ShouldMarkChildrenStale(device), row.stale) << row.type;
        // Reads are wanted for every type, even those the walk does not enter, so the row has no
        // column for them.
        EXPECT_TRUE(predicate.ShouldRead(device, "OPERATION_READ_X"));
    }
}

// The order matters: operations are registered, then enabled for the root's type, and only then
// does CreateOperations fill the device.
TEST(DiscoveryRegistration, RootOperationsAreOfferedOnceEnabled)
{
    RegisterDiscoveryOperations();
    for (const char* name : {"OPERATION_DISCOVER_ARRAY_CONTROLLERS", "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY",
                             "OPERATION_WRITE_SET_CAPABILITY_MASK", "OPERATION_WRITE_BUS_RESCAN_TYPE"}) {
        EnableOperation("ATTR_VALUE_TYPE_MOD_ROOT", name);
    }
    Common::shared_ptr<Core::Device> root = NewRoot();
    root->CreateOperations();
    EXPECT_TRUE(root->HasOperation("OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"));
    EXPECT_TRUE(root->HasOperation("OPERATION_WRITE_SET_CAPABILITY_MASK"));
    EXPECT_TRUE(root->HasOperation("OPERATION_WRITE_BUS_RESCAN_TYPE"));
    // Discover operations are listed by enumeration; the type's list holds it.
    bool discoverListed = false;
    // This list belongs to the ModRoot type and not to the root made above.
    Core::OperationList& listed = DeviceOperationRegistry<Schema::ModRoot>::List();
    for (Core::OperationList::iterator it = listed.begin(); it != listed.end(); ++it) {
        discoverListed = discoverListed || text((*it)->Name()) == "OPERATION_DISCOVER_ARRAY_CONTROLLERS";
    }
    EXPECT_TRUE(discoverListed);

    // Performed by name, as the front end's set-up does.
    Common::shared_ptr<Core::DeviceOperation> mask = root->GetOperation("OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY");
    mask->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, kMaskType,
                      Core::AttributeValue("ATTR_VALUE_MASK_TYPE_ENABLED"));
    mask->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, kControllerName, Core::AttributeValue("A"));
    EXPECT_EQ(Status(root->PerformOperation(mask)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(IsControllerAllowedByMask("B"));
    // This test has no fixture to reset the mask. Left enabled with only "A" listed, it would
    // refuse every other controller in tests that run later in the same process.
    SetMask({{kMaskType, "ATTR_VALUE_MASK_TYPE_DISABLED"}});
}

} // namespace

}  // namespace RootOperationsTestFile
