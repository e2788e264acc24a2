// A device object turns each read type, request and write into the device
// operation the tables name.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/api/schema_object.h"
#include "stand_ins.h"

namespace DeviceObjectTestFile {

namespace {

using StandIn::DriverFixture;

// Records which operation each call reached, with its sub-code.
class RecordingDevice : public ManageableDevice {
public:
    // Cleared before each table row, so a call that reaches no operation leaves an empty string
    // instead of the previous row's name.
    std::string last;
    // Starts at a value that no table row expects, so it cannot be mistaken for a delivered 0 or
    // 5.
    std::uint32_t lastSubCode = 0xFFFFFFFFu;

    std::uint32_t getClassCode() override { return DX_CLASS_PHYSICAL_DISK; }
    std::uint32_t readClassType() override { return DX_CLASS_HOST_ARRAY; }
    std::string readName() override { return "recorder"; }

// Each expansion overrides one device operation: the # operator turns the operation's name into
// the text kept in last, the sub-code is stored beside it, and success is returned without
// touching the record. Because of override, the build fails if a name or record type no longer
// matches the base class.
#define ZRN_RECORD(Operation, Type)                                     \
    DexmoStatus Operation(std::uint32_t subCode, Type*) override {      \
        last = #Operation;                                              \
        lastSubCode = subCode;                                          \
        return kDXSInfoNoErr;                                           \
    }
    ZRN_RECORD(readHostDeviceInfo, _DEXMO_HOST_DEVICE_INFO)
    ZRN_RECORD(readFibreDeviceInfo, _DEXMO_FIBRE_DEVICE_INFO)
    ZRN_RECORD(readVersionInfo, _DEXMO_VERSION_INFO)
    ZRN_RECORD(readScsiAddressingInfo, _DEXMO_SCSI_ADDRESSING_INFO)
    ZRN_RECORD(readPresenceInfo, _DEXMO_PRESENCE_INFO)
    ZRN_RECORD(readRemoteDeviceInfo, _DEXMO_REMOTE_DEVICE_INFO)
    ZRN_RECORD(readDriveInfo, _DEXMO_DRIVE_INFO)
    ZRN_RECORD(readObjectInfo, _DEXMO_OBJECT_INFO)
    ZRN_RECORD(readDiskExtentInfo, _DEXMO_DISK_EXTENT_INFO)
    ZRN_RECORD(readBmicInfo, _DEXMO_BMIC_INFO)
    ZRN_RECORD(readFibreHbaInfo, _DEXMO_FIBRE_HBA_INFO)
    ZRN_RECORD(readScsiLunInfo, _DEXMO_SCSI_LUN_INFO)
    ZRN_RECORD(readLvmNodeInfo, _DEXMO_LVMNODE_INFO)
    ZRN_RECORD(readNonKestrelPhysicalDriveInfo, _DEXMO_NONKL_PHYS_DRV_INFO)
    ZRN_RECORD(readNonKestrelHostDeviceInfo, _DEXMO_NONKL_HOST_DEVICE_INFO)
    ZRN_RECORD(readCsmiDeviceInfo, _DEXMO_CSMI_DEVICE_INFO)
    ZRN_RECORD(sendBmicRequest, _DEXMO_BMIC_REQUEST)
    ZRN_RECORD(sendScsiRequest, _DEXMO_SCSI_REQUEST)
    ZRN_RECORD(writeCsmiRequest, _DEXMO_CSMI_REQUEST)
    ZRN_RECORD(writePassthruRequest, _DEXMO_PASSTHRU_REQUEST)
    ZRN_RECORD(registerNewDisk, _DEXMO_REG_NEW_DISK)
    ZRN_RECORD(deregisterNewDisk, _DEXMO_DEREG_NEW_DISK)
#undef ZRN_RECORD
};

// Sends every row through read, request or write and compares the operation and sub-code the
// recorder saw. Read type 10 has no row.
TEST_F(DriverFixture, EachCodeReachesItsOperation) {
    ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
    // The test looks at the recorder through this pointer after each call, so the device must stay
    // alive for as long as object is in use.
    RecordingDevice* device = new RecordingDevice;
    DexmoSchemaObject object(device, nullptr);
    // One buffer stands in for every record type, so it is aligned for 8-byte members and larger
    // than any single row needs.
    alignas(8) std::uint8_t buffer[2048];
    struct Case {
        int kind;  // 0 read, 1 request, 2 write
        std::uint32_t code;
        const char* operation;
        // Reads drop the caller's sub-code, requests and writes pass it on: read(1, 5) arrives as
        // 0, while a BMIC request with 5 arrives as 5.
        std::uint32_t subCode;  // what the operation receives for sub-code 5
    } cases[] = {
        {0, 1, "readHostDeviceInfo", 0},       {0, 2, "readFibreDeviceInfo", 0},
        {0, 3, "readVersionInfo", 0},          {0, 4, "readScsiAddressingInfo", 0},
        {0, 5, "readPresenceInfo", 0},         {0, 6, "readRemoteDeviceInfo", 0},
        {0, 7, "readDriveInfo", 0},            {0, 8, "readObjectInfo", 0},
        {0, 9, "readDiskExtentInfo", 0},       {0, 11, "readBmicInfo", 0},
        {0, 12, "readFibreHbaInfo", 0},        {0, 13, "readScsiLunInfo", 0},
        {0, 14, "readLvmNodeInfo", 0},         {0, 15, "readNonKestrelPhysicalDriveInfo", 0},
        {0, 16, "readNonKestrelHostDeviceInfo", 0}, {0, 17, "readCsmiDeviceInfo", 0},
        {1, DX_REQUEST_BMIC, "sendBmicRequest", 5}, {1, DX_REQUEST_SCSI, "sendScsiRequest", 5},
        {1, DX_REQUEST_CSMI, "writeCsmiRequest", 5}, {1, DX_REQUEST_PASSTHROUGH, "writePassthruRequest", 5},
        {2, DX_WRITE_REGISTER_NEW_DISK, "registerNewDisk", 5}, {2, DX_WRITE_DEREGISTER_NEW_DISK, "deregisterNewDisk", 5},
    };
    for (const Case& c : cases) {
        std::memset(buffer, 0, sizeof buffer);
        device->last.clear();
        // Set again on each pass because the call receives its address and may change it.
        std::uint32_t size = sizeof buffer;
        DexmoStatus result = c.kind == 0   ? object.read(c.code, 5, buffer, &size)
                             : c.kind == 1 ? object.request(c.code, 5, buffer, &size, nullptr, nullptr)
                                           : object.write(c.code, 5, buffer, &size);
        EXPECT_EQ(result, kDXSInfoNoErr) << c.operation;
        EXPECT_EQ(device->last, c.operation);
        EXPECT_EQ(device->lastSubCode, c.subCode) << c.operation;
    }

    // The version read carries its signature word to the device.
    std::uint32_t size = sizeof buffer;
    // The recorder writes nothing into the record and the signature is not zero, so the word found
    // afterwards must have been put there by the device object itself.
    object.read(DX_READ_VERSION_INFO, 0, buffer, &size);
    std::uint32_t signature;
    std::memcpy(&signature, buffer, sizeof signature);
    EXPECT_EQ(signature, 0x03325200u);
}

// Checks what the base class answers when a device overrides nothing beyond its class code, class
// type and name.
TEST_F(DriverFixture, DeviceWithOnlyItsIdentityAnswersUnsupported) {
    ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
    // These three overrides are enough to create an object; every other operation falls through to
    // ManageableDevice.
    struct Bare : ManageableDevice {
        std::uint32_t getClassCode() override { return DX_CLASS_HOST_CONTROLLER; }
        std::uint32_t readClassType() override { return DX_CLASS_HOST_ARRAY; }
        std::string readName() override { return "bare"; }
    };
    DexmoSchemaObject object(new Bare, nullptr);
    alignas(8) std::uint8_t buffer[2048] = {};
    for (std::uint32_t type = 1; type <= 17; ++type) {
        std::uint32_t size = sizeof buffer;
        // Object information is left out because it succeeds even for this device, as the end of
        // the test shows.
        if (type == DX_READ_XML_REPORT || type == DX_READ_OBJECT_INFO) {
            continue;
        }
        EXPECT_EQ(object.read(type, 0, buffer, &size), kDXSErrUnsupported) << type;
    }
    for (std::uint32_t code : {DX_REQUEST_BMIC, DX_REQUEST_SCSI, DX_REQUEST_CSMI, DX_REQUEST_PASSTHROUGH}) {
        std::uint32_t size = sizeof buffer;
        EXPECT_EQ(object.request(code, 1, buffer, &size, nullptr, nullptr), kDXSErrUnsupported) << code;
    }
    std::uint32_t size = sizeof buffer;
    EXPECT_EQ(object.write(DX_WRITE_REGISTER_NEW_DISK, 0, buffer, &size), kDXSErrUnsupported);
    EXPECT_EQ(object.openClass(0, nullptr, 0, 0), kDXSErrUnsupported);
    EXPECT_EQ(object.close(), kDXSErrUnsupported);
    // Its enumeration fails without a time-out: the children stay empty.
    DexmoHandle child = &child;
    // The handle starts as its own address, which is not null, so finding null afterwards proves
    // that getChild cleared it.
    EXPECT_EQ(object.getChild(DX_CLASS_PHYSICAL_DISK, 0, &child, 0, 0), kDXSInfoNoMoreObjects);
    EXPECT_EQ(child, nullptr);
    // Object information answers with the identity words whatever the device says.
    _DEXMO_OBJECT_INFO info;
    // Left uninitialised on purpose of the check: the class words compared below can only come
    // from the read.
    size = sizeof info;
    EXPECT_EQ(object.read(DX_READ_OBJECT_INFO, 0, &info, &size), kDXSInfoNoErr);
    EXPECT_EQ(info.classCode, DX_CLASS_HOST_CONTROLLER);
    EXPECT_EQ(info.classType, DX_CLASS_HOST_ARRAY);
}

}  // namespace

}  // namespace DeviceObjectTestFile
