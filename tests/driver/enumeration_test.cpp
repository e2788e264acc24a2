// Device classes and device objects over the stand-in back ends: discovery,
// stable handles, reads routed to the object that declares them, the report.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/api/class_tables.h"
#include "stand_ins.h"

namespace EnumerationTestFile {

namespace {

using StandIn::DriverFixture;

// The null parent names the root. A failed open is recorded but does not stop the test, and the
// null handle returned then would name the root in later calls.
DexmoHandle openHostArray() {
    DexmoHandle handle = nullptr;
    EXPECT_EQ(DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY, &handle, 0, 0), kDXSInfoNoErr);
    return handle;
}

// Returns "?" when the read fails, so a comparison with a controller's name fails visibly instead
// of using an unfilled record.
std::string controllerName(DexmoHandle controller) {
    _DEXMO_HOST_DEVICE_INFO info;
    std::uint32_t size = sizeof info;
    if (DexmoRead(controller, DX_READ_HOST_DEVICE_INFO, 0, &info, &size) != kDXSInfoNoErr) {
        return "?";
    }
    return info.accessId;
}

std::uint32_t driveIndex(DexmoHandle drive) {
    // The preset value matches no drive index used in these tests, so a read that leaves the
    // record alone is noticed.
    _DEXMO_BMIC_INFO info = {0xFFFF};
    std::uint32_t size = sizeof info;
    EXPECT_EQ(DexmoRead(drive, DX_READ_BMIC_INFO, 0, &info, &size), kDXSInfoNoErr);
    return info.value;
}

// Every object of a class, by index, with the status each index answered.
std::vector<std::pair<DexmoStatus, DexmoHandle>> enumerate(DexmoHandle parent, std::uint32_t classCode) {
    std::vector<std::pair<DexmoStatus, DexmoHandle>> found;
    // There is no count to ask for, so the index rises until the answer is neither success nor
    // skipped. Skipped objects stay in the list, which keeps each position equal to the object's
    // index. Any ending other than "no more objects" with a null child fails the test.
    for (std::uint32_t index = 0;; ++index) {
        DexmoHandle child = nullptr;
        DexmoStatus result = DexmoGetChild(parent, classCode, index, &child, 0, 0);
        if (result != kDXSInfoNoErr && result != kDXSErrSkipped) {
            EXPECT_EQ(result, kDXSInfoNoMoreObjects);
            EXPECT_EQ(child, nullptr);
            break;
        }
        found.push_back({result, child});
    }
    return found;
}

// Opening a class type and asking the root for its child 0 lead to the same object. There is one
// object for each class type, so index 1 is already past the end.
TEST_F(DriverFixture, RootHandsOutDeviceClasses) {
    DexmoHandle byOpen = openHostArray();
    DexmoHandle byChild = nullptr;
    EXPECT_EQ(DexmoGetChild(nullptr, DX_CLASS_HOST_ARRAY, 0, &byChild, 0, 0), kDXSInfoNoErr);
    EXPECT_EQ(byChild, byOpen);
    EXPECT_EQ(DexmoGetChild(nullptr, DX_CLASS_HOST_ARRAY, 1, &byChild, 0, 0), kDXSInfoNoMoreObjects);

    _DEXMO_OBJECT_INFO info;
    std::uint32_t size = sizeof info;
    EXPECT_EQ(DexmoRead(byOpen, DX_READ_OBJECT_INFO, 0, &info, &size), kDXSInfoNoErr);
    EXPECT_EQ(info.classCode, 2u);
    EXPECT_EQ(info.classType, 2u);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(DexmoGetChild(byOpen, 0x8004, 0, &byChild, 0, 0), kDXSErrUnsupported);
}

TEST_F(DriverFixture, DeviceClassListsControllersAndDisksInOrder) {
    DexmoHandle hostArray = openHostArray();
    auto controllers = enumerate(hostArray, DX_CLASS_HOST_CONTROLLER);
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(controllerName(controllers[0].second), "ctrl-A");
    EXPECT_EQ(controllerName(controllers[1].second), "ctrl-B");

    // The flat list of every physical disk below the class type, and the
    // nested view below one controller, name the same objects.
    auto disks = enumerate(hostArray, DX_CLASS_PHYSICAL_DISK);
    ASSERT_EQ(disks.size(), 4u);
    auto belowA = enumerate(controllers[0].second, DX_CLASS_PHYSICAL_DISK);
    ASSERT_EQ(belowA.size(), 3u);
    for (std::size_t i = 0; i < belowA.size(); ++i) {
        // Comparing handles, not just names, shows that both routes reach one shared object and
        // not two copies of it.
        EXPECT_EQ(belowA[i].second, disks[i].second);
        EXPECT_EQ(driveIndex(belowA[i].second), i);
    }
    // Physical disks have no children.
    DexmoHandle child = nullptr;
    // Unsupported, not "no more objects": the class cannot occur below a physical disk at all,
    // which differs from an empty list.
    EXPECT_EQ(DexmoGetChild(disks[0].second, DX_CLASS_PHYSICAL_DISK, 0, &child, 0, 0), kDXSErrUnsupported);
}

// A handle given out once keeps its index and its identity through rediscovery. Here disk 1
// leaves, a new disk joins, and later disk 1 returns.
TEST_F(DriverFixture, VanishedDiskKeepsItsHandleAndAnswersSkipped) {
    DexmoHandle hostArray = openHostArray();
    DexmoHandle controller = enumerate(hostArray, DX_CLASS_HOST_CONTROLLER)[0].second;
    auto before = enumerate(controller, DX_CLASS_PHYSICAL_DISK);
    ASSERT_EQ(before.size(), 3u);

    std::vector<std::string>& drives = StandIn::machine().controllers[0].physicalDrives;
    // The machine now lists the old disks 0 and 2 and then the new one. The driver must not close
    // the gap, so its list becomes 0, 1 marked as skipped, 2, and the new disk at index 3.
    drives.erase(drives.begin() + 1);
    drives.push_back("ctrl-A/pd3");
    // The changed machine is not looked at until the rediscover flag, combined with the class
    // type, asks for it.
    ASSERT_EQ(DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY | DX_CLASS_REDISCOVER, &hostArray, 0, 0), kDXSInfoNoErr);
    auto vanished = enumerate(controller, DX_CLASS_PHYSICAL_DISK);
    ASSERT_EQ(vanished.size(), 4u);
    EXPECT_EQ(vanished[0], std::make_pair(kDXSInfoNoErr, before[0].second));
    // The vanished disk still hands out its old handle together with the skipped status, so
    // callers that kept the handle can recognise it.
    EXPECT_EQ(vanished[1], std::make_pair(kDXSErrSkipped, before[1].second));
    EXPECT_EQ(vanished[2], std::make_pair(kDXSInfoNoErr, before[2].second));
    EXPECT_EQ(vanished[3].first, kDXSInfoNoErr);  // the new disk comes after the others

    // Put back under its old name, the disk is matched with its earlier entry: the list stays at
    // four and index 1 answers normally again.
    drives.insert(drives.begin() + 1, "ctrl-A/pd1");
    ASSERT_EQ(DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY | DX_CLASS_REDISCOVER, &hostArray, 0, 0), kDXSInfoNoErr);
    auto back = enumerate(controller, DX_CLASS_PHYSICAL_DISK);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[1], std::make_pair(kDXSInfoNoErr, before[1].second));
    // The drive object behind the handle is the rediscovered one.
    EXPECT_EQ(driveIndex(back[1].second), 1u);
}

// The rediscover flag on a listed object makes only that object's subtree
// rediscover, once; a rediscovery of the class reaches every object below it.
TEST_F(DriverFixture, StaleMarkReachesOnlyTheMarkedSubtreeUntilItIsRediscovered) {
    DexmoHandle hostArray = openHostArray();
    auto controllers = enumerate(hostArray, DX_CLASS_HOST_CONTROLLER);
    ASSERT_EQ(controllers.size(), 2u);
    ASSERT_EQ(enumerate(controllers[0].second, DX_CLASS_PHYSICAL_DISK).size(), 3u);
    ASSERT_EQ(enumerate(controllers[1].second, DX_CLASS_PHYSICAL_DISK).size(), 1u);
    // Reduces an enumeration to its statuses, so that a whole list can be compared in one step.
    auto statuses = [](DexmoHandle controller) {
        std::vector<DexmoStatus> found;
        for (const auto& entry : enumerate(controller, DX_CLASS_PHYSICAL_DISK)) {
            found.push_back(entry.first);
        }
        return found;
    };
    const std::vector<DexmoStatus> allThere3 = {kDXSInfoNoErr, kDXSInfoNoErr, kDXSInfoNoErr};
    const std::vector<DexmoStatus> lastGone3 = {kDXSInfoNoErr, kDXSInfoNoErr, kDXSErrSkipped};

    std::vector<std::string>& drivesA = StandIn::machine().controllers[0].physicalDrives;
    std::vector<std::string>& drivesB = StandIn::machine().controllers[1].physicalDrives;
    // Both controllers lose their last disk, but only the first gets marked below, so the second
    // shows whether the mark spreads too far.
    drivesA.pop_back();
    drivesB.pop_back();
    // Without a mark the lists found earlier are still answered, including the disk that the
    // machine no longer has.
    EXPECT_EQ(statuses(controllers[0].second), allThere3);  // nothing marked yet

    DexmoHandle marked = nullptr;
    // The flag on a child request marks just the object returned, here controller 0, and its
    // handle stays the same.
    ASSERT_EQ(DexmoGetChild(hostArray, DX_CLASS_HOST_CONTROLLER | DX_CLASS_REDISCOVER, 0, &marked, 0, 0),
              kDXSInfoNoErr);
    ASSERT_EQ(marked, controllers[0].second);
    EXPECT_EQ(statuses(controllers[0].second), lastGone3);
    // The second controller's only disk is gone from the machine too, yet it still answers
    // normally because nothing marked this controller.
    EXPECT_EQ(statuses(controllers[1].second), std::vector<DexmoStatus>{kDXSInfoNoErr});

    // Rediscovered once: the drive coming back is not seen until the next mark.
    drivesA.push_back("ctrl-A/pd2");
    EXPECT_EQ(statuses(controllers[0].second), lastGone3);

    // Marking the class type reaches both controllers: the first finds its returned disk, and the
    // second finally reports its missing one as skipped.
    ASSERT_EQ(DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY | DX_CLASS_REDISCOVER, &hostArray, 0, 0), kDXSInfoNoErr);
    EXPECT_EQ(statuses(controllers[0].second), allThere3);
    EXPECT_EQ(statuses(controllers[1].second), std::vector<DexmoStatus>{kDXSErrSkipped});
}

TEST_F(DriverFixture, ObjectInformationComesFromTheDriverAbove) {
    DexmoHandle hostArray = openHostArray();
    DexmoHandle disk = enumerate(hostArray, DX_CLASS_PHYSICAL_DISK)[0].second;
    _DEXMO_OBJECT_INFO info;
    std::uint32_t size = sizeof info;
    EXPECT_EQ(DexmoRead(disk, DX_READ_OBJECT_INFO, 0, &info, &size), kDXSInfoNoErr);
    EXPECT_EQ(info.classCode, DX_CLASS_PHYSICAL_DISK);
    EXPECT_EQ(info.classType, DX_CLASS_HOST_ARRAY);
    // The device classes answer 0 in this word, so the 1 shows that a handler above the disk
    // filled it in.
    EXPECT_EQ(info.flags, 1u);

    // A logical disk's object information has no handler above it: the
    // words set first still answer.
    DexmoHandle logical = enumerate(hostArray, DX_CLASS_LOGICAL_DISK)[0].second;
    EXPECT_EQ(DexmoRead(logical, DX_READ_OBJECT_INFO, 0, &info, &size), kDXSInfoNoErr);
    EXPECT_EQ(info.classCode, DX_CLASS_LOGICAL_DISK);
    EXPECT_EQ(info.classType, DX_CLASS_HOST_ARRAY);
}

// Runs one table over a controller and a logical disk to fix which object answers each code and
// from which size on.
TEST_F(DriverFixture, DeviceObjectReadsRequestsAndWritesBySize) {
    DexmoHandle hostArray = openHostArray();
    DexmoHandle controller = enumerate(hostArray, DX_CLASS_HOST_CONTROLLER)[0].second;
    DexmoHandle logical = enumerate(hostArray, DX_CLASS_LOGICAL_DISK)[0].second;
    std::uint8_t buffer[2048] = {};
    // Sizes 787, 63 and 9 each lie one byte below the record. The two register rows show the order
    // of the checks: 9 bytes are too small, while 10 pass the size check and only then meet the
    // missing handler.
    struct Case {
        const char* what;
        DexmoHandle handle;
        int kind;  // 0 read, 1 request, 2 write
        std::uint32_t code;
        std::uint32_t size;
        DexmoStatus result;
    } cases[] = {
        {"host record one byte short", controller, 0, DX_READ_HOST_DEVICE_INFO, 787, kDXSInfoBufferTooSmall},
        {"read type 18", controller, 0, 18, 2048, kDXSErrUnsupported},
        {"no object answers version reads", controller, 0, DX_READ_VERSION_INFO, 20, kDXSErrUnsupported},
        {"no object answers LVM reads", logical, 0, DX_READ_LVMNODE_INFO, 256, kDXSErrUnsupported},
        {"drive information from the operating-system object", logical, 0, DX_READ_DRIVE_INFO, 328, kDXSInfoNoErr},
        {"pass-through one byte short", controller, 1, DX_REQUEST_PASSTHROUGH, 63, kDXSInfoBufferTooSmall},
        {"ROM variables are the root's", controller, 1, DX_REQUEST_ROM_VARIABLE, 24, kDXSErrUnsupported},
        {"CSMI on an array controller", controller, 1, DX_REQUEST_CSMI, 16, kDXSErrUnsupported},
        {"register one byte short", controller, 2, DX_WRITE_REGISTER_NEW_DISK, 9, kDXSInfoBufferTooSmall},
        {"register without a handler body", controller, 2, DX_WRITE_REGISTER_NEW_DISK, 10, kDXSErrUnsupported},
        {"deregister reaches only the operating-system object", controller, 2, DX_WRITE_DEREGISTER_NEW_DISK, 2,
         kDXSErrUnsupported},
        {"subscriptions are the root's", controller, 2, DX_WRITE_ADD_EVENT_SUBSCRIPTION, 24, kDXSErrUnsupported},
    };
    for (const Case& c : cases) {
        std::memset(buffer, 0, sizeof buffer);
        // A fresh copy, because the call takes the size by address and the table has to stay as
        // written.
        std::uint32_t size = c.size;
        DexmoStatus result = c.kind == 0   ? DexmoRead(c.handle, c.code, 0, buffer, &size)
                             : c.kind == 1 ? DexmoRequest(c.handle, c.code, 1, buffer, &size, nullptr, 0)
                                           : DexmoWrite(c.handle, c.code, 0, buffer, &size);
        EXPECT_EQ(result, c.result) << c.what;
    }
    _DEXMO_DRIVE_INFO drive;
    std::uint32_t size = sizeof drive;
    ASSERT_EQ(DexmoRead(logical, DX_READ_DRIVE_INFO, 0, &drive, &size), kDXSInfoNoErr);
    // Unescaped, the path reads \\.\PhysicalDrive3; it is supplied by the operating-system object,
    // not by the array driver.
    EXPECT_STREQ(drive.devicePath, "\\\\.\\PhysicalDrive3");

    // Discovery below a logical disk reaches the operating-system object,
    // which makes its disk extents.
    EXPECT_EQ(enumerate(logical, DX_CLASS_DISK_EXTENT).size(), 1u);
    DexmoHandle child = nullptr;
    // Disk extents are allowed below a logical disk but physical disks are not, so this is refused
    // and not answered with an empty list.
    EXPECT_EQ(DexmoGetChild(logical, DX_CLASS_PHYSICAL_DISK, 0, &child, 0, 0), kDXSErrUnsupported);
}

TEST_F(DriverFixture, OpenAndCloseGoThroughTheMarshalling) {
    DexmoHandle hostArray = openHostArray();
    DexmoHandle controller = enumerate(hostArray, DX_CLASS_HOST_CONTROLLER)[0].second;
    DexmoHandle disk = enumerate(hostArray, DX_CLASS_PHYSICAL_DISK)[0].second;
    // Class code 0 opens the object behind the handle itself, so no handle comes back and the
    // output pointer may be null.
    EXPECT_EQ(DexmoOpenClass(controller, 0, nullptr, 0, 0), kDXSInfoNoErr);  // the driver's open handler
    EXPECT_EQ(DexmoClose(controller), kDXSErrUnsupported);                   // no close handler body
    EXPECT_EQ(DexmoOpenClass(disk, 0, nullptr, 0, 0), kDXSErrUnsupported);
    DexmoHandle out = nullptr;
    // Naming a class asks for something below the disk instead, which is refused because physical
    // disks have no children.
    EXPECT_EQ(DexmoOpenClass(disk, DX_CLASS_PHYSICAL_DISK, &out, 0, 0), kDXSErrUnsupported);
}

TEST_F(DriverFixture, RemoteDeviceReadIsTriedUpToThreeTimes) {
    // Added before the class is opened, so that discovery finds the device.
    StandIn::machine().controllers[0].remoteDevices = {"ctrl-A/remote0"};
    DexmoHandle hostArray = openHostArray();
    DexmoHandle remote = enumerate(hostArray, DX_CLASS_REMOTE_DEVICE)[0].second;
    // With two failures the third read succeeds; with three the attempts are used up and the
    // driver error is returned after 3 reads; without a failure one read is enough, so a success
    // is not repeated.
    struct Case {
        int failures;
        DexmoStatus result;
        int reads;
    } cases[] = {{2, kDXSInfoNoErr, 3}, {3, kDXSErrDriver, 3}, {0, kDXSInfoNoErr, 1}};
    for (const Case& c : cases) {
        {
            // The lock covers only the set-up and is released before DexmoRead. A handler that
            // takes the same mutex would otherwise block for ever.
            std::lock_guard<std::mutex> hold(StandIn::handlerLog().lock);
            StandIn::handlerLog().remoteReadsToFail = c.failures;
            StandIn::handlerLog().remoteReads = 0;
        }
        _DEXMO_REMOTE_DEVICE_INFO info = {};
        std::uint32_t size = sizeof info;
        EXPECT_EQ(DexmoRead(remote, DX_READ_REMOTE_DEVICE_INFO, 0, &info, &size), c.result) << c.failures;
        EXPECT_EQ(StandIn::handlerLog().remoteReads, c.reads) << c.failures;
    }
}

// The name "ctrl-A/pd1" also begins with the controller's name, but the disk wins because it
// matches further down. "ctrl-A:port" belongs to no disk and falls back to the controller, and an
// unknown name gives null.
TEST_F(DriverFixture, FindObjectPrefersTheDeepestMatch) {
    DexmoHandle hostArray = openHostArray();
    auto disks = enumerate(hostArray, DX_CLASS_PHYSICAL_DISK);
    auto controllers = enumerate(hostArray, DX_CLASS_HOST_CONTROLLER);
    DexmoRoot* root = DexmoRoot::instance();
    EXPECT_EQ(root->findObject("ctrl-A/pd1")->handle(), disks[1].second);
    EXPECT_EQ(root->findObject("ctrl-A:port")->handle(), controllers[0].second);
    EXPECT_EQ(root->findObject("ctrl-C"), nullptr);
}

TEST(DriverClassTables, NamesAndReachability) {
    EXPECT_STREQ(className(DX_CLASS_HOST_NONKL), "");
    EXPECT_STREQ(className(DX_CLASS_CSMI_DEVICE), "CSMI Device");
    EXPECT_STREQ(className(0x8004), "");
    // The first argument is the class sought, the second the class to start from. Extents lie
    // below logical disks, so a controller reaches them through an intermediate level and not as
    // direct children.
    EXPECT_TRUE(isReachable(DX_CLASS_DISK_EXTENT, DX_CLASS_HOST_CONTROLLER));
    EXPECT_FALSE(isReachable(DX_CLASS_HOST_CONTROLLER, DX_CLASS_REMOTE_DEVICE));
    EXPECT_FALSE(isReachable(DX_CLASS_DISK_EXTENT, DX_CLASS_PHYSICAL_DISK));
}

// ---- XML report ----------------------------------------------------------------------

void ampersandFormatter(void*, char* text) {
    // The ampersand is not allowed as plain text in XML, which makes the report show how it
    // protects a formatter's output. No capacity is passed, so a formatter has to keep its text
    // short by itself.
    std::strcpy(text, "disk & co");
}

std::string report(DexmoHandle object, std::uint32_t filter, DexmoReportFormatter formatter, DexmoStatus* result,
                   std::uint32_t* size, std::size_t capacity = 8192) {
    // Filled with NULs and new for each call, so text from an earlier report cannot appear behind
    // a shorter one.
    std::vector<char> text(capacity, '\0');
    // The request carries only the formatter and a pointer to the text, so the size passed to
    // DexmoRead counts the text buffer and not this structure.
    _DEXMO_XML_REPORT_REQUEST request = {formatter, text.data()};
    *result = DexmoRead(object, DX_READ_XML_REPORT, filter, &request, size);
    return text.data();
}

TEST_F(DriverFixture, ReportOfOnePhysicalDisk) {
    DexmoHandle disk = enumerate(openHostArray(), DX_CLASS_PHYSICAL_DISK)[0].second;
    DexmoStatus result;
    std::uint32_t size = 8192;
    std::string text = report(disk, 0, nullptr, &result, &size);
    // The default text holds the low 32 bits of the handle, padded to 16 digits: a handle of
    // 0x7F0012345678 gives 0x0000000012345678.
    char item[64];
    std::snprintf(item, sizeof item, "0x%016X 0x01",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(disk) & 0xFFFFFFFFu));
    std::string expected = "<?xml version='1.0' encoding='UTF-8'?>\n<Report>\n   <PhysicalDisk>" + std::string(item) +
                           "</PhysicalDisk>\n</Report>\n";
    EXPECT_EQ(result, kDXSInfoNoErr);
    EXPECT_EQ(text, expected);
    // On success the size comes back as the space the report used, replacing the 8192 passed in.
    EXPECT_EQ(size, expected.size() + 2);  // the NUL and the final newline

    // Too small: the beginning of the document, and the lowered size.
    size = 16;
    text = report(disk, 0, nullptr, &result, &size);
    EXPECT_EQ(result, kDXSInfoBufferTooSmall);
    // From 16 the size drops to 8, which is seven characters of the document, "<?xml v", and the
    // terminating NUL.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(text, expected.substr(0, 7));
}

// The filter limits the report to physical disks, and the formatter supplies their text while the
// enclosing controller keeps its default one.
TEST_F(DriverFixture, ReportFilterCallsTheFormatterForMatchingObjectsOnly) {
    DexmoHandle controller = enumerate(openHostArray(), DX_CLASS_HOST_CONTROLLER)[0].second;
    DexmoStatus result;
    std::uint32_t size = 8192;
    std::string text = report(controller, DX_CLASS_PHYSICAL_DISK, &ampersandFormatter, &result, &size);
    EXPECT_EQ(result, kDXSInfoNoErr);
    std::size_t count = 0;
    // Each search resumes one character after the last match, so every element is counted once;
    // three are expected, one for each disk of the first controller.
    for (std::size_t at = text.find("<PhysicalDisk><![CDATA[disk & co]]></PhysicalDisk>"); at != std::string::npos;
         at = text.find("<PhysicalDisk><![CDATA[disk & co]]></PhysicalDisk>", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(text.find("LogicalDisk"), std::string::npos);
    // The controller's own element keeps the default text after its children.
    EXPECT_NE(text.find("   0x00000000"), std::string::npos);
    // The handle's digits change from run to run, so only the fixed parts are checked: the eight
    // padding zeros in front, and this ending with the closing tag.
    EXPECT_NE(text.find(" 0x07\n   </HostController>"), std::string::npos) << text;
}

}  // namespace

}  // namespace EnumerationTestFile
