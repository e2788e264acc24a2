/*
 * Checks the helpers that turn device attributes into the texts a capture prints: attribute
 * lookups, drive addresses, interface words, size conversions, cache ratios and related devices,
 * plus a check for files. Tests that need devices build a small tree from makeRoot with the
 * CaptureTree helpers and hand its nodes to the function under test. Where many inputs follow one
 * rule, the test walks a table of inputs and expected texts. Strings filled by reference mostly
 * start with a marker, so that clearing them can be told from leaving them alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_tree.h"
#include "frontend/capture/attribute_text.h"

namespace CaptureAttributeTextTestFile {

using namespace CaptureTree;

namespace {

// Gives the ATTR_NAME_KEY text of the devices in list order, so that a test can compare a whole
// device list, its order and its repeats in one expectation. The tests set that attribute to short
// labels such as "spare" on the devices they expect back.
std::vector<std::string> typesOf(Common::list<DevicePtr> devices)
{
    std::vector<std::string> types;
    for (Common::list<DevicePtr>::iterator it = devices.begin(); it != devices.end(); ++it)
        types.push_back(text((*it)->GetAttributeString("ATTR_NAME_KEY")));
    return types;
}

} // namespace

TEST(CaptureAttributeText, ReadsPresentAbsentAndMissingDevices)
{
    // The device holds one filled attribute, one empty attribute and one private attribute;
    // ATTR_NAME_SLOT is left unset on purpose for the absent case.
    DevicePtr root = makeRoot();
    DevicePtr device = add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                           {{"ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL"}, {"ATTR_NAME_EMPTY", ""}});
    setPrivate(device, "ATTR_NAME_HAS_SPLITCACHE", "ATTR_VALUE_HAS_SPLITCACHE_TRUE");

    std::string value = "stale";
    EXPECT_TRUE(getAttribute(device, "ATTR_NAME_LOCATION", value));
    EXPECT_EQ(value, "ATTR_VALUE_LOCATION_LOCAL");
    // The display form gives the readable word for the stored constant, here "Local" for
    // ATTR_VALUE_LOCATION_LOCAL.
    EXPECT_TRUE(getAttributeDisplay(device, "ATTR_NAME_LOCATION", value));
    EXPECT_EQ(value, "Local");
    // Present with an empty value still counts as present.
    value = "stale";
    EXPECT_TRUE(getAttribute(device, "ATTR_NAME_EMPTY", value));
    EXPECT_EQ(value, "");

    // An absent attribute on a real device answers false and clears the string. That differs from
    // a null device, which leaves the string as it was.
    value = "stale";
    EXPECT_FALSE(getAttribute(device, "ATTR_NAME_SLOT", value));
    EXPECT_EQ(value, "");
    value = "stale";
    EXPECT_FALSE(getAttributeDisplay(device, "ATTR_NAME_SLOT", value));
    EXPECT_EQ(value, "");

    EXPECT_TRUE(getPrivateAttribute(device, "ATTR_NAME_HAS_SPLITCACHE", value));
    EXPECT_EQ(value, "ATTR_VALUE_HAS_SPLITCACHE_TRUE");
    // Public and private bags are separate.
    EXPECT_FALSE(getPrivateAttribute(device, "ATTR_NAME_LOCATION", value));
    EXPECT_FALSE(getAttribute(device, "ATTR_NAME_HAS_SPLITCACHE", value));

    Common::string common("stale");
    EXPECT_TRUE(getAttributeCommon(device, "ATTR_NAME_LOCATION", common));
    EXPECT_EQ(text(common), "ATTR_VALUE_LOCATION_LOCAL");

    // No device: false, and the caller's text is left alone.
    value = "kept";
    common = "kept";
    EXPECT_FALSE(getAttribute(DevicePtr(), "ATTR_NAME_LOCATION", value));
    EXPECT_FALSE(getAttributeDisplay(DevicePtr(), "ATTR_NAME_LOCATION", value));
    EXPECT_FALSE(getPrivateAttribute(DevicePtr(), "ATTR_NAME_LOCATION", value));
    EXPECT_FALSE(getAttributeCommon(DevicePtr(), "ATTR_NAME_LOCATION", common));
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(text(common), "kept");
}

TEST(CaptureAttributeText, DriveAddressForms)
{
    struct Case {
        Attributes attributes;
        const char* address;
    };
    // Port, box and bay are joined by colons. The SCSI form counts the bus from one but keeps the
    // ID, so bus 0 with ID 5 gives "1:5". Values that stand for unknown become the word Unknown in
    // their own place, and a drive with no address attribute gives a single "Unknown".
    const Case cases[] = {
        {{{"ATTR_NAME_PORT", "1I"}, {"ATTR_NAME_BOX", "1"}, {"ATTR_NAME_BAY", "3"}}, "1I:1:3"},
        {{{"ATTR_NAME_BOX", "1"}, {"ATTR_NAME_BAY", "3"}}, "1:3"},
        {{{"ATTR_NAME_SCSI_BUS", "0"}, {"ATTR_NAME_SCSI_ID", "5"}}, "1:5"},
        {{{"ATTR_NAME_PORT", "2E"}, {"ATTR_NAME_BOX", "ATTR_VALUE_BOX_UNKNOWN"}, {"ATTR_NAME_BAY", "ATTR_VALUE_BAY_UNKNOWN"}},
         "2E:Unknown:Unknown"},
        {{{"ATTR_NAME_PORT", "ATTR_VALUE_PORT_UNKNOWN"}, {"ATTR_NAME_BOX", "2"}, {"ATTR_NAME_BAY", "7"}},
         "Unknown:2:7"},
        // A box wins over a SCSI bus; a port alone keeps an empty box.
        {{{"ATTR_NAME_BOX", "4"}, {"ATTR_NAME_BAY", "1"}, {"ATTR_NAME_SCSI_BUS", "0"}}, "4:1"},
        {{{"ATTR_NAME_PORT", "1I"}, {"ATTR_NAME_BAY", "2"}}, "1I::2"},
        {{}, "Unknown"},
    };
    DevicePtr root = makeRoot();
    for (const Case& c : cases) {
        DevicePtr drive = add(root, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE", c.attributes);
        EXPECT_EQ(driveAddress(drive), c.address);
    }
}

TEST(CaptureAttributeText, InterfaceWordsAndDriveNotes)
{
    // The logical variants share the word of their plain interface. The last rows show that an
    // unlisted value gives an empty word and that the lookup is case-sensitive: the lower-case SAS
    // constant is not recognised.
    const std::pair<const char*, const char*> words[] = {
        {"ATTR_VALUE_INTERFACE_PARALLEL", "SCSI"},     {"ATTR_VALUE_INTERFACE_SATA", "SATA"},
        {"ATTR_VALUE_INTERFACE_SATA_LOGICAL", "SATA"}, {"ATTR_VALUE_INTERFACE_SAS", "SAS"},
        {"ATTR_VALUE_INTERFACE_SAS_LOGICAL", "SAS"},   {"ATTR_VALUE_INTERFACE_SATA_SSD", "SATASSD"},
        {"ATTR_VALUE_INTERFACE_SAS_SSD", "SASSSD"},    {"ATTR_VALUE_INTERFACE_FIBRE", ""},
        {"attr_value_interface_sas", ""},              {"", ""},
    };
    for (const auto& word : words)
        EXPECT_EQ(interfaceWord(word.first), word.second) << word.first;

    DevicePtr root = makeRoot();
    DevicePtr sas = drive(root, "1I", "1", "1");
    DevicePtr ssd = drive(root, "1I", "1", "2", "286749488", "ATTR_VALUE_INTERFACE_SATA_SSD");
    // This text names a solid state drive in full, "Solid State SATA", where interfaceWord gives
    // the short "SATASSD"; the two wordings must not be swapped.
    EXPECT_EQ(driveSizeAndInterface(sas), "146 GB, SAS");
    EXPECT_EQ(driveSizeAndInterface(ssd), "146 GB, Solid State SATA");
}

TEST(CaptureAttributeText, StripeSizeConversions)
{
    // A kilobyte is two blocks, so 256 becomes 512. Refused counts such as 12, 4104, zero and
    // negatives come back as empty text, not as "0". Leading digits are enough for a value to be
    // read: "64k" counts as 64 and gives 128.
    const std::pair<const char*, const char*> toBlocks[] = {
        {"256", "512"}, {"12", ""},   {"4096", "8192"}, {"4104", ""}, {"8", "16"},
        {"0", ""},      {"-8", ""},   {"", ""},         {"64k", "128"},
        // Doubling the largest count would overflow: refused instead.
        {"9223372036854775807", ""},
    };
    for (const auto& c : toBlocks)
        EXPECT_EQ(text(kilobytesToBlocksText(c.first)), c.second) << c.first;

    // Halving drops the remainder: 513 gives 256 and 1 gives "0", while an input of 0 gives empty
    // text. The last row, 8589934592, has a result of 4294967296, which does not fit in 32 bits.
    const std::pair<const char*, const char*> toKilobytes[] = {
        {"513", "256"}, {"1", "0"}, {"0", ""}, {"-4", ""}, {"", ""}, {"8589934592", "4294967296"},
    };
    for (const auto& c : toKilobytes)
        EXPECT_EQ(text(blocksToKilobytesText(c.first)), c.second) << c.first;
}

TEST(CaptureAttributeText, CacheRatioSplitsAtTheFirstUnderscore)
{
    struct Case {
        const char* value;
        const char* read;
        const char* write;
    };
    // The split applies to what follows the ATTR_VALUE_CACHE_RATIO_ prefix, which has underscores
    // of its own: "25_75" gives 25 and 75. Without an underscore in that rest, both halves get the
    // same number. A value shorter than the prefix gives two empty texts.
    const Case cases[] = {
        {"ATTR_VALUE_CACHE_RATIO_25_75", "25", "75"},
        {"ATTR_VALUE_CACHE_RATIO_100_0", "100", "0"},
        {"ATTR_VALUE_CACHE_RATIO_50", "50", "50"},
        {"", "", ""},
        {"SHORT", "", ""},
    };
    for (const Case& c : cases) {
        // The marker "x" shows that both outputs are overwritten even when the value holds no
        // ratio.
        std::string read = "x";
        std::string write = "x";
        splitCacheRatio(c.value, read, write);
        EXPECT_EQ(read, c.read) << c.value;
        EXPECT_EQ(write, c.write) << c.value;
    }
}

TEST(CaptureAttributeText, RelatedDevicesTakeDriveAssociationsThenChildren)
{
    // The drives are children of the controller, not of the array. The array therefore reaches
    // them through its associations alone, and its one child is the logical drive.
    DevicePtr root = makeRoot();
    DevicePtr controller = add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    DevicePtr array = add(controller, "ATTR_VALUE_TYPE_ARRAY", {{"ATTR_NAME_KEY", "array"}});
    DevicePtr data = drive(controller, "1I", "1", "1");
    set(data, "ATTR_NAME_KEY", "data");
    DevicePtr spare = drive(controller, "1I", "1", "2");
    set(spare, "ATTR_NAME_KEY", "spare");
    DevicePtr free = drive(controller, "1I", "1", "3");
    set(free, "ATTR_NAME_KEY", "free");
    DevicePtr logical = add(array, "ATTR_VALUE_TYPE_LOGICAL_DRIVE", {{"ATTR_NAME_KEY", "ld"}});

    associate(array, "ASSOCIATION_SPARE_DRIVE", {spare});
    associate(array, "ASSOCIATION_DATA_DRIVE", {data});
    // Not one of the drive associations: left out.
    associate(array, "ASSOCIATION_OTHER", {free});
    // An empty type means no filter, so the logical drive follows the associated drives. Asking
    // for physical drives drops it in the next check.
    EXPECT_EQ(typesOf(relatedDevices(array, "")), (std::vector<std::string>{"spare", "data", "ld"}));
    EXPECT_EQ(typesOf(relatedDevices(array, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")),
              (std::vector<std::string>{"spare", "data"}));

    // A drive that is both associated and a child is listed twice.
    associate(controller, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", {free});
    EXPECT_EQ(typesOf(relatedDevices(controller, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")),
              (std::vector<std::string>{"free", "data", "spare", "free"}));
    // The unassigned association counts only from a controller or storage system.
    associate(array, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", {free});
    EXPECT_EQ(typesOf(relatedDevices(array, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")),
              (std::vector<std::string>{"spare", "data"}));
    EXPECT_TRUE(relatedDevices(DevicePtr(), "").empty());

    EXPECT_EQ(driveAddressList(array, "ASSOCIATION_DATA_DRIVE"), "1I:1:1");
    // The new list takes the place of the earlier one: data shows once in the result. Addresses
    // are joined by a comma without a blank.
    associate(array, "ASSOCIATION_DATA_DRIVE", {data, spare});
    EXPECT_EQ(driveAddressList(array, "ASSOCIATION_DATA_DRIVE"), "1I:1:1,1I:1:2");
    EXPECT_EQ(driveAddressList(array, "ASSOCIATION_MISSING"), "");
}

TEST(CaptureAttributeText, FileExistsOnlyForReadableFiles)
{
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/zrn-capture-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/present.ini";
    // Opening for writing creates an empty file, which is enough: the check does not depend on
    // contents.
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(fileExists(Common::string(path.c_str())));
    EXPECT_FALSE(fileExists(Common::string((std::string(folder) + "/absent.ini").c_str())));
    // The file goes first because rmdir removes only an empty folder.
    std::remove(path.c_str());
    ::rmdir(folder);
}

}  // namespace CaptureAttributeTextTestFile
