// The shared availability filters of the configuration writes on trees that
// whole refreshes of emulated machines built. Where the machine cannot hold
// a state (a text no read publishes, an array without data drives), the
// test changes the one fact it is about on the read tree.

#include "command/bmic/drive_map.h"
#include "core/operation/operation_registration.h"
#include "operations/filters/configuration_filters.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/create/create_array.h"
#include "schema/array/array.h"
#include "schema/cache/cache_operations.h"
#include "schema/deletion/block_commands.h"
#include "frontend/capture_tree.h"
#include "write_machine_fixture.h"

namespace AvailabilityFiltersMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kCreate = "OPERATION_WRITE_CREATE_ARRAY";

// An available answer becomes the empty string, so in the expectations of these tests "" means
// that the filter lets the device pass.
std::string Reason(const Core::FilterReturn& answer)
{
    return answer.IsAvailable() ? std::string() : text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
}

// Applies a filter to a device directly, with no operation around it, so the reason returned is
// that filter's alone. The template accepts any type with a matching Apply.
template <class F>
std::string Check(F filter, const DevicePtr& device)
{
    return Reason(filter.Apply(device));
}

// Changes a fact on the device in the tree only; the emulated machine keeps its own state. The
// tests therefore call it after Refresh, on the tree that was just read.
void Set(const DevicePtr& device, const char* name, const char* value)
{
    Core::AttributePublisher::PublishAttributeAlways(*device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Sixteen bays fill a box, so the 33 drives of the first test occupy boxes 1 and 2 and bay 1 of
// box 3. Serial numbers follow the index and do not repeat.
json Drives(int count, std::uint64_t blocks = 585937500)
{
    json drives = json::array();
    for (int i = 0; i < count; ++i) {
        drives.push_back({{"bay", i % 16 + 1}, {"box", i / 16 + 1}, {"serialNumber", "ZRNF" + std::to_string(1000 + i)},
                          {"blocks", blocks}});
    }
    return drives;
}

// Each logical drive takes only 10000 blocks per drive, so 32 of them need 320000, and space does
// not run out before the count limit is reached.
json Logical(int count, const char* raid = "0")
{
    json drives = json::array();
    for (int i = 0; i < count; ++i) {
        drives.push_back({{"raid", raid}, {"blocksPerDrive", 10000}});
    }
    return drives;
}

class AvailabilityFiltersTest : public WriteMachineTest {};

TEST_F(AvailabilityFiltersTest, CreateArrayCountsArraysAndLogicalDrivesAgainstTheLogicalDriveLimit)
{
    // 31 arrays of one drive with one logical drive each, two drives left.
    Machine([](json& c) {
        // Two drives stay unassigned on purpose. One becomes the 32nd array, and the other is
        // still there afterwards, so the last refusal cannot be for lack of drives.
        c["physicalDrives"] = Drives(33);
        c["arrays"] = json::array();
        for (int i = 0; i < 31; ++i) {
            c["arrays"].push_back({{"physicalDrives", {i}}, {"logicalDrives", Logical(1)}});
        }
    }, false);
    Refresh();
    DevicePtr controller = Controller();
    ASSERT_TRUE(controller);
    // The numbers in this test are built around a limit of 32. Were the emulated controller to
    // report another one, the checks below would prove nothing, so the test stops here.
    ASSERT_EQ(dynamic_cast<BMICDevice*>(controller.get())->getMaxLogicalDrives(), 32);
    ASSERT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 31u);
    // With 31 arrays and 31 logical drives there is room for exactly one more.
    EXPECT_EQ(Refusal(controller, kCreate), "");
    // The 32nd array, unsaved: 32 arrays and 31 logical drives.
    std::vector<DevicePtr> drives = All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    // The arrays took the drives with index 0 to 30, so index 31 is the first one left over.
    ASSERT_EQ(Status(PerformOffered(controller, kCreate, {{"ATTR_NAME_UNIQUE_ID", Id(drives[31])}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The offered operations follow the tree at its next enumeration; the
    // unsaved array stays through it.
    const Core::Device::ReenumeratePredicate everything;
    controller->Reenumerate(everything);
    ASSERT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 32u);
    // There are still only 31 logical drives, so it is the number of arrays that reaches the
    // limit. An array without a logical drive counts too, as it will need one.
    EXPECT_EQ(Refusal(controller, kCreate), "ATTR_VALUE_UNAVAILABLE_REASON_MAX_ARRAY_COUNT_REACHED");

    // One array holding 31 logical drives, then 32.
    for (int count : {31, 32}) {
        Machine([count](json& c) { c["arrays"][0]["logicalDrives"] = Logical(count, "1"); }, false);
        Refresh();
        ASSERT_EQ(All("ATTR_VALUE_TYPE_LOGICAL_DRIVE").size(), static_cast<std::size_t>(count));
        EXPECT_EQ(Refusal(Controller(), kCreate),
                  count == 31 ? "" : "ATTR_VALUE_UNAVAILABLE_REASON_MAX_ARRAY_COUNT_REACHED");
    }
}

TEST_F(AvailabilityFiltersTest, UnassignedDrivesInPredictiveFailureCountOnlyWithoutPredictiveSpareRebuild)
{
    for (bool rebuild : {false, true}) {
        Machine([rebuild](json& c) {
            // Marks the drives with index 2 to 7, which no array uses. Index 2 is the drive in bay
            // 3, whose status is checked below.
            for (int i = 2; i < 8; ++i) {
                c["physicalDrives"][i]["predictiveFailure"] = true;
            }
            SetFeatures(c, kPredictiveSpareRebuildSupported, rebuild);
        });
        Refresh();
        // These two assertions make sure that both facts, the failing drives and the state of the
        // rebuild feature, came through the refresh. Otherwise the final check could pass for the
        // wrong reason.
        ASSERT_EQ(Attr(Bay(3), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE");
        ASSERT_EQ(Controller()->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                         "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED"),
                  rebuild);
        // With predictive spare rebuild enabled, a drive that is expected to fail does not count
        // as available for a new array. Without it the same drives are accepted.
        EXPECT_EQ(Refusal(Controller(), kCreate),
                  rebuild ? "ATTR_VALUE_UNAVAILABLE_REASON_UNASSIGNED_DRIVES_FOR_CREATION_NOT_AVAILABLE" : "");
    }
}

TEST_F(AvailabilityFiltersTest, CreateLogicalDriveTestsTheOffsetTheSizeAndTheDataDrives)
{
    // An array of one drive, so the free blocks are the size before rounding.
    for (bool largeDrives : {false, true}) {
        Machine([largeDrives](json& c) {
            c["arrays"][0]["physicalDrives"] = {0};
            c["arrays"][0]["logicalDrives"] = Logical(1);
            SetFeatures(c, largeDrives ? static_cast<std::uint32_t>(kLargeDrives) : 0u);
        });
        Refresh();
        const DevicePtr array = Array();
        ASSERT_TRUE(array);
        EXPECT_EQ(Check(FilterCreateLogicalDrive(false, false), array), "") << "the machine's own array has room";
        // Offsets beyond 32 bits: only a controller with large drives reaches them.
        Set(array, "ATTR_NAME_NEXT_DATA_OFFSET", "4294967295");
        EXPECT_EQ(Check(FilterCreateLogicalDrive(false, false), array), "");
        Set(array, "ATTR_NAME_NEXT_DATA_OFFSET", "4294967296");
        EXPECT_EQ(Check(FilterCreateLogicalDrive(false, false), array),
                  largeDrives ? "" : "ATTR_VALUE_UNAVAILABLE_REASON_MAX_CREATEABLE_OFFSET_REACHED");
    }
    const DevicePtr array = Array();
    // Back to the start of the drives, so that from here on only the free blocks decide.
    Set(array, "ATTR_NAME_NEXT_DATA_OFFSET", "0");
    // Sizes below the cylinder limit round down to whole cylinders of 16065
    // blocks: 32129 free blocks give one, 32130 two.
    struct Case {
        const char* freeBlocks;
        bool caching;
        bool room;
    };
    // The same rounding applies to caching arrays, which need far more room. 2104514 blocks round
    // down to 130 cylinders, 2088450 blocks, and are refused; 2104515 are exactly 131 cylinders
    // and pass. For data arrays one cylinder is too little and two are enough.
    const Case cases[] = {{"32129", false, false},  {"32130", false, true},   {"2097151", true, false},
                          {"2104514", true, false}, {"2104515", true, true}};
    for (const Case& c : cases) {
        Set(array, "ATTR_NAME_FREE_BLOCKS", c.freeBlocks);
        // The array type and the filter's caching argument are set from the same flag, so they
        // agree and the refusal can be about space only.
        Set(array, "ATTR_NAME_ARRAY_TYPE", c.caching ? "ATTR_VALUE_ARRAY_TYPE_CACHE" : "ATTR_VALUE_ARRAY_TYPE_DATA");
        EXPECT_EQ(Check(FilterCreateLogicalDrive(false, c.caching), array),
                  c.room ? "" : "ATTR_VALUE_UNAVAILABLE_REASON_SPACE_FOR_CREATION_NOT_AVAILABLE")
            << c.freeBlocks;
    }
    // The last case left the array marked as a cache. It has to be a data array again for the
    // checks that follow.
    Set(array, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_DATA");
    // Asked of the controller and not of the array. The array below it still has the 2104515 free
    // blocks of the last case, so there is space to configure.
    EXPECT_EQ(Check(FilterConfigureUnusedSpace(), Controller()), "");

    // An array without data drives has no room rather than a division by zero.
    Schema::Array* bare = dynamic_cast<Schema::Array*>(array.get());
    ASSERT_NE(bare, nullptr);
    // Empties the map held by the array itself. The free blocks still read 2104515, yet the answer
    // is about the array's status and not its space.
    bare->GetDataDriveMap().Clear();
    EXPECT_EQ(Check(FilterCreateLogicalDrive(false, false), array), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
}

TEST_F(AvailabilityFiltersTest, AControllerIsConfiguredWithLogicalDrivesAndAnOkDrive)
{
    Machine([](json& c) {
        // Both drives have failed while the controller still counts two logical drives. The count
        // alone would pass, so the refusal comes from the drives.
        c["physicalDrives"] = Drives(2);
        c["physicalDrives"][0]["failed"] = true;
        c["physicalDrives"][1]["failed"] = true;
        c["arrays"][0]["logicalDrives"] = Logical(2, "1");
    });
    Refresh();
    ASSERT_EQ(Attr(Controller(), "ATTR_NAME_LOGICAL_DRIVE_COUNT"), "2");
    EXPECT_EQ(Check(FilterConfiguredController(), Controller()), "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED");

    // The same machine with one drive working again: a single OK drive is enough.
    Machine([](json& c) {
        c["physicalDrives"] = Drives(2);
        c["physicalDrives"][0]["failed"] = true;
        c["arrays"][0]["logicalDrives"] = Logical(2, "1");
    });
    Refresh();
    // Asked of the array this time, so the filter has to find the controller from a device below
    // it.
    EXPECT_EQ(Check(FilterConfiguredController(), Array()), "");
    // Blanks, a sign and a zero read as no logical drive.
    Set(Controller(), "ATTR_NAME_LOGICAL_DRIVE_COUNT", " +0");
    EXPECT_EQ(Check(FilterConfiguredController(), Controller()), "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED");
}

TEST_F(AvailabilityFiltersTest, DeletingALogicalDriveDependsOnItsPlaceInTheArray)
{
    // A controller that moves no logical drive within its array.
    Machine([](json& c) {
        c["arrays"][0]["logicalDrives"] = Logical(2, "1");
        c["features"]["moveLogicalDrive"] = false;
    });
    Refresh();
    const std::vector<DevicePtr> logical = All("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    ASSERT_EQ(logical.size(), 2u);
    // Confirms which logical drive the controller counts as the last deletable one, since the
    // expectations below depend on logical[1] being it.
    ASSERT_EQ(Attr(Array(), "ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE"), Attr(logical[1], "ATTR_NAME_DRIVE_NUMBER"));
    EXPECT_EQ(Check(FilterDeleteableLogicalDrive(), logical[1]), "");
    EXPECT_EQ(Check(FilterDeleteableLogicalDrive(), logical[0]), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED")
        << "no move support for a drive in the middle";

    // The tests of the controller are made only for a drive that is not the last.
    Set(Controller(), "ATTR_NAME_CACHE_ARRAY_COUNT", "1");
    // First the caching filter alone, to show the reason it gives. The delete filter then returns
    // that same reason for the first drive and does not ask at all for the last one.
    EXPECT_EQ(Check(FilterIsNotCaching(), logical[0]), "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_CONTROLLER_HAS_CACHE_DRIVE");
    EXPECT_EQ(Check(FilterDeleteableLogicalDrive(), logical[1]), "");
    EXPECT_EQ(Check(FilterDeleteableLogicalDrive(), logical[0]),
              "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_CONTROLLER_HAS_CACHE_DRIVE");
    // Cleared again, or this reason would hide the ones expected from the caching links below.
    Set(Controller(), "ATTR_NAME_CACHE_ARRAY_COUNT", "0");

    // Caching links naming each other: the nested check runs once.
    for (int i = 0; i < 2; ++i) {
        Set(logical[i], "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
        // 1 - i picks the other drive, so 0 names 1 and 1 names 0. The temporary string lives
        // until the end of the call, which is long enough for c_str().
        Set(logical[i], "ATTR_NAME_CACHE_LUN", Attr(logical[1 - i], "ATTR_NAME_DRIVE_NUMBER").c_str());
    }
    // The drive asked about is the last of its array, but the one it is linked to is not, so the
    // reason names the cache drive. Asked from the other end, the first drive is itself not the
    // last and the reason names the primary one.
    EXPECT_EQ(Check(FilterDeleteableLogicalDrive(), logical[1]),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_LAST_CACHE_LOGICAL_DRIVE_IN_CACHE_ARRAY");
    EXPECT_EQ(Check(FilterDeleteableLogicalDrive(), logical[0]),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_LAST_PRIMARY_LOGICAL_DRIVE_IN_ARRAY");
}

TEST_F(AvailabilityFiltersTest, KindsOfArraysAndLogicalDrives)
{
    Machine();
    Refresh();
    const DevicePtr array = Array();
    const DevicePtr logical = First("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    EXPECT_EQ(Check(FilterIsDataLogicalDevice(false), array), "");
    // With true even an ordinary data array is refused. A physical drive, being neither an array
    // nor a logical drive, still passes with the same argument two lines down.
    EXPECT_EQ(Check(FilterIsDataLogicalDevice(true), array), "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
    EXPECT_EQ(Check(FilterIsDataLogicalDevice(false), logical), "");
    EXPECT_EQ(Check(FilterIsDataLogicalDevice(true), Bay(3)), "");
    EXPECT_EQ(Check(FilterIsNotBackupLogicalDevice(), array), "");
    // One change of type turns both answers: an orphaned split mirror backup is refused as a
    // backup and is no longer a data array either.
    Set(array, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN");
    EXPECT_EQ(Check(FilterIsNotBackupLogicalDevice(), array), "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
    EXPECT_EQ(Check(FilterIsDataLogicalDevice(false), array), "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
}

TEST_F(AvailabilityFiltersTest, TransformationsNeedEveryControllerOfTheDomainToHaveATransformationCache)
{
    // A controller without batteries has no transformation cache; it splits no mirrors either.
    Machine([](json& c) {
        // Without batteries the size of the transformation cache reads as zero, which the first
        // check relies on. The two mirror settings serve the split mirror check further down.
        c["cache"]["batteries"] = 0;
        c["features"]["splitMirror"] = false;
        c["mirrorGroupInfo"] = false;
    });
    Refresh();
    const DevicePtr array = Array();
    const DevicePtr logical = First("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    EXPECT_EQ(Check(FilterTransformationCapable(), logical), "ATTR_VALUE_UNAVAILABLE_REASON_TRANSFORMATION_SIZE_ZERO");
    // Only this size changes between the refusal above and the pass below, so the same logical
    // drive shows that the cache size decides.
    Set(Controller(), "ATTR_NAME_TRANSFORMATION_CACHE_SIZE", "512");
    EXPECT_EQ(Check(FilterArrayLDStatus(), array), "");
    EXPECT_EQ(Check(FilterTransformationCapable(), logical), "");
    EXPECT_EQ(Check(FilterTransformationCapable(), Controller()), "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN")
        << "no array at or above a controller: the walk up ends at the root";
    // The array passed its status check a moment ago. One failed logical drive on it is enough to
    // turn the answer.
    Set(logical, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED");
    EXPECT_EQ(Check(FilterArrayLDStatus(), array), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_FAILED_LOGICAL_DRIVE");
    EXPECT_EQ(Check(FilterSplitMirrorSupported(), array), "ATTR_VALUE_UNAVAILABLE_REASON_JOIN_SPLIT_NOT_SUPPORTED");

    // Two controllers in one storage system: the emulated boxes answer no
    // transformation cache, so the domain is built by hand.
    using namespace CaptureTree;
    const DevicePtr handRoot = makeRoot();
    const DevicePtr box = add(handRoot, "ATTR_VALUE_TYPE_STORAGE_SYSTEM");
    const DevicePtr first = add(box, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", {{"ATTR_NAME_TRANSFORMATION_CACHE_SIZE", "512"}});
    const DevicePtr second = add(box, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", {{"ATTR_NAME_TRANSFORMATION_CACHE_SIZE", "512"}});
    // The array hangs below the storage system and not below either controller, so both
    // controllers belong to its domain.
    const DevicePtr boxArray = add(box, "ATTR_VALUE_TYPE_ARRAY");
    const DevicePtr boxLogical = add(boxArray, "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    EXPECT_EQ(Check(FilterTransformationCapable(), boxLogical), "");
    // The first controller keeps its 512. A single controller of the domain without a
    // transformation cache is enough for a refusal.
    Set(second, "ATTR_NAME_TRANSFORMATION_CACHE_SIZE", "0");
    EXPECT_EQ(Check(FilterTransformationCapable(), boxLogical), "ATTR_VALUE_UNAVAILABLE_REASON_TRANSFORMATION_SIZE_ZERO");
    (void)first;
    // This tree was built by the test and is not the one the fixture refreshes, so the test resets
    // it itself.
    handRoot->Reset();
}

TEST_F(AvailabilityFiltersTest, CacheStatusAndEncryptionLock)
{
    Machine();
    Refresh();
    const DevicePtr controller = Controller();
    const DevicePtr array = Array();
    // The facts set here stay in place and add up, so the order of the steps matters: a cache that
    // is not configured passes, disabling it brings the refusal, and the absent controller then
    // lifts it although the cache is still disabled.
    Set(controller, "ATTR_NAME_CACHE_STATUS", "ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED");
    EXPECT_EQ(Check(FilterCacheStatus(), array), "");
    Set(controller, "ATTR_NAME_CACHE_DISABLED", "ATTR_VALUE_CACHE_DISABLED_TRUE");
    EXPECT_EQ(Check(FilterCacheStatus(), array), "ATTR_VALUE_UNAVAILABLE_REASON_CACHE_STATUS_NOT_OK");
    Set(controller, "ATTR_NAME_CONTROLLER_STATE", "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_PRESENT");
    EXPECT_EQ(Check(FilterCacheStatus(), array), "") << "an absent controller is not held against it";
    // A fresh root has no controller to ask, which is a reason of its own and not a pass.
    EXPECT_EQ(Check(FilterCacheStatus(), OperationsTest::NewRoot()),
              "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED");
    EXPECT_EQ(Check(FilterEncryptionCheckControllerLockout(), array), "");
    // Before this the same filter let the array pass. Now the lock is published on the controller,
    // and the filter is applied to the controller itself.
    Set(controller, "ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE");
    EXPECT_EQ(Check(FilterEncryptionCheckControllerLockout(), controller),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED");
}

TEST_F(AvailabilityFiltersTest, AWriteHeldInTheVirtualStateBlocksUntilItIsSaved)
{
    AttachRegistrationRows(REGISTRATION_GROUP_CACHE, &Operations::RegisterCacheOperationClasses);
    RegisterCacheOperations();
    Machine();
    Refresh();
    EXPECT_EQ(Check(FilterIsVirtualStateCacheEmpty(), Array()), "");
    // The settings are made at the root and cover the whole tree. From here on a write is held
    // back and not sent until the virtual state is saved.
    ASSERT_EQ(Status(OperationsTest::Perform<Operations::WriteCacheSettings>(
                  root, {{"ATTR_NAME_CACHEMOD", "ATTR_VALUE_CACHEMOD_ENABLED"},
                         {"ATTR_NAME_VIRTUAL_STATE", "ATTR_VALUE_VIRTUAL_STATE_ENABLED"},
                         {"ATTR_NAME_DEVICE_CACHE_DEFAULT", "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    // Taken after the refresh, so its traffic is not counted. The same mark serves both checks
    // below: no write while the command is held, exactly one after saving.
    const std::size_t before = LogSize();
    // One block written to the logical drive: a write the virtual state plays.
    const DevicePtr logical = First("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    // Only the first byte is given; the language fills the rest of the block with zeros.
    const unsigned char block[Schema::kLogicalDriveBlockSize] = {0x5A};
    Schema::WriteLogicalDriveBlock write(0, 7, 1, block);
    // The command reports success although nothing has reached the controller yet, so its result
    // does not tell whether it was sent.
    ASSERT_TRUE(write.execute(*dynamic_cast<BMICDevice*>(logical.get())));
    EXPECT_TRUE(WritesSince(before).empty()) << "the write waits in the virtual state";
    EXPECT_EQ(Check(FilterIsVirtualStateCacheEmpty(), Array()),
              "ATTR_VALUE_UNAVAILABLE_REASON_VIRTUAL_STATE_HAS_UNSAVED_COMMANDS");
    ASSERT_EQ(Status(OperationsTest::Perform<Operations::WriteSaveVirtualState>(Controller())),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Saving empties the virtual state, so the filter lets the array pass again without a new
    // refresh.
    EXPECT_EQ(Check(FilterIsVirtualStateCacheEmpty(), Array()), "");
    const std::vector<Bmic> sent = WritesSince(before);
    ASSERT_EQ(sent.size(), 1u) << "saving sends it";
    EXPECT_EQ(sent[0].command, 0x30);
    // The cache mode was turned on through the root by this test, so the test turns it off again.
    OperationsTest::Perform<Operations::WriteCacheSettings>(root, {{"ATTR_NAME_CACHEMOD", "ATTR_VALUE_CACHEMOD_DISABLED"}});
}

} // namespace

}  // namespace AvailabilityFiltersMachineTestFile
