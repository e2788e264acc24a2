// Finding the backup array of a split-mirror primary from the attributes the
// reads publish: a tree of one controller and its arrays, built by hand,
// each case changing one fact of a matching pair.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "command/bmic/drive_map.h"
#include "core/device/mod_root.h"
#include "operations/write/maintain/split_mirror_backup.h"
#include "operations/write/transform/split_mirror_pair.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"

namespace SplitMirrorMatchingTestFile {

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;
using Operations::WriteManageSplitMirrorBackup;

// Wraps each value as a string attribute, so block counts, offsets and drive numbers are stored as
// decimal text, and a case can give them as plain literals.
void Set(const DevicePtr& device, const char* name, const std::string& value)
{
    device->AddAttribute(Core::AttributePair(name, Core::AttributeValue(Common::string(value.c_str()))));
}

// Hands the child back, so a device can be created, hung in the tree and kept in one expression.
DevicePtr Adopt(const DevicePtr& parent, const DevicePtr& device)
{
    parent->AddDevice(device);
    return device;
}

// One logical drive's facts; the others are those a healthy pair shares.
struct Ld {
    unsigned number;
    // Two drives point at each other when the signature of each is the other's `other`: A/B pairs
    // with B/A, while A/C with B/A agrees in one direction only.
    std::string signature;
    std::string other;
    std::string raid = "ATTR_VALUE_RAID_0";
    // For a mirrored drive the count takes in both copies: RAID 1 of 2000 stands against RAID 0 of
    // 1000.
    std::string totalBlocks = "1000";
    std::string offset = "0";
    bool backup = false;
    // False leaves the stripe size attribute off the drive altogether; it does not publish an
    // empty value.
    bool stripe = true;
};

class Tree {
public:
    Tree()
    {
        root_ = (new Schema::ModRoot())->GetSelf();
        controller_ = Adopt(root_, DevicePtr(new Schema::ArrayController(nullptr, 0, 64, 256, "K")));
    }
    // The destructor body runs before the members are destroyed, so the root is reset while both
    // pointers still hold their devices.
    ~Tree() { root_->Reset(); }

    // Appends an array below the controller, with its logical drives in the order given. The
    // number also picks the array's single data drive, so it must differ for each array of one
    // tree. Callers add candidates in the order in which they expect them to be searched.
    DevicePtr AddArray(unsigned number, const std::vector<Ld>& drives)
    {
        PhysicalDriveMap data;
        data.SetBit(number);  // arrays apart by their drives
        DevicePtr array = Adopt(controller_, DevicePtr(new Schema::Array(static_cast<std::uint16_t>(number), LogicalDriveMap(), data,
                                                                         PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
                                                                         PhysicalDriveMap(), Schema::VolumeList(), 0, false)));
        Set(array, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SAS");
        for (const Ld& d : drives) {
            DevicePtr ld = Adopt(array, DevicePtr(new Schema::LogicalDrive(static_cast<std::uint16_t>(d.number), "", "", "", "",
                                                                           nullptr, 0, "")));
            Set(ld, "ATTR_NAME_DRIVE_NUMBER", std::to_string(d.number));
            Set(ld, "ATTR_NAME_SIGNATURE", d.signature);
            Set(ld, "ATTR_NAME_SIGNATURE_OTHER", d.other);
            // Status, sectors, accelerator and the interface above are the same on every array
            // built here, so they cannot be what makes a case fail to match.
            Set(ld, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
            Set(ld, "ATTR_NAME_RAID", d.raid);
            Set(ld, "ATTR_NAME_TOTAL_BLOCKS", d.totalBlocks);
            Set(ld, "ATTR_NAME_DATA_OFFSET", d.offset);
            Set(ld, "ATTR_NAME_SECTORS", "32");
            Set(ld, "ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED");
            if (d.stripe) {
                Set(ld, "ATTR_NAME_STRIPE_SIZE", "256");
            }
            // The role is published on each logical drive; the array itself is given no type here.
            Set(ld, "ATTR_NAME_LOGICAL_DRIVE_TYPE", d.backup ? "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP"
                                                             : "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY");
        }
        return array;
    }

    DevicePtr Controller() const { return controller_; }

private:
    DevicePtr root_;
    DevicePtr controller_;
};

// The braces fill the first three fields in declaration order and leave the others at their
// defaults, so reordering the fields of Ld would silently swap the signatures.
Ld Primary(unsigned number, const std::string& mine, const std::string& theirs, const std::string& offset = "0")
{
    Ld d{number, mine, theirs};
    d.offset = offset;
    return d;
}

// Differs from a primary only in its role. The caller swaps the two signatures to make a match:
// Primary(0, "A", "B") goes with Backup(1, "B", "A").
Ld Backup(unsigned number, const std::string& mine, const std::string& theirs, const std::string& offset = "0")
{
    Ld d = Primary(number, mine, theirs, offset);
    d.backup = true;
    return d;
}

TEST(SplitMirrorMatching, TheBackupIsTheFirstArrayWhosePairsAllMatch)
{
    struct Case {
        const char* what;
        std::vector<Ld> primary;
        std::vector<std::vector<Ld>> candidates;
        int expected;  // index of the candidate found, -1 for none
    };
    Ld mirrored = Primary(0, "A", "B");
    mirrored.raid = "ATTR_VALUE_RAID_1";
    mirrored.totalBlocks = "2000";
    // Neither side of this pair has a stripe size. Two missing values must not count as equal, so
    // no match is expected.
    Ld noStripe = Primary(0, "A", "B");
    noStripe.stripe = false;
    Ld backupNoStripe = Backup(1, "B", "A");
    backupNoStripe.stripe = false;
    // Equal in RAID level and blocks to the mirrored primary, with signatures that fit, so the
    // refusal has to come from both sides being mirrors.
    Ld mirroredBackup = Backup(1, "B", "A");
    mirroredBackup.raid = "ATTR_VALUE_RAID_1";
    mirroredBackup.totalBlocks = "2000";
    // In the last case the lists run in opposite offset order. At offset 0 primary 0 (A/B) meets
    // backup 5 (B/A), and at 1000 primary 1 (C/D) meets backup 3 (D/C). Pairing by number or list
    // position would set A/B against D/C and find nothing. The cases with one drive more or less
    // hold one good pair each, which is not enough.
    const std::vector<Case> cases = {
        {"a matching pair", {Primary(0, "A", "B")}, {{Backup(1, "B", "A")}}, 0},
        {"signatures matching one way", {Primary(0, "A", "C")}, {{Backup(1, "B", "A")}}, -1},
        {"one logical drive more", {Primary(0, "A", "B")}, {{Backup(1, "B", "A"), Backup(2, "D", "C", "1000")}}, -1},
        {"one logical drive less", {Primary(0, "A", "B"), Primary(2, "C", "D", "1000")}, {{Backup(1, "B", "A")}}, -1},
        {"of two matches the first", {Primary(0, "A", "B")}, {{Backup(1, "B", "A")}, {Backup(2, "B", "A")}}, 0},
        {"no stripe size on either", {noStripe}, {{backupNoStripe}}, -1},
        {"RAID 1 of 2,000 with RAID 0 of 1,000", {mirrored}, {{Backup(1, "B", "A")}}, 0},
        {"two RAID 1", {mirrored}, {{mirroredBackup}}, -1},
        {"a candidate that is no backup", {Primary(0, "A", "B")}, {{Primary(1, "B", "A")}}, -1},
        {"by data offset, not number",
         {Primary(0, "A", "B", "0"), Primary(1, "C", "D", "1000")},
         {{Backup(3, "D", "C", "1000"), Backup(5, "B", "A", "0")}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each case keeps the candidates of one out of the search of the next.
        Tree tree;
        const DevicePtr primary = tree.AddArray(0, c.primary);
        std::vector<DevicePtr> candidates;
        for (std::size_t i = 0; i < c.candidates.size(); ++i) {
            // The primary has taken number 0, so candidate i becomes array i + 1.
            candidates.push_back(tree.AddArray(static_cast<unsigned>(i + 1), c.candidates[i]));
        }
        const DevicePtr found = WriteManageSplitMirrorBackup::FindMatchingArray(primary);
        // Compares addresses: the result must be the very device in the tree, or null when nothing
        // matches.
        EXPECT_EQ(found.get(), c.expected < 0 ? nullptr : candidates[static_cast<std::size_t>(c.expected)].get());
    }
}

TEST(SplitMirrorMatching, TheSearchedArrayIsNeverItsOwnMatch)
{
    Tree tree;
    // Its drive points at itself, and so would match itself.
    Ld self = Backup(0, "A", "A");
    const DevicePtr array = tree.AddArray(0, {self});
    EXPECT_FALSE(WriteManageSplitMirrorBackup::FindMatchingArray(array));
    // An array without logical drives has no pair to compare, and must not count as matching for
    // that reason.
    const DevicePtr empty = tree.AddArray(1, {});
    EXPECT_FALSE(WriteManageSplitMirrorBackup::FindMatchingArray(empty));
}

TEST(SplitMirrorMatching, CollectedNumbersAreTheLogicalDrivesBelow)
{
    Tree tree;
    const DevicePtr array = tree.AddArray(0, {Primary(0, "A", "B"), Primary(5, "C", "D", "1000")});
    tree.AddArray(1, {Backup(3, "B", "A")});
    LogicalDriveMap map;
    // Cleared first, so the count below covers only what the call sets.
    map.Clear();
    WriteManageSplitMirrorBackup::CollectLogicalDriveNumbers(array, map);
    // Two bits, 0 and 5, show that drive 3 of the neighbouring array was left out.
    EXPECT_EQ(map.CountSetBits(), 2u);
    EXPECT_TRUE(map.IsBitSet(0));
    EXPECT_TRUE(map.IsBitSet(5));
    // Started at the controller, the collection has to go down through the arrays to reach drive
    // 3.
    WriteManageSplitMirrorBackup::CollectLogicalDriveNumbers(tree.Controller(), map);
    EXPECT_TRUE(map.IsBitSet(3));
}

TEST(SplitMirrorMatching, PairsFormOneMirrorOfOneStripedHalf)
{
    struct Case {
        const char* first;
        const char* firstBlocks;
        const char* second;
        const char* secondBlocks;
        bool compatible;
    };
    // One side must be RAID 0, and a RAID 1 or RAID 10 partner must have twice its blocks: 4000
    // against 2000, in either order. Two RAID 0 drives need equal counts, so 1000 against 1001
    // fails. RAID 5 is refused even with equal blocks.
    const std::vector<Case> cases = {
        {"ATTR_VALUE_RAID_0", "1000", "ATTR_VALUE_RAID_0", "1000", true},
        {"ATTR_VALUE_RAID_0", "1000", "ATTR_VALUE_RAID_0", "1001", false},
        {"ATTR_VALUE_RAID_10", "4000", "ATTR_VALUE_RAID_0", "2000", true},
        {"ATTR_VALUE_RAID_0", "2000", "ATTR_VALUE_RAID_1", "4000", true},
        {"ATTR_VALUE_RAID_1", "2000", "ATTR_VALUE_RAID_1", "2000", false},
        {"ATTR_VALUE_RAID_5", "1000", "ATTR_VALUE_RAID_0", "1000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        Tree tree;
        Ld a = Primary(0, "A", "B");
        a.raid = c.first;
        a.totalBlocks = c.firstBlocks;
        Ld b = Backup(1, "B", "A");
        b.raid = c.second;
        b.totalBlocks = c.secondBlocks;
        const DevicePtr first = tree.AddArray(0, {a});
        const DevicePtr second = tree.AddArray(1, {b});
        // Each array here holds exactly one logical drive, so its first child is the drive under
        // test; an empty array would leave nothing to dereference.
        const DevicePtr x = *first->ChildrenBegin();
        const DevicePtr y = *second->ChildrenBegin();
        EXPECT_EQ(IsSplitMirrorPairCompatible(tree.Controller(), x, y), c.compatible);
    }
}

} // namespace

}  // namespace SplitMirrorMatchingTestFile
