/*
 * Runs the capability queries of the set-up code against a small hand-built argument tree and
 * checks what they offer, what they take as default and which limits they read. CreateTree builds
 * the tree, Fixture puts it behind a create and a migrate operation on a test device, and the
 * tests walk it with RAID level, parity group count, stripe size and sectors. The operation list
 * behind Node is shared by the tests here, so a Fixture fills it before asking and empties it at
 * the end. The last test counts how often a tree is built, with and without a KeptCapabilities
 * scope.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "frontend/setup/capability_queries.h"
#include "setup_test_devices.h"

namespace SetupCapabilityQueriesTestFile {

using namespace SetupTest;
using Common::shared_ptr;
using Common::string;

namespace {

// A tag value of this file's own gives Node and Recording their own instantiations, apart from
// those of the neighbouring test files.
const int TAG = 153;
typedef TestTree::Node<TAG> N;
typedef Recording<TAG> Op;

// The argument chain of a logical-drive create (and migrate) operation.
shared_ptr<Core::Capability> CreateTree()
{
    // Classes and instances alternate on the way down: a class names an argument, an instance
    // below it is one offered value. The queries descend the same way, so a value counts as
    // offered only in the branch it hangs in.
    shared_ptr<Core::Capability> tree = Root();
    shared_ptr<Core::Capability> raid = Under(tree, Class("ATTR_NAME_RAID"));

    // The true flag marks the default. RAID 5 is the one RAID instance carrying it, so
    // defaultRaidLevel answers ATTR_VALUE_RAID_5.
    shared_ptr<Core::Capability> raid5 = Under(raid, Instance("ATTR_VALUE_RAID_5", true));
    shared_ptr<Core::Capability> stripes5 = Under(raid5, Class("ATTR_NAME_STRIPE_SIZE"));
    shared_ptr<Core::Capability> s128 = Under(stripes5, Instance("128", true));
    shared_ptr<Core::Capability> sectors = Under(s128, Class("ATTR_NAME_SECTORS"));
    shared_ptr<Core::Capability> s32 = Under(sectors, Instance("32", true));
    // The deepest size class of the tree: its bounds of 100 to 1000 are reached only through RAID
    // 5, stripe 128 and 32 sectors.
    shared_ptr<Core::Capability> size32 = Under(s32, Class("ATTR_NAME_USEABLE_BLOCKS"));
    Set(size32, "ATTR_NAME_MINIMUM_VALUE", "100");
    Set(size32, "ATTR_NAME_MAXIMUM_VALUE", "1000");
    // Offered but neither default nor followed by sizes: isSectorsOffered accepts 63, while
    // defaultSectors still answers 32.
    Under(sectors, Instance("63"));
    // Stripe 256 has its sizes directly below it and no sectors class. That makes defaultSectors
    // empty here and lets sizeLimits show that it reads 200 to 2000 when the sectors lead nowhere.
    shared_ptr<Core::Capability> s256 = Under(stripes5, Instance("256"));
    shared_ptr<Core::Capability> size256 = Under(s256, Class("ATTR_NAME_USEABLE_BLOCKS"));
    Set(size256, "ATTR_NAME_MINIMUM_VALUE", "200");
    Set(size256, "ATTR_NAME_MAXIMUM_VALUE", "2000");

    // RAID 50 has a parity group level between the RAID instance and the stripe sizes, so each
    // count brings sizes of its own: 64 for two groups, 32 for three.
    shared_ptr<Core::Capability> raid50 = Under(raid, Instance("ATTR_VALUE_RAID_50"));
    shared_ptr<Core::Capability> groups = Under(raid50, Class("ATTR_NAME_PARITY_GROUP_COUNT"));
    shared_ptr<Core::Capability> two = Under(groups, Instance("2", true));
    Under(Under(two, Class("ATTR_NAME_STRIPE_SIZE")), Instance("64", true));
    // Neither 3 nor its stripe size 32 is a default. An offered count hides the RAID instance's
    // own size, so 16 is refused with three groups.
    shared_ptr<Core::Capability> three = Under(groups, Instance("3"));
    Under(Under(three, Class("ATTR_NAME_STRIPE_SIZE")), Instance("32"));
    // The RAID instance's own stripe sizes, for counts that are not offered.
    Under(Under(raid50, Class("ATTR_NAME_STRIPE_SIZE")), Instance("16"));

    // RAID 10 carries its sizes right below the RAID instance, where sizeLimitsForRaid looks for
    // them without a stripe size.
    shared_ptr<Core::Capability> raid10 = Under(raid, Instance("ATTR_VALUE_RAID_10"));
    shared_ptr<Core::Capability> size10 = Under(raid10, Class("ATTR_NAME_USEABLE_BLOCKS"));
    Set(size10, "ATTR_NAME_MINIMUM_VALUE", "5");
    Set(size10, "ATTR_NAME_MAXIMUM_VALUE", "50");
    return tree;
}

// Holds the device and the operations the queries are asked about. The constructor has to fill the
// list before CreateOperations, and the lookups by name come after that.
struct Fixture {
    shared_ptr<Core::Device> device = N::MakeRoot("array");
    shared_ptr<Core::DeviceOperation> create;
    shared_ptr<Core::DeviceOperation> migrate;
    // Never assigned, so it stands for an operation the device does not offer. Queries given it
    // must answer false or an empty text.
    shared_ptr<Core::DeviceOperation> none;

    Fixture()
    {
        N::List().push_back(shared_ptr<Core::DeviceOperation>(
            new Op("OPERATION_WRITE_CREATE_LOGICAL_DRIVE", Success(), CreateTree())));
        N::List().push_back(shared_ptr<Core::DeviceOperation>(
            new Op("OPERATION_WRITE_MIGRATE_LOGICAL_DRIVE", Success(), CreateTree())));
        device->CreateOperations();
        create = device->GetOperation("OPERATION_WRITE_CREATE_LOGICAL_DRIVE");
        migrate = device->GetOperation("OPERATION_WRITE_MIGRATE_LOGICAL_DRIVE");
    }
    // The list outlives the fixture; without the clearing, the next test's device would be offered
    // these operations too.
    ~Fixture() { N::List().clear(); }

    // Adds one more operation in the middle of a test. CreateOperations runs again so that the
    // device, which was set up earlier, picks up the new entry; create and migrate keep the
    // pointers taken in the constructor.
    void offer(const std::string& name, shared_ptr<Core::Capability> capability)
    {
        N::List().push_back(shared_ptr<Core::DeviceOperation>(new Op(name, Success(), capability)));
        device->CreateOperations();
    }
};

} // namespace

// The default comes from the flagged instance, and a missing operation gives no default. The
// second half follows one string through preferRaid10ForRaid1, which changes its argument in
// place.
TEST(SetupCapabilityQueries, RaidLevelsAndDefaults)
{
    Fixture f;
    EXPECT_TRUE(isRaidOffered(f.device, f.create, "ATTR_VALUE_RAID_5"));
    EXPECT_FALSE(isRaidOffered(f.device, f.create, "ATTR_VALUE_RAID_6"));
    EXPECT_FALSE(isRaidOffered(f.device, f.none, "ATTR_VALUE_RAID_5"));
    EXPECT_EQ(defaultRaidLevel(f.device, f.create), "ATTR_VALUE_RAID_5");
    EXPECT_EQ(defaultRaidLevel(f.device, f.none), "");

    // RAID 1 itself is not in the tree but RAID 10 is, so the text is replaced. With no operation
    // to consult it must stay as it was.
    string raid("ATTR_VALUE_RAID_1");
    preferRaid10ForRaid1(f.device, f.create, raid);
    EXPECT_EQ(raid, "ATTR_VALUE_RAID_10");
    // Set back to RAID 1 here and expected to keep that value through both of the remaining calls.
    raid = "ATTR_VALUE_RAID_1";
    preferRaid10ForRaid1(f.device, f.none, raid);
    EXPECT_EQ(raid, "ATTR_VALUE_RAID_1");

    // A tree without RAID 10, to show that an existing operation alone is not enough for the
    // replacement.
    shared_ptr<Core::Capability> onlyRaid5 = Root();
    Under(Under(onlyRaid5, Class("ATTR_NAME_RAID")), Instance("ATTR_VALUE_RAID_5"));
    f.offer("OPERATION_WRITE_CREATE_CACHING_LOGICAL_DRIVE", onlyRaid5);
    shared_ptr<Core::DeviceOperation> caching = f.device->GetOperation("OPERATION_WRITE_CREATE_CACHING_LOGICAL_DRIVE");
    preferRaid10ForRaid1(f.device, caching, raid);
    EXPECT_EQ(raid, "ATTR_VALUE_RAID_1");

    EXPECT_TRUE(isMigrateRaidOffered(f.device, f.migrate, "ATTR_VALUE_RAID_50"));
    EXPECT_FALSE(isMigrateRaidOffered(f.device, f.none, "ATTR_VALUE_RAID_50"));
}

// Create and migrate share one tree but differ on an empty count: create refuses it, migrate
// accepts it. For RAID 5, which has no parity group class, the count 1 is valid and 2 is not; RAID
// 60 is refused because the level itself is missing.
TEST(SetupCapabilityQueries, ParityGroupCounts)
{
    Fixture f;
    struct Case {
        const char* raid;
        const char* count;
        bool create;
        bool migrate;
    } cases[] = {
        {"ATTR_VALUE_RAID_50", "2", true, true},
        {"ATTR_VALUE_RAID_50", "", false, true},
        {"ATTR_VALUE_RAID_50", "9", false, false},
        {"ATTR_VALUE_RAID_60", "2", false, false},
        {"ATTR_VALUE_RAID_5", "1", true, true},
        {"ATTR_VALUE_RAID_5", "2", false, false},
        {"ATTR_VALUE_RAID_5", "", false, true},
    };
    for (const Case& c : cases) {
        // Both queries see the same row, so a rule changed for one of them shows up against the
        // other.
        EXPECT_EQ(isParityGroupCountValid(f.device, f.create, c.raid, c.count), c.create) << c.raid << " " << c.count;
        EXPECT_EQ(isMigrateParityGroupCountValid(f.device, f.migrate, c.raid, c.count), c.migrate)
            << c.raid << " " << c.count;
    }
}

// Follows the chain one level at a time. The same stripe size can be offered or refused depending
// on the RAID level and group count above it: 64 is valid for RAID 50 with two groups, but not for
// RAID 5.
TEST(SetupCapabilityQueries, StripeSizesAndSectorsDownTheChain)
{
    Fixture f;
    struct Case {
        const char* raid;
        const char* groups;
        const char* stripe;
        bool offered;
    } cases[] = {
        {"ATTR_VALUE_RAID_5", "1", "128", true},
        {"ATTR_VALUE_RAID_5", "", "256", true},
        {"ATTR_VALUE_RAID_5", "", "64", false},
        {"ATTR_VALUE_RAID_50", "2", "64", true},
        // A count that is not offered falls back to the RAID instance's own sizes.
        {"ATTR_VALUE_RAID_50", "9", "16", true},
        {"ATTR_VALUE_RAID_50", "9", "64", false},
        {"ATTR_VALUE_RAID_50", "3", "16", false},
        {"ATTR_VALUE_RAID_6", "", "128", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isStripeSizeOffered(f.device, f.create, c.raid, c.groups, c.stripe), c.offered)
            << c.raid << " " << c.groups << " " << c.stripe;
    }
    // Stripe 128 is offered under RAID 5 in the tree, so the refusal here comes from the missing
    // operation alone.
    EXPECT_FALSE(isStripeSizeOffered(f.device, f.none, "ATTR_VALUE_RAID_5", "", "128"));
    // Migrate reads an absent count of RAID 50 as two groups.
    EXPECT_TRUE(isMigrateStripeSizeOffered(f.device, f.migrate, "ATTR_VALUE_RAID_50", "", "64"));
    // 16 hangs below the RAID 50 instance itself. Accepting it would mean the absent count had
    // fallen back to those sizes and not to the two-group branch.
    EXPECT_FALSE(isMigrateStripeSizeOffered(f.device, f.migrate, "ATTR_VALUE_RAID_50", "", "16"));

    EXPECT_EQ(defaultStripeSize(f.device, f.create, "ATTR_VALUE_RAID_5", ""), "128");
    // The flagged size is looked for below the chosen count: 64 is the default of the two-group
    // branch, where RAID 5 has 128.
    EXPECT_EQ(defaultStripeSize(f.device, f.create, "ATTR_VALUE_RAID_50", "2"), "64");
    EXPECT_EQ(defaultStripeSize(f.device, f.create, "ATTR_VALUE_RAID_6", ""), "");
    EXPECT_EQ(defaultSectors(f.device, f.create, "ATTR_VALUE_RAID_5", "", "128"), "32");
    // Two ways to end with no default: stripe 256 exists without a sectors class, and stripe 999
    // does not exist.
    EXPECT_EQ(defaultSectors(f.device, f.create, "ATTR_VALUE_RAID_5", "", "256"), "");
    EXPECT_EQ(defaultSectors(f.device, f.create, "ATTR_VALUE_RAID_5", "", "999"), "");

    EXPECT_TRUE(isSectorsOffered(f.device, f.create, "ATTR_VALUE_RAID_5", "", "128", "63"));
    EXPECT_FALSE(isSectorsOffered(f.device, f.create, "ATTR_VALUE_RAID_5", "", "128", "99"));
    // 32 sectors are offered under stripe 128 but not under 256, so the answer must not be
    // borrowed from a sibling branch.
    EXPECT_FALSE(isSectorsOffered(f.device, f.create, "ATTR_VALUE_RAID_5", "", "256", "32"));
}

// Bounds are texts written through the last two parameters. The lookup goes as deep as the chain
// allows, and where no bounds are found the caller's texts are left alone.
TEST(SetupCapabilityQueries, SizeBounds)
{
    Fixture f;
    struct Case {
        const char* raid;
        const char* stripe;
        const char* sectors;
        const char* minimum;
        const char* maximum;
    } cases[] = {
        {"ATTR_VALUE_RAID_5", "128", "32", "100", "1000"},
        // Sectors not offered: the bounds below the stripe instance.
        {"ATTR_VALUE_RAID_5", "256", "32", "200", "2000"},
        // Stripe size or RAID level not offered: the caller's values survive.
        {"ATTR_VALUE_RAID_5", "999", "32", "keep", "keep"},
        {"ATTR_VALUE_RAID_6", "128", "32", "keep", "keep"},
    };
    for (const Case& c : cases) {
        // A text that no tree holds, set anew for each row, so that an untouched parameter can be
        // told from one written with an empty text.
        string minimum("keep");
        string maximum("keep");
        sizeLimits(f.device, f.create, c.raid, "", c.stripe, c.sectors, minimum, maximum);
        EXPECT_EQ(minimum, c.minimum) << c.stripe;
        EXPECT_EQ(maximum, c.maximum) << c.stripe;
    }

    string minimum("keep");
    string maximum("keep");
    // The same pair of strings serves both calls: RAID 6 is not offered and leaves them, then RAID
    // 10 overwrites them with 5 and 50.
    sizeLimitsForRaid(f.device, f.create, "ATTR_VALUE_RAID_6", minimum, maximum);
    EXPECT_EQ(minimum, "keep");
    sizeLimitsForRaid(f.device, f.create, "ATTR_VALUE_RAID_10", minimum, maximum);
    EXPECT_EQ(minimum, "5");
    EXPECT_EQ(maximum, "50");

    // Asked before the extend operation exists, which gives an empty text. The second question,
    // after the offer, returns the digits of the maximum as they stand in the tree.
    EXPECT_EQ(maxExtendBlocks(f.device), "");
    shared_ptr<Core::Capability> extend = Root();
    Set(Under(extend, Class("ATTR_NAME_USEABLE_BLOCKS")), "ATTR_NAME_MAXIMUM_VALUE", "123456789");
    f.offer("OPERATION_WRITE_EXTEND_LOGICAL_DRIVE", extend);
    EXPECT_EQ(maxExtendBlocks(f.device), "123456789");
}

// A limit applies only where the tree holds one. A missing operation, a missing class or a missing
// minimum lets the value pass, and limits that exist are inclusive at both ends.
TEST(SetupCapabilityQueries, ValueAndLengthLimits)
{
    Fixture f;
    const char* const advanced = "OPERATION_WRITE_MANAGE_ADVANCED_CONTROLLER_PARAMETERS";
    // 99 passes because the operation is not offered yet; the tree built below would refuse it
    // with its maximum of 30.
    EXPECT_TRUE(isValueWithinLimits(f.device, advanced, "ATTR_NAME_SURFACE_ANALYSIS_DELAY", "99"));

    shared_ptr<Core::Capability> tree = Root();
    shared_ptr<Core::Capability> delay = Under(tree, Class("ATTR_NAME_SURFACE_ANALYSIS_DELAY"));
    Set(delay, "ATTR_NAME_MINIMUM_VALUE", "1");
    Set(delay, "ATTR_NAME_MAXIMUM_VALUE", "30");
    // Only a maximum is set, so -5 is accepted and 11 is refused.
    Set(Under(tree, Class("ATTR_NAME_MNP_DELAY")), "ATTR_NAME_MAXIMUM_VALUE", "10");
    shared_ptr<Core::Capability> password = Under(tree, Class("ATTR_NAME_NEW_PASSWORD"));
    Set(password, "ATTR_NAME_MINIMUM_VALUE", "8");
    Set(password, "ATTR_NAME_MAXIMUM_VALUE", "16");
    Set(Under(tree, Class("ATTR_NAME_KEK_NAME")), "ATTR_NAME_MAXIMUM_VALUE", "-1");
    f.offer(advanced, tree);

    // Both edges, one step beyond each, a text that is no number, and one too large for 32 bits,
    // which must not wrap round into the range.
    const std::pair<const char*, bool> delays[] = {
        {"1", true}, {"30", true}, {"31", false}, {"0", false}, {"x", false}, {"99999999999", false},
    };
    for (const auto& c : delays) {
        EXPECT_EQ(isValueWithinLimits(f.device, advanced, "ATTR_NAME_SURFACE_ANALYSIS_DELAY", c.first), c.second)
            << c.first;
    }
    EXPECT_TRUE(isValueWithinLimits(f.device, advanced, "ATTR_NAME_MNP_DELAY", "-5"));
    EXPECT_FALSE(isValueWithinLimits(f.device, advanced, "ATTR_NAME_MNP_DELAY", "11"));
    EXPECT_TRUE(isValueWithinLimits(f.device, advanced, "ATTR_NAME_NO_SUCH_CLASS", "-5"));

    // Lengths from 8 to 16 are allowed, so 8 passes while 7 and 17 fail.
    EXPECT_TRUE(isLengthWithinLimits(f.device, advanced, "ATTR_NAME_NEW_PASSWORD", 8));
    EXPECT_FALSE(isLengthWithinLimits(f.device, advanced, "ATTR_NAME_NEW_PASSWORD", 7));
    EXPECT_FALSE(isLengthWithinLimits(f.device, advanced, "ATTR_NAME_NEW_PASSWORD", 17));
    // A negative limit compares as a very large one.
    EXPECT_TRUE(isLengthWithinLimits(f.device, advanced, "ATTR_NAME_KEK_NAME", 4000000000u));
}

TEST(SetupCapabilityQueries, RequestedSizeInBlocks)
{
    // A block count, when given, wins over the size: 100 with 999 gives 999. Otherwise the size
    // counts in MiB at 2048 blocks each, so 100 becomes 204800. MAX, an asterisk and an empty size
    // take the maximum; MAXMBR takes the smaller of the maximum and 4294967296 blocks. Oversized
    // numbers end at the largest 64-bit value: 36893488147419103233 is 2 * 2^64 + 1 and would
    // otherwise wrap to 1.
    struct Case {
        const char* size;
        const char* sizeBlocks;
        const char* maximum;
        std::uint64_t blocks;
    } cases[] = {
        {"100", "", "", 204800},
        {"MAXMBR", "", "6000000000", 4294967296ull},
        {"MAXMBR", "", "1000", 1000},
        {"MAX", "", "6000000000", 6000000000ull},
        {"*", "", "77", 77},
        {"", "", "78", 78},
        {"100", "999", "", 999},
        // So many MiB that the block count would wrap: more than any drive holds.
        {"99999999999999999", "", "", std::numeric_limits<std::uint64_t>::max()},
        // Digits past 64 bits never wrap to a small count that would pass.
        {"", "18446744073709551616", "", std::numeric_limits<std::uint64_t>::max()},
        {"", "36893488147419103233", "", std::numeric_limits<std::uint64_t>::max()},
        {"1844674407370955161700001", "", "", std::numeric_limits<std::uint64_t>::max()},
        {"", "18446744073709551615", "", std::numeric_limits<std::uint64_t>::max()},
        {"", "18446744073709551614", "", std::numeric_limits<std::uint64_t>::max() - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(requestedSizeBlocks(c.size, c.sizeBlocks, c.maximum), c.blocks) << c.size << " " << c.sizeBlocks;
    }
}

namespace {

// Builds its tree afresh at every ask, as the real operations do, and counts
// the builds.
class Building : public Op {
public:
    explicit Building(const std::string& name) : Op(name, Success()) {}
    // Overrides the lookup itself, since no tree is handed to the base class. The device is
    // ignored: two devices get equal trees, and only the counter tells whether a second one was
    // built.
    shared_ptr<Core::Capability> GetCapability(shared_ptr<Core::Device>) override
    {
        ++builds;
        return CreateTree();
    }
    int builds = 0;
};

} // namespace

// With unkept as the builds of one round outside a scope, the count is followed from step to step.
// If unkept were 8, the totals would run 8, 9, 10, 11, 19, 27, 28 and 36.
TEST(SetupCapabilityQueries, KeptCapabilitiesBuildEachTreeOnceWhileOpen)
{
    Fixture f;
    // The raw pointers are kept to read the counters; the shared pointers below own the objects
    // and live until the test ends.
    Building* create = new Building("OPERATION_WRITE_CREATE_LOGICAL_DRIVE");
    Building* migrate = new Building("OPERATION_WRITE_MIGRATE_LOGICAL_DRIVE");
    shared_ptr<Core::DeviceOperation> createOperation(create);
    shared_ptr<Core::DeviceOperation> migrateOperation(migrate);
    shared_ptr<Core::Device> other = N::MakeRoot("other array");
    // One round is four questions at different depths of the same tree. The answers are checked as
    // well, so a kept tree has to answer just as a fresh one does.
    const auto ask = [&](shared_ptr<Core::Device> device) {
        string minimum;
        string maximum;
        sizeLimits(device, createOperation, "ATTR_VALUE_RAID_5", "1", "128", "32", minimum, maximum);
        EXPECT_EQ(maximum, "1000");
        EXPECT_TRUE(isStripeSizeOffered(device, createOperation, "ATTR_VALUE_RAID_5", "1", "128"));
        EXPECT_EQ(defaultSectors(device, createOperation, "ATTR_VALUE_RAID_5", "1", "128"), "32");
        EXPECT_EQ(defaultRaidLevel(device, createOperation), "ATTR_VALUE_RAID_5");
    };

    ask(f.device);
    const int unkept = create->builds;
    // More than four builds for four questions: at least one question builds the tree more than
    // once when nothing is kept.
    EXPECT_GT(unkept, 4);
    {
        KeptCapabilities kept;
        ask(f.device);
        EXPECT_EQ(create->builds, unkept + 1);
        ask(f.device);
        // The tree is kept per operation: asking the migrate operation builds its own tree once
        // and adds nothing to the create count.
        EXPECT_TRUE(raidCapability(f.device, migrateOperation, "ATTR_VALUE_RAID_50"));
        EXPECT_EQ(create->builds, unkept + 1);
        EXPECT_EQ(migrate->builds, 1);
        // Compares the pointers, so both calls have to return the very same root and not two equal
        // trees.
        EXPECT_EQ(capabilityRoot(f.device, createOperation), capabilityRoot(f.device, createOperation));
        // Another device is another tree.
        ask(other);
        EXPECT_EQ(create->builds, unkept + 2);
        {
            // A nested scope starts empty and builds the tree again, although the outer one
            // already holds it for this device.
            KeptCapabilities inner;
            ask(f.device);
            EXPECT_EQ(create->builds, unkept + 3);
        }
        // The inner scope is gone and the outer one's tree is still there, so the count stays
        // where it was.
        ask(f.device);
        EXPECT_EQ(create->builds, unkept + 3);
        kept.close();
        // Closed: every question builds again, as before the scope.
        ask(f.device);
        EXPECT_EQ(create->builds, 2 * unkept + 3);
    }
    // The scope object has been closed and then destroyed; a further round costs the full number
    // of builds again.
    ask(f.device);
    EXPECT_EQ(create->builds, 3 * unkept + 3);

    // Closed out of turn: the inner scope keeps answering, and once it ends
    // the questions are built afresh again.
    {
        KeptCapabilities outer;
        KeptCapabilities inner;
        // The outer scope is closed while the inner one is still open. The two rounds that follow
        // share a single build, which the inner scope keeps.
        outer.close();
        ask(f.device);
        ask(f.device);
        EXPECT_EQ(create->builds, 3 * unkept + 4);
    }
    ask(f.device);
    EXPECT_EQ(create->builds, 4 * unkept + 4);
}

}  // namespace SetupCapabilityQueriesTestFile
