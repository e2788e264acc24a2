// Deleting logical drives and wiping their host metadata against the
// emulated controller: the device tree is made of the real device classes,
// and the controller at its top hands every BMIC request to an emulated
// Kestrel controller, recording what it sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/bmic/bmic_command.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "schema/deletion/metadata_wipe.h"
#include "schema/drive/logical_drive.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "tests/schema/schema_test_support.h"
#include "tests/support/emulated_bmic.h"

// The bus-rescan switch belongs to the bus-rescan write, above this library;
// this program holds the switch itself.
namespace {
// Global state shared by the whole test program, so a test that turns it on relies on the
// fixture's TearDown to turn it off again before the next test runs.
bool g_busRescan = false;
}
// Has to stay at global scope with external linkage, because the deletion code links against this
// exact function. Moving it into the unnamed namespace would leave that reference unresolved.
bool IsBusRescanEnabled()
{
    return g_busRescan;
}

namespace LogicalDriveDeletionTestFile {

using namespace SchemaTest;
using nlohmann::json;

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

// One entry per request, in sending order. The tests prove ordering rules by comparing positions
// and block numbers in this record, not only by looking at the final state.
struct Sent {
    std::uint8_t command;
    std::uint16_t unit;
    std::uint32_t block;
    bool write;
    std::vector<std::uint8_t> data;  // what a write carried
};

// The controller of the tree: its BMIC face carries each request to the
// emulated controller as the array-controller back end frames it.
class EmulatedController : public Schema::ArrayController {
public:
    // Keeps only a reference, so the emulated controller must outlive this device. The fixture's
    // member order takes care of that.
    explicit EmulatedController(Emulator::KestrelController& emulated)
        : Schema::ArrayController(nullptr, 0, 32, 128, "K"), m_emulated(emulated)
    {
    }

    // Records the request first and forwards it second, so a request that the emulated controller
    // rejects still shows up in the log. The answer is true only for SCSI status 0.
    bool sendBmic(BmicCommandRequest& request) override
    {
        // Whatever is not a read is recorded as a write, including a request that carries no data
        // at all.
        const bool read = request.direction == kBmicDirectionRead;
        Sent sent{request.command, request.unit, request.block, !read, {}};
        // A write without a buffer keeps an empty data vector. The bytes are copied because the
        // caller owns the buffer and may reuse it after the call.
        if (!read && request.data != nullptr) {
            const std::uint8_t* data = static_cast<const std::uint8_t*>(request.data);
            sent.data.assign(data, data + request.dataLength);
        }
        log.push_back(sent);

        const Emulator::ScsiResult result = TestSupport::sendToEmulated(m_emulated, request);
        return result.scsiStatus == 0;
    }

    // Only counts the call and reports success. The device tree stays as it was, so a test can
    // still use its device pointers after a deletion that rescanned.
    bool rescan() override
    {
        ++rescans;
        return true;
    }

    std::vector<Sent> log;
    int rescans = 0;

private:
    Emulator::KestrelController& m_emulated;
};

// Writes two lower-case digits per byte, high half first, so 0xEB becomes "eb". HeldBlock reverses
// this, and the two must keep the same digit order.
std::string Hex(const std::uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::vector<std::uint8_t> Block()
{
    return std::vector<std::uint8_t>(512, 0);
}

std::string HexBlock(const std::vector<std::uint8_t>& block)
{
    return Hex(block.data(), block.size());
}

// Describes one logical drive for the emulated controller. The blocks object maps a decimal block
// number, as text, to the block's content in hex, for example "999" to 1024 digits.
json LogicalEntry(int number, int offset, int blocksPerDrive, json blocks = json::object())
{
    json entry{{"number", number}, {"raid", "1"}, {"blocksPerDrive", blocksPerDrive}, {"dataOffset", offset}};
    // Without preset content the key is left out altogether, which is why HeldBlock checks that it
    // exists before looking inside.
    if (!blocks.empty()) {
        entry["blocks"] = blocks;
    }
    return entry;
}

// Gives the array two neighbouring physical drives: 4 stands for drives 4 and 5. ControllerState
// lists drives 0 to 7, so the first drive can be 6 at most.
json ArrayEntry(int firstDrive, const std::vector<json>& logicals)
{
    return json{{"physicalDrives", {firstDrive, firstDrive + 1}}, {"logicalDrives", json(logicals)}};
}

// Eight equal drives, SN0 to SN7, are present whatever arrays are given. An empty list of arrays
// makes a controller with drives but nothing configured.
json ControllerState(const std::vector<json>& arrays)
{
    json drives = json::array();
    for (int i = 0; i < 8; ++i) {
        drives.push_back({{"serialNumber", "SN" + std::to_string(i)}, {"blocks", 2000000}});
    }
    return {{"serialNumber", "CTRL0001"}, {"physicalDrives", drives}, {"arrays", json(arrays)}};
}

// A tree root > controller > arrays > logical drives over an emulated
// controller whose state is given.
class DeletionTest : public ::testing::Test {
protected:
    // Has to run before the other helpers of the fixture. The order inside matters too: the
    // emulated controller is built on the state member, and the tree's controller then refers to
    // the emulated one.
    void Build(json controllerState)
    {
        state = std::move(controllerState);
        // Works on the member itself, so later configuration and block writes become visible in
        // state, where HeldBlock and LogicalDriveCount look for them.
        emulated.reset(new Emulator::KestrelController(state));
        root = NewRoot();
        controller = Adopt(root, DevicePtr(new EmulatedController(*emulated)));
    }

    // Valid only after Build, since the cast result is dereferenced without a check.
    EmulatedController& Controller() { return *dynamic_cast<EmulatedController*>(controller.get()); }
    std::vector<Sent>& Log() { return Controller().log; }

    // Adds an array to the device tree only; the emulated state is not touched. A test has to
    // describe the same layout in both places, or let them differ on purpose to provoke a failure.
    // The two data drives match the pair that ArrayEntry makes.
    DevicePtr AddArray(std::uint16_t number, std::uint16_t firstDrive, bool caching = false)
    {
        PhysicalDriveMap data;
        data.SetBit(firstDrive);
        data.SetBit(firstDrive + 1);
        DevicePtr array = Adopt(controller, DevicePtr(new Schema::Array(number, LogicalDriveMap(), data, DriveMap(),
                                                                         DriveMap(), DriveMap(), DriveMap(),
                                                                         Schema::VolumeList(), 0, false)));
        // The caching role is just an attribute on the array, so it has to be set before the
        // deletion under test looks at the tree.
        if (caching) {
            Set(array, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE");
        }
        return array;
    }

    // The attributes come from the arguments and not from the emulated controller. A test can
    // therefore claim a failed status, a huge usable size or a drive number that the controller
    // does not know. Numbers are passed as text, the form in which the attributes hold them.
    DevicePtr AddLogical(const DevicePtr& array, std::uint16_t number, const char* offset, const char* usable = "500",
                         const char* status = "ATTR_VALUE_STATUS_OK")
    {
        DevicePtr drive = Adopt(array, DevicePtr(new Schema::LogicalDrive(number, "", "", "", "", nullptr, 0, "")));
        Set(drive, "ATTR_NAME_DATA_OFFSET", offset);
        Set(drive, "ATTR_NAME_USEABLE_BLOCKS", usable);
        Set(drive, "ATTR_NAME_STATUS", status);
        return drive;
    }

    // The units of the configuration writes, in order.
    std::vector<int> ClearedUnits()
    {
        std::vector<int> units;
        for (const Sent& s : Log()) {
            // The log also keeps requests that failed, so this lists attempted configuration
            // writes. Tests that need the effect check LogicalDriveCount as well.
            if (s.command == 0x51) {
                units.push_back(s.unit);
            }
        }
        return units;
    }

    // Lists the blocks of the read requests (0x20) to one unit in sending order. Repeated reads
    // stay in the list, so a comparison with it also fixes how often a block is fetched.
    std::vector<std::uint32_t> Reads(std::uint16_t unit)
    {
        std::vector<std::uint32_t> blocks;
        for (const Sent& s : Log()) {
            if (s.command == 0x20 && s.unit == unit) {
                blocks.push_back(s.block);
            }
        }
        return blocks;
    }

    // The same for the write requests (0x30). An empty result means that no block of the unit was
    // written, not even with unchanged content.
    std::vector<std::uint32_t> Writes(std::uint16_t unit)
    {
        std::vector<std::uint32_t> blocks;
        for (const Sent& s : Log()) {
            if (s.command == 0x30 && s.unit == unit) {
                blocks.push_back(s.block);
            }
        }
        return blocks;
    }

    // The block as the emulated controller now holds it (zeros when not held).
    std::vector<std::uint8_t> HeldBlock(int unit, std::uint32_t block)
    {
        for (const json& array : state["arrays"]) {
            for (const json& ld : array["logicalDrives"]) {
                // Block keys are decimal text, so the number is converted before the lookup.
                if (ld["number"] == unit && ld.contains("blocks") && ld["blocks"].contains(std::to_string(block))) {
                    const std::string text = ld["blocks"][std::to_string(block)].get<std::string>();
                    std::vector<std::uint8_t> bytes;
                    // Takes two digits per step and stops before an unpaired last digit, which
                    // would otherwise be read as a byte of its own.
                    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
                        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
                    }
                    return bytes;
                }
            }
        }
        // A unit that has been deleted gives zeros as well, so the content has to be checked while
        // the drive is still configured.
        return Block();
    }

    // Counts what the emulated controller still has configured, not the children in the device
    // tree.
    std::size_t LogicalDriveCount()
    {
        std::size_t count = 0;
        for (const json& array : state["arrays"]) {
            count += array["logicalDrives"].size();
        }
        return count;
    }

    // Runs after a failed assertion too, so the switch cannot leak into the next test.
    void TearDown() override { g_busRescan = false; }

    // Members are destroyed in reverse order: the device tree goes first, then the emulated
    // controller it refers to, and the state last. Keep this order of declaration.
    json state;
    std::unique_ptr<Emulator::KestrelController> emulated;
    DevicePtr root;
    DevicePtr controller;
};

std::string Status(const Core::OperationReturn& result)
{
    return text(result.GetAttributeString("ATTR_NAME_STATUS"));
}

// ---- Status values, ordering --------------------------------------------------------

TEST(LogicalDriveStatus, StatusByteAndEraseFlag)
{
    // The cases cover the gap at 16 and 17, the first value past the end (27) and the flag 0x80.
    // The flag changes the text only when the status byte is 0: with status 1 the drive is still
    // reported as failed.
    struct Case {
        unsigned char unitStatus;
        unsigned char flags;
        const char* value;
    } const cases[] = {
        {0, 0, "ATTR_VALUE_STATUS_OK"},
        {0, 0x80, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
        {1, 0x80, "ATTR_VALUE_STATUS_FAILED"},
        {2, 0, "ATTR_VALUE_STATUS_NOT_CONFIGURED"},
        {15, 0, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
        {16, 0, "ATTR_VALUE_STATUS_UNKNOWN"},
        {17, 0, "ATTR_VALUE_STATUS_UNKNOWN"},
        {18, 0, "ATTR_VALUE_STATUS_RPI_IN_PROGRESS"},
        {26, 0, "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEY_REQUESTED"},
        {27, 0, "ATTR_VALUE_STATUS_UNKNOWN"},
        {255, 0x80, "ATTR_VALUE_STATUS_UNKNOWN"},
    };
    for (const Case& c : cases) {
        _LOGICAL_DRIVE_STATUS status;
        // Clears the structure so that the result depends on nothing but the two bytes set below.
        std::memset(&status, 0, sizeof status);
        status.bytes[0] = c.unitStatus;
        status.bytes[538] = c.flags;
        EXPECT_EQ(text(LogicalDriveStatusText(status)), c.value) << int(c.unitStatus) << "/" << int(c.flags);
    }
}

TEST(SortDevicesByAttribute, DescendingAndAscendingWithEqualKeys)
{
    Core::DeviceList devices;
    // The values cover a number above 32 bits, a leading blank that must still count as 500, and
    // text that is no number.
    const char* offsets[] = {"0", "4294968296", " 500", "1000", "junk"};
    for (const char* offset : offsets) {
        DevicePtr drive(new Schema::LogicalDrive(0, "", "", "", "", nullptr, 0, ""));
        Set(drive, "ATTR_NAME_DATA_OFFSET", offset);
        devices.push_back(drive);
    }
    // Captures the list by reference, so each call shows the order at that moment.
    auto order = [&devices]() {
        std::vector<std::string> texts;
        for (Core::DeviceList::iterator it = devices.begin(); it != devices.end(); ++it) {
            texts.push_back(Attr(*it, "ATTR_NAME_DATA_OFFSET"));
        }
        return texts;
    };
    // Beyond 32 bits the value keeps its place (its low half is 1000); "0"
    // and "junk" both count 0, so their relative order is open.
    SortDevices(devices.begin(), devices.end(), AttributeNumberOrder("ATTR_NAME_DATA_OFFSET", 1));
    std::vector<std::string> descending = order();
    EXPECT_EQ(std::vector<std::string>(descending.begin(), descending.begin() + 3),
              (std::vector<std::string>{"4294968296", "1000", " 500"}));
    EXPECT_TRUE(descending[3] == "0" || descending[3] == "junk");

    // With 0 as the second argument the order is ascending. The two entries that count 0 now come
    // first, so the comparison starts at the third.
    SortDevices(devices.begin(), devices.end(), AttributeNumberOrder("ATTR_NAME_DATA_OFFSET", 0));
    std::vector<std::string> ascending = order();
    EXPECT_EQ(std::vector<std::string>(ascending.begin() + 2, ascending.end()),
              (std::vector<std::string>{" 500", "1000", "4294968296"}));
}

// ---- Deletion ------------------------------------------------------------------------

TEST_F(DeletionTest, ArrayDrivesGoHighestOffsetFirst)
{
    // The drive numbers deliberately do not follow the offsets. Offsets 1000, 500 and 0 belong to
    // drives 1, 2 and 0, so an order by number or by position in the tree would fail.
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 500), LogicalEntry(1, 1000, 500), LogicalEntry(2, 500, 500)})}));
    DevicePtr array = AddArray(0, 0);
    AddLogical(array, 0, "0");
    AddLogical(array, 1, "1000");
    AddLogical(array, 2, "500");

    Core::OperationReturn result = DeleteLogicalDrive(array, true, false);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(ClearedUnits(), (std::vector<int>{1, 2, 0}));
    // Each write carries the record read back with no drive assigned.
    for (const Sent& s : Log()) {
        if (s.command == 0x51) {
            ASSERT_GE(s.data.size(), 12u);
            EXPECT_EQ(s.data[10] | (s.data[11] << 8), 0);
        }
    }
    EXPECT_EQ(LogicalDriveCount(), 0u);
    // The switch is off here, so even a successful deletion must not rescan.
    EXPECT_EQ(Controller().rescans, 0);
}

TEST_F(DeletionTest, AFailedClearStopsTheLoop)
{
    // Drive 40 is beyond the controller's 32: its configuration cannot be read.
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 500)})}));
    // Drive 40 has the higher offset and is therefore tried first. Its failure has to leave drive
    // 0 alone although that one could be cleared, hence one drive remaining.
    DevicePtr array = AddArray(0, 0);
    AddLogical(array, 0, "0");
    AddLogical(array, 40, "1000");

    Core::OperationReturn result = DeleteLogicalDrive(array, true, false);
    EXPECT_NE(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // The failure may be reported as SCSI sense data or as a low-level status, and either one is
    // enough.
    EXPECT_TRUE(result.HasAttribute("ATTR_NAME_SCSI_SENSE_KEY") || result.HasAttribute("ATTR_NAME_LOW_LEVEL_STATUS"));
    EXPECT_TRUE(ClearedUnits().empty());
    EXPECT_EQ(LogicalDriveCount(), 1u);
}

TEST_F(DeletionTest, ControllerWideDeletionReportsTheFirstFailedArray)
{
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(1, 0, 500)}), ArrayEntry(2, {LogicalEntry(2, 0, 500)}),
                           ArrayEntry(4, {LogicalEntry(3, 0, 500)})}));
    // The tree says drive 40 while the emulated array holds drive 1, so this array is bound to
    // fail.
    DevicePtr broken = AddArray(0, 0);
    AddLogical(broken, 40, "0");
    DevicePtr kept = AddArray(1, 2);
    AddLogical(kept, 2, "0");
    DevicePtr cache = AddArray(2, 4, true);
    DevicePtr cacheLun = AddLogical(cache, 3, "0");
    Set(cacheLun, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN");

    Core::OperationReturn result = DeleteLogicalDrive(controller, true, false);
    EXPECT_NE(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // The caching array went first; the failure stopped the walk before the
    // array after the broken one.
    EXPECT_EQ(ClearedUnits(), (std::vector<int>{3}));
    // Of the three emulated drives only the cache LUN, drive 3, is gone.
    EXPECT_EQ(LogicalDriveCount(), 2u);
}

TEST_F(DeletionTest, ControllerWideDeletionClearsCachingArrayThenTheOthers)
{
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 500)}), ArrayEntry(4, {LogicalEntry(3, 0, 500)})}));
    DevicePtr array = AddArray(0, 0);
    AddLogical(array, 0, "0");
    DevicePtr cache = AddArray(1, 4, true);
    DevicePtr cacheLun = AddLogical(cache, 3, "0");
    Set(cacheLun, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN");

    EXPECT_EQ(Status(DeleteLogicalDrive(controller, true, false)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(ClearedUnits(), (std::vector<int>{3, 0}));
    // The cache LUN's own cache destroy, forced, and no wipe of the cache LUN.
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log()[0].command, 0xC0);
    // The upper half holds the mode and the lower half the drive number: mode 2 and drive 3 give
    // 0x20003. The second argument of DeleteLogicalDrive selects the mode; true leads to 2 here,
    // and false leads to 3 in the tests that pass it.
    EXPECT_EQ(Log()[0].block, (2u << 16) | 3u);
    EXPECT_EQ(Log()[0].unit, 0x0001);
    // No read of the cache LUN shows that the wipe was skipped, because a wipe begins by reading
    // blocks.
    EXPECT_TRUE(Reads(3).empty());
    EXPECT_EQ(LogicalDriveCount(), 0u);
}

TEST_F(DeletionTest, PrimaryLunGoesAfterItsCacheLun)
{
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 500)}),
                           ArrayEntry(4, {LogicalEntry(3, 0, 500), LogicalEntry(4, 500, 500)})}));
    DevicePtr array = AddArray(0, 0);
    DevicePtr primary = AddLogical(array, 0, "0");
    Set(primary, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
    Set(primary, "ATTR_NAME_CACHE_LUN", "4");
    DevicePtr cache = AddArray(1, 4, true);
    DevicePtr other = AddLogical(cache, 3, "0");
    Set(other, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN");
    // Drive 9 is not part of the deletion, so this cache LUN has to survive. It sits at the lower
    // offset, which lets drive 4 at offset 500 go first without breaking the highest-first order.
    Set(other, "ATTR_NAME_PRIMARY_LUN", "9");
    DevicePtr cacheLun = AddLogical(cache, 4, "500");
    Set(cacheLun, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN");
    Set(cacheLun, "ATTR_NAME_PRIMARY_LUN", "0");

    // Safe destroy: mode 3 in the upper half of the parameter.
    EXPECT_EQ(Status(DeleteLogicalDrive(array, false, false)), "ATTR_VALUE_STATUS_SUCCESS");
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log()[0].command, 0xC0);
    EXPECT_EQ(Log()[0].block, (3u << 16) | 4u);
    EXPECT_EQ(ClearedUnits(), (std::vector<int>{4, 0}));
    // The primary drive is wiped after its cache LUN is gone.
    std::size_t cacheCleared = 0;
    // Zero also stands for "not found yet". That works because entry 0 is known to be the cache
    // destroy. If the primary were never read, the value would stay 0 and the comparison below
    // would fail.
    std::size_t firstPrimaryRead = 0;
    for (std::size_t i = 0; i < Log().size(); ++i) {
        if (Log()[i].command == 0x51 && Log()[i].unit == 4) cacheCleared = i;
        if (Log()[i].command == 0x20 && Log()[i].unit == 0 && firstPrimaryRead == 0) firstPrimaryRead = i;
    }
    EXPECT_LT(cacheCleared, firstPrimaryRead);
    EXPECT_EQ(LogicalDriveCount(), 1u);  // the other array's cache LUN stays
}

TEST_F(DeletionTest, CacheLunOrderThatDoesNotFitFailsAndSendsNothing)
{
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 500)}),
                           ArrayEntry(4, {LogicalEntry(3, 0, 500), LogicalEntry(4, 500, 500)})}));
    DevicePtr array = AddArray(0, 0);
    DevicePtr primary = AddLogical(array, 0, "0");
    Set(primary, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
    // The primary's own cache LUN is drive 3 at offset 0, below drive 4 at offset 500. Clearing it
    // would break the highest-first order, and drive 4 belongs to a primary outside this deletion.
    Set(primary, "ATTR_NAME_CACHE_LUN", "3");
    DevicePtr cache = AddArray(1, 4, true);
    DevicePtr own = AddLogical(cache, 3, "0");
    Set(own, "ATTR_NAME_PRIMARY_LUN", "0");
    DevicePtr stranger = AddLogical(cache, 4, "500");  // another array's cache LUN sits higher
    Set(stranger, "ATTR_NAME_PRIMARY_LUN", "7");

    Core::OperationReturn result = DeleteLogicalDrive(array, true, false);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_FALSE(result.HasAttribute("ATTR_NAME_OPERATION_FAILURE_REASON"));
    // The empty log shows that the order is checked before the first request, so not even the
    // cache destroy has gone out.
    EXPECT_TRUE(Log().empty());
}

TEST_F(DeletionTest, PrimaryLunWithoutItsCacheLunFailsAndSendsNothing)
{
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 500), LogicalEntry(1, 500, 500)})}));
    DevicePtr array = AddArray(0, 0);
    DevicePtr primary = AddLogical(array, 0, "0");
    Set(primary, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
    Set(primary, "ATTR_NAME_CACHE_LUN", "3");
    AddLogical(array, 1, "500");
    AddArray(1, 4, true);  // the caching array holds no cache LUN for drive 0

    // Rather than deleting drive 1 alone, leaving drive 0 and answering success.
    Core::OperationReturn result = DeleteLogicalDrive(array, true, false);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_TRUE(Log().empty());
    // Both drives are still configured: one primary without its cache LUN stops the deletion of
    // the whole array.
    EXPECT_EQ(LogicalDriveCount(), 2u);
}

TEST_F(DeletionTest, CacheLunGivenDirectlyIsDissolvedAndClearedWithoutWipe)
{
    Build(ControllerState({ArrayEntry(4, {LogicalEntry(5, 0, 500)})}));
    DevicePtr cache = AddArray(0, 4, true);
    DevicePtr cacheLun = AddLogical(cache, 5, "0");
    Set(cacheLun, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN");

    // The target is a single drive instead of an array or the controller. The cache destroy and
    // the clear have to happen all the same.
    EXPECT_EQ(Status(DeleteLogicalDrive(cacheLun, false, false)), "ATTR_VALUE_STATUS_SUCCESS");
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log()[0].command, 0xC0);
    EXPECT_EQ(Log()[0].block, (3u << 16) | 5u);
    EXPECT_TRUE(Reads(5).empty());
    EXPECT_EQ(ClearedUnits(), (std::vector<int>{5}));
}

TEST_F(DeletionTest, NotConfiguredDriveGetsNoCacheDestroyButIsCleared)
{
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 500)})}));
    DevicePtr array = AddArray(0, 0);
    // The status is what counts here: the caching attributes below would otherwise call for a
    // cache destroy.
    DevicePtr drive = AddLogical(array, 0, "0", "500", "ATTR_VALUE_STATUS_NOT_CONFIGURED");
    Set(drive, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
    Set(drive, "ATTR_NAME_CACHE_LUN", "3");

    // No caching array: no reordering, so the primary stays a victim.
    EXPECT_EQ(Status(DeleteLogicalDrive(drive, true, false)), "ATTR_VALUE_STATUS_SUCCESS");
    for (const Sent& s : Log()) {
        EXPECT_NE(s.command, 0xC0);
        EXPECT_NE(s.command, 0x20);  // not configured: not read either
    }
    EXPECT_EQ(ClearedUnits(), (std::vector<int>{0}));
}

TEST_F(DeletionTest, NothingToDeleteSendsNothingAndRescansWhenAsked)
{
    Build(ControllerState(json::array()));
    DevicePtr array = AddArray(0, 0);
    EXPECT_EQ(Status(DeleteLogicalDrive(array, true, false)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Controller().rescans, 0);

    // The rescan depends on the switch alone and not on whether anything was deleted. The counter
    // runs on from the first call, so 1 means that only the second call rescanned.
    g_busRescan = true;
    EXPECT_EQ(Status(DeleteLogicalDrive(array, true, false)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Controller().rescans, 1);
}

// ---- Host metadata wipe ---------------------------------------------------------------

std::vector<std::uint8_t> BootRecord()
{
    // Bytes 510 and 511 carry the boot signature 55 AA. Byte 0 is a marker that shows whether the
    // wipe leaves the rest of the block alone.
    std::vector<std::uint8_t> block = Block();
    block[0] = 0xEB;
    block[510] = 0x55;
    block[511] = 0xAA;
    return block;
}

// Builds just the header fields these tests need: the signature, the bytes after it and the
// address of the other header. The checksums stay zero, so the code under test cannot depend on
// them.
std::vector<std::uint8_t> GptHeader(std::uint64_t alternate)
{
    std::vector<std::uint8_t> block = Block();
    std::memcpy(block.data(), "EFI PART", 8);
    block[8] = 0x00;
    block[10] = 0x01;
    // A marker right behind the bytes that the wipe replaces; it must survive.
    block[9] = 0x7F;
    for (int i = 0; i < 8; ++i) {
        // The address is stored at offset 32 with the lowest byte first: 999 is 0x3E7 and becomes
        // E7 03 followed by zeros.
        block[32 + i] = static_cast<std::uint8_t>(alternate >> (8 * i));
    }
    return block;
}

// The tag is followed by two nonzero bytes, so a test can see exactly where the overwriting stops.
std::vector<std::uint8_t> HostBlock()
{
    std::vector<std::uint8_t> block = Block();
    std::memcpy(block.data(), "HBlk", 4);
    block[4] = 0x07;
    block[5] = 0x42;
    return block;
}

TEST_F(DeletionTest, WipeMarksBootRecordGptHeadersAndHostBlocks)
{
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 4096,
                                                       {{"0", HexBlock(BootRecord())},
                                                        {"1", HexBlock(GptHeader(999))},
                                                        {"2", HexBlock(HostBlock())},
                                                        {"999", HexBlock(GptHeader(1))}})})}));
    DevicePtr array = AddArray(0, 0);
    DevicePtr drive = AddLogical(array, 0, "0", "2048");

    ASSERT_TRUE(Schema::NeedsMetadataWipe(*drive));
    // The order of these three calls fixes the expected lists below. The boot record gives read 0,
    // the host blocks give 1, 2, 2, and the headers give 1, 999.
    Schema::WipeBootRecordSignature(*drive);
    Schema::WipeHostBlocks(*drive);
    Schema::WipeGptHeaders(*drive);

    std::vector<std::uint8_t> boot = HeldBlock(0, 0);
    EXPECT_EQ(boot[510], 0xDE);
    EXPECT_EQ(boot[511], 0xAD);
    EXPECT_EQ(boot[0], 0xEB);  // the rest stays

    for (std::uint32_t block : {1u, 999u}) {
        std::vector<std::uint8_t> header = HeldBlock(0, block);
        EXPECT_EQ(std::string(header.begin(), header.begin() + 8), "DEADDEAD") << block;
        EXPECT_EQ(header[8], 0) << block;
        EXPECT_EQ(header[9], 0x7F) << block;
    }
    std::vector<std::uint8_t> host = HeldBlock(0, 2);
    EXPECT_EQ(std::string(host.begin(), host.begin() + 4), "DBlk");
    // Byte 4 was 7 and is now 0, while byte 5 keeps 0x42. The replacement thus covers five bytes:
    // the new tag and a closing zero.
    EXPECT_EQ(host[4], 0);
    EXPECT_EQ(host[5], 0x42);

    // The backup header is found at the address the primary names, not at
    // the last usable block; block 1 holds no host block, so no search.
    EXPECT_EQ(Writes(0), (std::vector<std::uint32_t>{0, 2, 1, 999}));
    const std::vector<std::uint32_t> reads = Reads(0);
    // Block 2047 is the last of the 2048 usable blocks. It must not be touched while the primary
    // header gives a usable address.
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 2047u), 0);
    EXPECT_EQ(reads, (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 999}));
}

TEST_F(DeletionTest, MbrVolumeOnlyLosesItsSignature)
{
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 4096, {{"0", HexBlock(BootRecord())}})})}));
    DevicePtr array = AddArray(0, 0);
    // With 1000 usable blocks the last one is 999, which is where the backup header is looked for
    // when block 1 holds no header.
    DevicePtr drive = AddLogical(array, 0, "0", "1000");

    Schema::WipeBootRecordSignature(*drive);
    Schema::WipeHostBlocks(*drive);
    Schema::WipeGptHeaders(*drive);
    // With 1000 usable blocks both search bases are 0: no candidate.
    EXPECT_EQ(Writes(0), (std::vector<std::uint32_t>{0}));
    // Read 0 comes from the boot record, 1 and 2 from the host blocks, and 1 and 999 from the
    // headers.
    EXPECT_EQ(Reads(0), (std::vector<std::uint32_t>{0, 1, 2, 1, 999}));
}

TEST_F(DeletionTest, DestroyedPrimaryHeaderStillLeadsToTheBackupAtTheLastBlock)
{
    // The old alternate address 999 is still in the block, but without its signature the header no
    // longer counts. The backup is then expected at 2048 - 1 = 2047, and block 1 is not written
    // again.
    std::vector<std::uint8_t> destroyed = GptHeader(999);
    std::memcpy(destroyed.data(), "DEADDEAD", 8);
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 4096, {{"1", HexBlock(destroyed)},
                                                                    {"2047", HexBlock(GptHeader(1))}})})}));
    DevicePtr array = AddArray(0, 0);
    DevicePtr drive = AddLogical(array, 0, "0", "2048");

    Schema::WipeGptHeaders(*drive);
    EXPECT_EQ(Writes(0), (std::vector<std::uint32_t>{2047}));
}

TEST_F(DeletionTest, HostBlocksFoundBySearchFromTheUsableSize)
{
    // 2097152 usable blocks: first base 2088450, divisor 64 gives the pair
    // 1739 and 1740.
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 4096, {{"1740", HexBlock(HostBlock())}})})}));
    DevicePtr array = AddArray(0, 0);
    DevicePtr drive = AddLogical(array, 0, "0", "2097152");

    std::optional<std::pair<std::uint64_t, std::uint64_t>> found = Schema::SearchHostBlocks(*drive);
    // An assertion rather than an expectation, because the lines below dereference the optional.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, 1739u);
    EXPECT_EQ(found->second, 1740u);

    // The search has sent requests of its own; clearing them leaves only those of the wipe.
    Log().clear();
    Schema::WipeHostBlocks(*drive);
    // Both blocks of the pair are candidates, but 1739 holds zeros and no tag, so only 1740 is
    // written.
    EXPECT_EQ(Writes(0), (std::vector<std::uint32_t>{1740}));
    const std::vector<std::uint8_t> host = HeldBlock(0, 1740);
    EXPECT_EQ(std::string(host.begin(), host.begin() + 4), "DBlk");
}

TEST_F(DeletionTest, BlocksBeyondThe32BitFieldAreNeverAddressed)
{
    // The alternate header address and the usable count are beyond 2^32:
    // their low halves (999 and 1) name other blocks, which must stay.
    const std::uint64_t far = (1ull << 32) + 999;
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 4096, {{"1", HexBlock(GptHeader(far))},
                                                                    {"999", HexBlock(GptHeader(1))}})})}));
    DevicePtr array = AddArray(0, 0);
    // This is 2^33 + 2, so the last usable block is 2^33 + 1. Cut to 32 bits it would become block
    // 1, the primary header.
    DevicePtr drive = AddLogical(array, 0, "0", "8589934594");

    Schema::WipeGptHeaders(*drive);
    EXPECT_EQ(Writes(0), (std::vector<std::uint32_t>{1}));
    // One read of block 1 and none of 999: the far address is dropped, not shortened to its low
    // half.
    EXPECT_EQ(Reads(0), (std::vector<std::uint32_t>{1}));
    const std::vector<std::uint8_t> untouched = HeldBlock(0, 999);
    EXPECT_EQ(std::string(untouched.begin(), untouched.begin() + 8), "EFI PART");

    // Primary header already gone: the backup would be at 2^33 + 1.
    Log().clear();
    // The first call has already replaced the signature, so this one takes the path through the
    // usable size.
    Schema::WipeGptHeaders(*drive);
    EXPECT_EQ(Reads(0), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(Writes(0).empty());
}

TEST_F(DeletionTest, DeletionWipesReadableDrivesOnly)
{
    Build(ControllerState({ArrayEntry(0, {LogicalEntry(0, 0, 2048, {{"0", HexBlock(BootRecord())}}),
                                          LogicalEntry(1, 2048, 2048, {{"0", HexBlock(BootRecord())}})})}));
    DevicePtr array = AddArray(0, 0);
    AddLogical(array, 0, "0", "1000", "ATTR_VALUE_STATUS_FAILED");
    AddLogical(array, 1, "2048", "1000");

    EXPECT_EQ(Status(DeleteLogicalDrive(array, true, false)), "ATTR_VALUE_STATUS_SUCCESS");
    // Drive 0 holds a boot record too, but its failed status rules out reading it. It is still
    // cleared, after drive 1 with the higher offset.
    EXPECT_TRUE(Reads(0).empty());
    EXPECT_EQ(Writes(1), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(ClearedUnits(), (std::vector<int>{1, 0}));
    // The wipe of a drive comes before its clear.
    EXPECT_EQ(Log()[0].command, 0x20);
}

TEST_F(DeletionTest, GateSkipsUnreadableStates)
{
    Build(ControllerState(json::array()));
    const char* skipped[] = {"ATTR_VALUE_STATUS_FAILED",           "ATTR_VALUE_STATUS_NOT_CONFIGURED",
                             "ATTR_VALUE_STATUS_WRONG_DRIVE_REPLACED", "ATTR_VALUE_STATUS_NOT_YET_AVAILABLE",
                             "ATTR_VALUE_STATUS_DRIVE_IMPROPERLY_CONNECTED", "ATTR_VALUE_STATUS_EJECTED",
                             "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", "ATTR_VALUE_STATUS_RPI_IN_PROGRESS"};
    // The drive stands alone without a parent or controller, so the answer can come only from its
    // attributes.
    Schema::LogicalDrive drive(0, "", "", "", "", nullptr, 0, "");
    EXPECT_TRUE(Schema::NeedsMetadataWipe(drive));  // no status at all
    for (const char* status : skipped) {
        // Each pass replaces the status of the pass before, so a single drive serves for the whole
        // list.
        drive.AddAttribute(Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue(status)));
        EXPECT_FALSE(Schema::NeedsMetadataWipe(drive)) << status;
    }
    // Interim recovery is not among the skipped states, so such a drive is still wiped. It also
    // shows that the gate opens again once the status changes.
    drive.AddAttribute(Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_INTERIM_RECOVERY")));
    EXPECT_TRUE(Schema::NeedsMetadataWipe(drive));
}

} // namespace

}  // namespace LogicalDriveDeletionTestFile
