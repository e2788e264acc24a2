// The OS disks and volumes of the emulated controller's logical drives: the
// drive is matched to its disk by its identifier, its volumes are listed in
// start order with their mount paths, and a drive with volumes is not
// deregistered.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "backend_node_fixture.h"
#include "platform/windows/backend/ciss_driver.h"
#include "platform/windows/backend/volume_map.h"
#include "platform/windows/hardware/drives.h"
#include "platform/windows/os/windows_os.h"
#include "tests/support/request_log.h"

namespace BackendVolumeMapTestFile {

namespace {

using nlohmann::json;

struct Listed {
    ManageableDeviceList devices;
    ~Listed() {
        for (ManageableDevice* device : devices) {
            delete device;
        }
    }
};

std::string pathOf(const _DEXMO_DRIVE_INFO& info) {
    return std::string(info.devicePath, strnlen(info.devicePath, sizeof(info.devicePath)));
}

std::uint16_t flagsOf(const _DEXMO_DRIVE_INFO& info) {
    std::uint16_t flags = 0;
    std::memcpy(&flags, reinterpret_cast<const std::uint8_t*>(&info) + 24, 2);
    return flags;
}

// An extent's index, start, length and first mount path.
std::string extentText(ManageableDevice* extent) {
    _DEXMO_DISK_EXTENT_INFO info;
    std::memset(&info, 0, sizeof(info));
    std::uint32_t slots = 1;
    std::memcpy(info.bytes + 24, &slots, 4);
    if (extent->readDiskExtentInfo(0, &info) != kDXSInfoNoErr) {
        return "unreadable";
    }
    std::uint32_t index = 0;
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::memcpy(&index, info.bytes, 4);
    std::memcpy(&start, info.bytes + 8, 8);
    std::memcpy(&length, info.bytes + 16, 8);
    const char* mount = reinterpret_cast<const char*>(info.bytes + 28);
    return std::to_string(index) + " " + std::to_string(start) + " " + std::to_string(length) + " " +
           std::string(mount, strnlen(mount, 256));
}

class VolumeMapTest : public WindowsOsTest {
protected:
    void buildDriver() override {
        bool loaded = false;
        driver_ = ChainRef(new Driver::WindowsCissDriver(os_->self(), loaded));
    }
    void TearDown() override {
        driver_ = ChainRef();
        WindowsOsTest::TearDown();
    }

    // The machine with `volumes` on the default logical drive; the map rebuilt.
    // Its request log, when `change` names one, starts afresh.
    void machineWith(const json& volumes, const std::function<void(json&)>& change = nullptr) {
        RequestLog::Clear(machine_.file());
        writeMachine([&](json& m) {
            m["controllers"][0]["arrays"][0]["logicalDrives"][0]["volumes"] = volumes;
            if (change) {
                change(m);
            }
        });
        os_->refreshVolumeMap();
    }

    // The logical drives of the emulated controller, found as the core finds them.
    void discoverLogicalDrives(Listed& controllers, Listed& drives) {
        Driver::WindowsCissDriver& driver = *dynamic_cast<Driver::WindowsCissDriver*>(driver_.get());
        driver.discover(nullptr, DX_CLASS_HOST_CONTROLLER, controllers.devices);
        ASSERT_EQ(controllers.devices.size(), 1u);
        controllers.devices.front()->discover(DX_CLASS_LOGICAL_DISK, drives.devices);
        ASSERT_FALSE(drives.devices.empty());
    }

    // The requests logged to the OS disks since the machine was last written.
    std::size_t diskRequests() const {
        std::size_t count = 0;
        for (const json& entry : RequestLog::Read(machine_.file())) {
            count += entry.value("device", "").rfind("\\\\.\\PhysicalDrive", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    ChainRef driver_;
};

TEST_F(VolumeMapTest, LogicalDriveFindsItsDiskVolumesAndMountPaths) {
    // Listed out of start order; the second is mounted twice, the third nowhere.
    machineWith(json::array({
        {{"start", 105906176}, {"length", 2097152}, {"mountPoints", json::array({"E:\\", "C:\\mnt\\data\\"})}},
        {{"start", 1048576}, {"length", 104857600}, {"mountPoints", json::array({"C:\\"})}},
        {{"start", 200000000}, {"length", 4096}},
    }));
    Listed controllers;
    Listed drives;
    discoverLogicalDrives(controllers, drives);
    ManageableDevice* drive = drives.devices.front();

    _DEXMO_DRIVE_INFO info;
    ASSERT_EQ(drive->readDriveInfo(0, &info), kDXSInfoNoErr);
    EXPECT_EQ(pathOf(info), "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(info.diskNumber, 0);
    EXPECT_EQ(flagsOf(info) & 1, 1);
    // The identifier that matched is the one the controller gives the drive.
    EXPECT_NE(info.uniqueId[0], 0);

    Listed extents;
    ASSERT_EQ(drive->discover(DX_CLASS_DISK_EXTENT, extents.devices), kDXSInfoNoErr);
    std::vector<std::string> texts;
    for (ManageableDevice* extent : extents.devices) {
        texts.push_back(extentText(extent));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"0 1048576 104857600 C:\\", "1 105906176 2097152 E:\\",
                                               "2 200000000 4096 Unknown"}));

    Listed none;
    EXPECT_EQ(drive->discover(DX_CLASS_PHYSICAL_DISK + 100, none.devices), kDXSInfoNoErr);
    EXPECT_TRUE(none.devices.empty());

    _DEXMO_DEREG_NEW_DISK record = {0};
    EXPECT_EQ(drive->deregisterNewDisk(0, &record), kDXSErrDriver);
}

TEST_F(VolumeMapTest, DriveWithoutVolumesOrDiskMayBeDeregistered) {
    machineWith(json::array());
    Listed controllers;
    Listed drives;
    discoverLogicalDrives(controllers, drives);
    _DEXMO_DRIVE_INFO info;
    ASSERT_EQ(drives.devices.front()->readDriveInfo(0, &info), kDXSInfoNoErr);
    EXPECT_EQ(pathOf(info), "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(flagsOf(info), 0);
    _DEXMO_DEREG_NEW_DISK record = {0};
    EXPECT_EQ(drives.devices.front()->deregisterNewDisk(0, &record), kDXSInfoNoErr);

    // An identifier no disk answers: empty path, zero address, cached.
    const std::uint8_t foreign[16] = {0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    LogicalDriveBinding stray(ChainRef(new Hardware::WindowsLogicalDrive(ContextRef(), os_->self(), 7, foreign, 0)));
    _DEXMO_DRIVE_INFO strayInfo;
    std::memset(&strayInfo, 0xEE, sizeof(strayInfo));
    ASSERT_EQ(stray.readDriveInfo(0, &strayInfo), kDXSInfoNoErr);
    EXPECT_EQ(pathOf(strayInfo), "");
    EXPECT_EQ(strayInfo.pathId + strayInfo.targetId + strayInfo.lun + strayInfo.diskNumber, 0);
    EXPECT_EQ(stray.node()->findContext<OperatingSystem::LogicalDriveInfo>() != nullptr, true);
    EXPECT_EQ(stray.deregisterNewDisk(0, &record), kDXSInfoNoErr);
}

TEST_F(VolumeMapTest, DeregistrationFailsClosedWithoutDriveInformation) {
    machineWith(json::array());
    // No operating-system object above: nothing can tell whether volumes live on it.
    const std::uint8_t id[16] = {1};
    LogicalDriveBinding orphan(ChainRef(new Hardware::WindowsLogicalDrive(ContextRef(), ChainRef(), 1, id, 0)));
    EXPECT_EQ(OperatingSystem::deregisterLogicalDrive(orphan.node()), kDXSErrDriver);
}

TEST_F(VolumeMapTest, ExtentListIsCappedAt128) {
    json volumes = json::array();
    for (int i = 0; i < 130; ++i) {
        volumes.push_back({{"start", 1048576LL * (i + 1)}, {"length", 4096}});
    }
    machineWith(volumes);
    Listed controllers;
    Listed drives;
    discoverLogicalDrives(controllers, drives);
    Listed extents;
    drives.devices.front()->discover(DX_CLASS_DISK_EXTENT, extents.devices);
    EXPECT_EQ(extents.devices.size(), 128u);
}

// Each OS disk is asked for its identifier once per map, not once by every
// logical drive that searches the disks before its own; a rebuilt map (every
// rediscovery rebuilds it) asks again, so a changed identifier is seen.
TEST_F(VolumeMapTest, DiskIdentifiersAreAskedOncePerMapAndAfreshAfterARebuild) {
    const auto threeDrives = [](const char* firstIdentifier) {
        return [firstIdentifier](json& m) {
            json& arrays = m["controllers"][0]["arrays"];
            arrays.push_back({{"physicalDrives", {2, 3}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 585937500}}}}});
            arrays.push_back({{"physicalDrives", {4, 5}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 585937500}}}}});
            if (firstIdentifier != nullptr) {
                arrays[0]["logicalDrives"][0]["identifier"] = firstIdentifier;
            }
            m["commandLogFile"] = "requests.log";
        };
    };
    const auto drivePaths = [this](std::vector<std::string>& paths, std::vector<std::string>& identifiers) {
        Listed controllers;
        Listed drives;
        discoverLogicalDrives(controllers, drives);
        for (ManageableDevice* drive : drives.devices) {
            _DEXMO_DRIVE_INFO info;
            ASSERT_EQ(drive->readDriveInfo(0, &info), kDXSInfoNoErr);
            paths.push_back(pathOf(info));
            identifiers.push_back(OperatingSystem::hexOf16(info.uniqueId));
        }
    };

    machineWith(json::array(), threeDrives(nullptr));
    std::vector<std::string> paths;
    std::vector<std::string> identifiers;
    drivePaths(paths, identifiers);
    EXPECT_EQ(paths, (std::vector<std::string>{"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive1",
                                               "\\\\.\\PhysicalDrive2"}));
    EXPECT_EQ(diskRequests(), 3u);  // not 1 + 2 + 3

    // The first drive's identifier changes between two enumerations.
    const char* const changed = "6001ABCDEF0123456789ABCDEF012345";
    ASSERT_NE(identifiers[0], changed);
    machineWith(json::array(), threeDrives(changed));
    paths.clear();
    identifiers.clear();
    drivePaths(paths, identifiers);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(identifiers[0], changed);
    EXPECT_EQ(paths[0], "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(paths[2], "\\\\.\\PhysicalDrive2");
}

// Over the same disks a rebuilt map keeps what it read, to be confirmed:
// when two logical drives swap identifiers, each still finds the disk that
// now answers with its own, and an unchanged rebuild asks each disk once.
TEST_F(VolumeMapTest, KeptIdentifiersAreConfirmedSoSwappedOnesAreStillFound) {
    const char* const first = "6001ABCDEF0123456789ABCDEF000001";
    const char* const third = "6001ABCDEF0123456789ABCDEF000003";
    const auto drives = [](const char* a, const char* c) {
        return [a, c](json& m) {
            json& arrays = m["controllers"][0]["arrays"];
            arrays[0]["logicalDrives"][0]["identifier"] = a;
            arrays.push_back({{"physicalDrives", {2, 3}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 585937500}}}}});
            arrays.push_back({{"physicalDrives", {4, 5}},
                              {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 585937500}, {"identifier", c}}}}});
            m["commandLogFile"] = "requests.log";
        };
    };
    const auto pathsByIdentifier = [this]() {
        Listed controllers;
        Listed drives;
        std::map<std::string, std::string> found;
        discoverLogicalDrives(controllers, drives);
        for (ManageableDevice* drive : drives.devices) {
            _DEXMO_DRIVE_INFO info;
            EXPECT_EQ(drive->readDriveInfo(0, &info), kDXSInfoNoErr);
            found[OperatingSystem::hexOf16(info.uniqueId)] = pathOf(info);
        }
        return found;
    };

    machineWith(json::array(), drives(first, third));
    EXPECT_EQ(pathsByIdentifier()[first], "\\\\.\\PhysicalDrive0");

    machineWith(json::array(), drives(first, third));
    std::map<std::string, std::string> found = pathsByIdentifier();
    EXPECT_EQ(found[first], "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(found[third], "\\\\.\\PhysicalDrive2");
    EXPECT_EQ(diskRequests(), 3u);

    machineWith(json::array(), drives(third, first));
    found = pathsByIdentifier();
    EXPECT_EQ(found[third], "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(found[first], "\\\\.\\PhysicalDrive2");
    EXPECT_EQ(found.size(), 3u);
}

// A logical drive made adds an OS disk: the map rebuilt over the longer list
// asks the new disk alone for the new drive, and keeps the others' answers to
// be confirmed when their own drives are looked up.
TEST_F(VolumeMapTest, ANewDiskIsAskedAloneAndTheKeptOnesStillConfirm) {
    const char* const first = "6001ABCDEF0123456789ABCDEF000001";
    const char* const made = "6001ABCDEF0123456789ABCDEF000003";
    const auto drives = [](const char* a, const char* c) {
        return [a, c](json& m) {
            json& arrays = m["controllers"][0]["arrays"];
            arrays[0]["logicalDrives"][0]["identifier"] = a;
            arrays.push_back({{"physicalDrives", {2, 3}}, {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 585937500}}}}});
            if (c != nullptr) {
                arrays.push_back({{"physicalDrives", {4, 5}},
                                  {"logicalDrives", {{{"raid", "1"}, {"blocksPerDrive", 585937500}, {"identifier", c}}}}});
            }
            m["commandLogFile"] = "requests.log";
        };
    };
    // The identifier and path of the logical drive at `index`, the others
    // not looked up.
    const auto lookUp = [this](std::size_t index) {
        Listed controllers;
        Listed drives;
        discoverLogicalDrives(controllers, drives);
        _DEXMO_DRIVE_INFO info;
        std::memset(&info, 0, sizeof(info));
        EXPECT_LT(index, drives.devices.size());
        if (index < drives.devices.size()) {
            EXPECT_EQ((*std::next(drives.devices.begin(), static_cast<long>(index)))->readDriveInfo(0, &info), kDXSInfoNoErr);
        }
        return OperatingSystem::hexOf16(info.uniqueId) + " " + pathOf(info);
    };

    machineWith(json::array(), drives(first, nullptr));
    EXPECT_EQ(lookUp(0), std::string(first) + " \\\\.\\PhysicalDrive0");
    EXPECT_NE(lookUp(1).find("PhysicalDrive1"), std::string::npos);

    machineWith(json::array(), drives(first, made));
    EXPECT_EQ(lookUp(2), std::string(made) + " \\\\.\\PhysicalDrive2");
    EXPECT_EQ(lookUp(0), std::string(first) + " \\\\.\\PhysicalDrive0");
    EXPECT_EQ(diskRequests(), 2u);  // the new disk, then the kept one confirmed
}

TEST_F(VolumeMapTest, MalformedVolumeAndStatusFieldsAreNamed) {
    const struct {
        std::function<void(json&)> change;
        const char* field;
    } cases[] = {
        {[](json& m) { m["controllers"][0]["arrays"][0]["logicalDrives"][0]["volumes"] = json::array({{{"mountPoints", {"E:"}}}}); },
         "controllers[0].arrays[0].logicalDrives[0].volumes[0].mountPoints[0]"},
        {[](json& m) { m["controllers"][0]["arrays"][0]["logicalDrives"][0]["volumes"] = json::array({{{"start", -1}}}); },
         "volumes[0].start"},
        {[](json& m) { m["controllers"][0]["controllerStatus"] = 5; }, "controllerStatus"},
    };
    for (const auto& c : cases) {
        writeMachine(c.change);
        try {
            readMachine();
            ADD_FAILURE() << c.field << " accepted";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
        }
    }
}

TEST(DeviceIdentifier, HexOfSixteenBytes) {
    const std::uint8_t bytes[16] = {0x00, 0x01, 0xAB, 0xFF, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0x80};
    EXPECT_EQ(OperatingSystem::hexOf16(bytes), "0001ABFF100000000000000000007F80");
}

// The same number on both data models: past 32 bits the number stops at the
// limit, where a 64-bit long cast down would wrap onto disk 1.
TEST(DiskNumberOfPath, ReadsAsA32BitLong) {
    const struct {
        const char* path;
        std::int32_t number;
    } cases[] = {
        {"\\\\.\\PhysicalDrive3", 3},
        {"\\\\.\\PhysicalDrive4294967297", INT32_MAX},
        {"\\\\.\\PhysicalDrive-4294967297", INT32_MIN},
        {"\\\\.\\PhysicalDrive", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OperatingSystem::diskNumberOfPath(c.path), c.number) << c.path;
    }
}

}  // namespace

}  // namespace BackendVolumeMapTestFile
