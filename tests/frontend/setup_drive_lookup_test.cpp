/*
 * Checks the lookups over a device tree that the set-up uses to address drives, count them and
 * number them, together with the text conversions that go with them. The tree tests build
 * controllers, arrays and drives through Add and LogicalDrive and set attributes by hand; the
 * remaining tests feed plain texts from tables of input and expected result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/setup/drive_lookup.h"
#include "setup_test_devices.h"

namespace SetupDriveLookupTestFile {

using Common::shared_ptr;

namespace {

const int TAG = 152;
typedef TestTree::Node<TAG> N;

void Set(const shared_ptr<Core::Device>& device, const char* name, const char* value)
{
    device->AddAttribute(Core::AttributePair(name, Core::AttributeValue(value)));
}

shared_ptr<Core::Device> Add(const shared_ptr<Core::Device>& parent, const std::string& key, const char* type)
{
    return N::Add(parent, key, type);
}

// The number is the zero-based one stored on the drive, while the lookups tested below work with
// numbers one higher.
shared_ptr<Core::Device> LogicalDrive(const shared_ptr<Core::Device>& array, const std::string& key,
                                      const char* number, const char* volumeId)
{
    shared_ptr<Core::Device> drive = Add(array, key, "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    Set(drive, "ATTR_NAME_DRIVE_NUMBER", number);
    Set(drive, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", volumeId);
    return drive;
}

} // namespace

TEST(SetupDriveLookup, AddressingFollowsTheFirstPhysicalDrive)
{
    // Port addressing follows the port attribute; box and bay addressing needs both of its
    // attributes, so a bay alone is not enough.
    struct Case {
        std::vector<const char*> attributes;
        bool port;
        bool boxBay;
    } cases[] = {
        {{"ATTR_NAME_PORT", "ATTR_NAME_BOX", "ATTR_NAME_BAY"}, true, true},
        {{"ATTR_NAME_BOX", "ATTR_NAME_BAY"}, false, true},
        {{"ATTR_NAME_BAY"}, false, false},
        {{"ATTR_NAME_SCSI_BUS", "ATTR_NAME_SCSI_ID"}, false, false},
    };
    for (const Case& c : cases) {
        shared_ptr<Core::Device> controller = N::MakeRoot("controller");
        shared_ptr<Core::Device> array = Add(controller, "array", "ATTR_VALUE_TYPE_ARRAY");
        shared_ptr<Core::Device> first = Add(array, "pd1", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
        for (const char* name : c.attributes) {
            Set(first, name, "1");
        }
        // Only the first drive found speaks for the controller.
        shared_ptr<Core::Device> second = Add(controller, "pd2", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
        // This drive has the full set of attributes. If it were consulted, the rows with a bay
        // alone or a SCSI address would wrongly turn true.
        Set(second, "ATTR_NAME_PORT", "2I");
        Set(second, "ATTR_NAME_BOX", "1");
        Set(second, "ATTR_NAME_BAY", "1");
        EXPECT_EQ(hasPortAddressing(controller), c.port) << c.attributes.size();
        EXPECT_EQ(hasBoxBayAddressing(controller), c.boxBay) << c.attributes.size();
    }
    shared_ptr<Core::Device> empty = N::MakeRoot("empty");
    EXPECT_FALSE(hasPortAddressing(empty));
    EXPECT_FALSE(hasBoxBayAddressing(empty));
}

TEST(SetupDriveLookup, CountsAndNextNumbers)
{
    shared_ptr<Core::Device> controller = N::MakeRoot("controller");
    EXPECT_EQ(nextArrayNumber(controller), 0);

    shared_ptr<Core::Device> a = Add(controller, "a", "ATTR_VALUE_TYPE_ARRAY");
    Set(a, "ATTR_NAME_ARRAY_NUMBER", "0");
    shared_ptr<Core::Device> d = Add(controller, "d", "ATTR_VALUE_TYPE_ARRAY");
    Set(d, "ATTR_NAME_ARRAY_NUMBER", "3");
    Add(controller, "unnumbered", "ATTR_VALUE_TYPE_ARRAY");
    // Not an array: its number does not count.
    shared_ptr<Core::Device> other = Add(controller, "other", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    Set(other, "ATTR_NAME_ARRAY_NUMBER", "9");
    // One more than the highest array number, 3 + 1, not the first gap at 1. The unnumbered array
    // does not disturb the result.
    EXPECT_EQ(nextArrayNumber(controller), 4);

    EXPECT_EQ(parentLogicalDriveCount(a), 0);
    Set(controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT", "5");
    // The count is read from the attribute of the parent and not taken by counting: no logical
    // drive exists yet and the answer is 5. The controller is the root, so asking for its parent's
    // count gives 0.
    EXPECT_EQ(parentLogicalDriveCount(a), 5);
    EXPECT_EQ(parentLogicalDriveCount(controller), 0);

    LogicalDrive(a, "ld1", "0", "V1");
    LogicalDrive(a, "ld2", "1", "V2");
    Add(a, "pd", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    // The physical drive in the same array is left out of the count.
    EXPECT_EQ(countLogicalDrives(a), 2);
    EXPECT_EQ(countLogicalDrives(d), 0);
}

TEST(SetupDriveLookup, BootVolumeNumbersAndIdentifiers)
{
    shared_ptr<Core::Device> controller = N::MakeRoot("controller");
    shared_ptr<Core::Device> a = Add(controller, "a", "ATTR_VALUE_TYPE_ARRAY");
    shared_ptr<Core::Device> b = Add(controller, "b", "ATTR_VALUE_TYPE_ARRAY");
    LogicalDrive(a, "ld0", "0", "600508B1001C0001");
    LogicalDrive(a, "ld1", "1", "0");
    LogicalDrive(b, "ld2", "2", "600508B1001C0002");
    LogicalDrive(b, "ld3", "3", "600508B1001C0002");

    // Numbers are one-based: 1 finds the drive stored as 0, and 02 finds the one stored as 1,
    // whose identifier is the text 0. The whole text has to be a number, so 2a finds nothing.
    const std::pair<const char*, const char*> byNumber[] = {
        {"1", "600508B1001C0001"}, {"02", "0"}, {"3", "600508B1001C0002"}, {"9", ""}, {"2a", ""}, {"", ""}, {"-1", ""},
    };
    for (const auto& c : byNumber) {
        EXPECT_EQ(logicalDriveVolumeId(controller, c.first), c.second) << c.first;
    }

    // The way back adds one to the stored number: the shared identifier belongs to the drives
    // stored as 2 and 3, and the first of them gives 3.
    const std::pair<const char*, const char*> byIdentifier[] = {
        {"600508B1001C0001", "1"},
        // Two drives share it: the first in tree order.
        {"600508B1001C0002", "3"},
        // Texts that read as 0 are never looked up.
        {"0", ""},
        {"", ""},
        {"ABC", ""},
        {"600508B1001C0009", ""},
    };
    for (const auto& c : byIdentifier) {
        EXPECT_EQ(logicalDriveNumberForVolumeId(controller, c.first), c.second) << c.first;
    }
}

TEST(SetupDriveLookup, NumberConversions)
{
    // Reads as far as the digits go: leading space and sign are accepted, the rest is ignored, and
    // a text without digits counts as 0. The last row needs more than 32 bits for its result.
    const std::pair<const char*, const char*> plus[] = {
        {"0", "1"}, {"x", "1"}, {" +7z", "8"}, {"-1", "0"}, {"2147483647", "2147483648"},
    };
    for (const auto& c : plus) EXPECT_EQ(plusOneText(c.first), c.second) << c.first;

    const std::pair<const char*, const char*> minus[] = {{"0", "-1"}, {"12", "11"}, {"", "-1"}};
    for (const auto& c : minus) EXPECT_EQ(minusOneText(c.first), c.second) << c.first;

    // The fraction is cut off and not rounded, so 2.9 gives 3. Results beyond the 32-bit range
    // stop at its ends, where a plain conversion would be undefined.
    const std::pair<const char*, const char*> real[] = {{"2.9", "3"}, {"-1.5", "0"}, {"", "1"}, {"1e300", "2147483647"}};
    for (const auto& c : real) EXPECT_EQ(plusOneRealText(c.first), c.second) << c.first;
    EXPECT_EQ(minusOneRealText("1"), "0");
    EXPECT_EQ(minusOneRealText("-1e300"), "-2147483648");
}

TEST(SetupDriveLookup, LabelsAndTexts)
{
    // White space around the text is trimmed, but the prefix has to stand at the start and include
    // its last underscore; otherwise the result is empty.
    const std::pair<const char*, const char*> raid[] = {
        {"ATTR_VALUE_RAID_50", "50"},
        {" \tATTR_VALUE_RAID_1ADM\r\n", "1ADM"},
        {"XATTR_VALUE_RAID_5", ""},
        {"ATTR_VALUE_RAID", ""},
    };
    for (const auto& c : raid) EXPECT_EQ(raidLevelNumber(c.first), c.second) << c.first;

    EXPECT_EQ(joinDriveAddress({}), "");
    EXPECT_EQ(joinDriveAddress({"1I"}), "1I");
    EXPECT_EQ(joinDriveAddress({"1", "2"}), "1:2");
    // At most three parts are joined, so the fourth is dropped.
    EXPECT_EQ(joinDriveAddress({"1I", "1", "3", "9"}), "1I:1:3");

    EXPECT_TRUE(isUpperCaseLetters(""));
    EXPECT_TRUE(isUpperCaseLetters("AZ"));
    EXPECT_FALSE(isUpperCaseLetters("Az"));
    EXPECT_FALSE(isUpperCaseLetters("A1"));

    // Two letters count on after Z: the first letter's place from 1 times 26, plus the second from
    // 0. BA is 2 * 26 + 0 = 52 and ZZ is 26 * 26 + 25 = 701. An empty label gives -1, although
    // isUpperCaseLetters accepts an empty text.
    const std::pair<const char*, int> labels[] = {
        {"A", 0}, {"Z", 25}, {"AA", 26}, {"AZ", 51}, {"BA", 52}, {"ZZ", 701},
        {"a", -1}, {"A1", -1}, {"", -1}, {"AAA", -1}, {"@", -1},
    };
    for (const auto& c : labels) EXPECT_EQ(arrayLabelToIndex(c.first), c.second) << c.first;
}

}  // namespace SetupDriveLookupTestFile
