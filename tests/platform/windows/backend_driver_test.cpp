// The array-controller back end over the emulated machine: controller
// enumeration through the driver interface, host-device records, failed
// controllers, the CISS rescan, and the CISS LUN forms of the host
// controllers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/api/dexmo_api.h"
#include "driver/api/root.h"
#include "backend_node_fixture.h"
#include "machine_fixture.h"
#include "platform/windows/backend/ciss_driver.h"
#include "platform/windows/backend/host_controller_factory.h"
#include "platform/windows/backend/host_controllers.h"
#include "platform/windows/hardware/drives.h"
#include "platform/windows/os/windows_os.h"

namespace BackendDriverTestFile {

namespace {

using nlohmann::json;
using namespace Hardware;

// A neutral start address for units that unitOf fills in, so the bytes compared later come from
// that call.
const std::uint8_t kZero[8] = {};
const std::uint8_t kNoIdentifier[16] = {};

// Gives text such as "05 00 40", with no blank in front; a count of 0 gives an empty text. The
// longest piece is a blank and two digits, which with the terminator just fills digits.
std::string hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof(digits), i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Reads up to the first NUL, so the field must be terminated within the record.
std::string textAt(const std::uint8_t* record, std::size_t offset) {
    return std::string(reinterpret_cast<const char*>(record + offset));
}

// Copies the bytes instead of casting the pointer, as a byte record promises no alignment for
// wider types. The value is taken in the host's byte order, and T must be trivially copyable.
template <class T>
T field(const std::uint8_t* record, std::size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

// A file that cannot be opened gives an empty text, so a missing log shows up as a missing line in
// the caller.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whole-stack cases run in a fresh process: the driver interface's root and
// its log are built once per process.
class BackendTest : public MachineTest {
protected:
    // In threadsafe style an exit test starts the test program again, and the child runs this
    // set-up and the test body up to the exit statement. The child therefore has a machine and a
    // current folder of its own.
    void SetUp() override {
        MachineTest::SetUp();
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof(here)), nullptr);
        // The current folder belongs to the whole process, so the old one is kept for TearDown.
        previousFolder_ = here;
        ASSERT_EQ(::chdir(machine_.folder().c_str()), 0);
        std::ofstream(machine_.folder() + "/dexmolog.txt").flush();
    }
    void TearDown() override {
        // Goes back before the base class tears down, so the process no longer stands in the
        // machine's folder and later tests start from the usual one.
        EXPECT_EQ(::chdir(previousFolder_.c_str()), 0);
        MachineTest::TearDown();
    }

public:
    // Must run before DexmoOpen: it installs the operating system layer and then names the back
    // ends. Only the CISS constructor is given, the other three stay null. Static and public
    // because the free functions run by the exit tests call it.
    static void startInterface() {
        OperatingSystem::installWindowsOs();
        Driver::setBackEndConstructors(Driver::BackEndConstructors{&Driver::buildWindowsCissDriver, nullptr, nullptr, nullptr});
    }

    // The host controllers the driver interface lists, in index order.
    static std::vector<DexmoHandle> hostControllers() {
        std::vector<DexmoHandle> found;
        DexmoHandle array = nullptr;
        // The class is opened only if DexmoOpen succeeded; either failure gives an empty list,
        // which the caller reports as a wrong count.
        if (DexmoOpen() != kDXSInfoNoErr ||
            DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY | DX_CLASS_REDISCOVER, &array, 0, 0) != kDXSInfoNoErr) {
            return found;
        }
        // Only kDXSInfoNoMoreObjects ends the loop. An index that answers another status is passed
        // over and the search goes on.
        for (std::uint32_t i = 0;; ++i) {
            DexmoHandle child = nullptr;
            const DexmoStatus status = DexmoGetChild(array, DX_CLASS_HOST_CONTROLLER, i, &child, 0, 0);
            if (status == kDXSInfoNoMoreObjects) {
                break;
            }
            if (status == kDXSInfoNoErr) {
                found.push_back(child);
            }
        }
        return found;
    }

protected:
    std::string previousFolder_;
};

// Writes the reason to the error stream and gives the nonzero exit code, so a caller can report
// and leave in one statement.
int fail(const std::string& why) {
    std::cerr << why << std::endl;
    return 1;
}

// Runs in the child process of an exit test. Expectations that fail there would not reach the
// parent, so the result travels as an exit code: 0 for success, 1 through fail.
int listControllers() {
    BackendTest::startInterface();
    const std::vector<DexmoHandle> controllers = BackendTest::hostControllers();
    if (controllers.size() != 2) {
        return (fail("controllers: " + std::to_string(controllers.size())));
    }
    // The first row describes the controller the default machine text brings, the second the one
    // the test adds. The order is that of the listing.
    struct Expected {
        std::uint16_t slot;
        std::uint8_t bus, device;
        const char* serial;
        const char* version;
    } expected[2] = {{1, 3, 0, "ZRN0000EMU01", "1.0.0.0"}, {4, 7, 1, "ZRN0000EMU02", "2.10.3.44"}};
    for (std::size_t i = 0; i < 2; ++i) {
        std::uint8_t record[788] = {};
        std::uint32_t size = sizeof(record);
        if (DexmoRead(controllers[i], DX_READ_HOST_DEVICE_INFO, 0, record, &size) != kDXSInfoNoErr) {
            return (fail("host-device read failed"));
        }
        const Expected& e = expected[i];
        std::ostringstream got;
        got << field<std::uint32_t>(record, 0) << " " << field<std::uint16_t>(record, 8) << " "
            << int(record[34]) << ":" << int(record[35]) << "." << int(record[36]) << " " << textAt(record, 40)
            << " " << textAt(record, 702) << " " << textAt(record, 621) << " " << std::hex
            << field<std::uint32_t>(record, 28);
        std::ostringstream want;
        want << "2 " << e.slot << " " << int(e.bus) << ":" << int(e.device) << ".0 " << e.serial << " VrxCissE "
             << e.version << " " << std::hex << 0x7A315303u;
        if (got.str() != want.str()) {
            return (fail("record " + std::to_string(i) + ": " + got.str() + " / " + want.str()));
        }
    }
    return 0;
}

// Also runs in a child process. The machine has one locked-up and one offline controller: the
// first must become a failed-controller object, the second may leave only its log entry.
int listFailedControllers() {
    BackendTest::startInterface();
    DexmoHandle array = nullptr;
    if (DexmoOpen() != kDXSInfoNoErr ||
        DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY | DX_CLASS_REDISCOVER, &array, 0, 0) != kDXSInfoNoErr) {
        return (fail("open"));
    }
    DexmoHandle child = nullptr;
    if (DexmoGetChild(array, DX_CLASS_HOST_CONTROLLER, 0, &child, 0, 0) != kDXSInfoNoMoreObjects) {
        return (fail("a refused controller became a host controller"));
    }
    // Index 0 must exist and index 1 must be the end, which together prove a count of one.
    if (DexmoGetChild(array, DX_CLASS_FAILED_HOST_CONTROLLER, 0, &child, 0, 0) != kDXSInfoNoErr ||
        DexmoGetChild(array, DX_CLASS_FAILED_HOST_CONTROLLER, 1, &child, 0, 0) != kDXSInfoNoMoreObjects) {
        return (fail("exactly one failed controller expected"));
    }
    // Fetched again because the probe for index 1 was handed the same variable.
    DexmoGetChild(array, DX_CLASS_FAILED_HOST_CONTROLLER, 0, &child, 0, 0);
    std::uint8_t record[788];
    // A nonzero fill, so that the zero expected at byte 100 must have been written by the read.
    std::memset(record, 0xEE, sizeof(record));
    std::uint32_t size = sizeof(record);
    // The board id 0x12345678 comes back at offset 28 with its 16-bit halves exchanged, as
    // 0x56781234. The status reason is at 618 and the slot at 8.
    if (DexmoRead(child, DX_READ_HOST_DEVICE_INFO, 0, record, &size) != kDXSInfoNoErr ||
        field<std::uint16_t>(record, 8) != 3 || field<std::uint16_t>(record, 618) != 0x1234 ||
        field<std::uint32_t>(record, 28) != 0x56781234u || record[100] != 0) {
        return (fail("failed-controller record"));
    }
    // The driver log of this process (its current folder is the machine's).
    const std::string text = fileText("dexmolog.txt");
    // The log prints the board id in hexadecimal but the reason in decimal: 0x1234 is 4660. The
    // blanks before each line end belong to the expected text.
    for (const char* line :
         {"DXLOG*706*  Controller in Slot 3, Board id = 12345678 is in a LOCKED-UP state. Reason Code: 4660    \n",
          "DXLOG*721*  Controller in Slot 5, Board id = 12345678 is OFFLINE. Reason Code: 7    \n",
          "HostControllerFactory::create..SCSI Inquiry Failed"}) {
        if (text.find(line) == std::string::npos) {
            return fail(std::string("log lacks: ") + line + "\n" + text);
        }
    }
    return 0;
}


TEST_F(BackendTest, ListsOneHostControllerPerPortWithItsHostDeviceRecord) {
    writeMachine([](json& m) {
        // A copy of the default controller, so the fields that are not changed below stay valid.
        json second = m["controllers"][0];
        second["port"] = 2;
        second["slot"] = 4;
        second["serialNumber"] = "ZRN0000EMU02";
        second["pci"]["bus"] = 7;
        second["pci"]["device"] = 1;
        second["driver"] = {{"name", "VrxCissE"}, {"version", "2.10.3.44"}};
        m["controllers"].push_back(second);
    });
    // The child ends with the function's result as its exit code, which the parent compares with
    // 0.
    EXPECT_EXIT(std::exit(listControllers()), ::testing::ExitedWithCode(0), "");
}

TEST_F(BackendTest, LockedUpControllerYieldsFailedObjectAndOfflineOnlyAnEntry) {
    writeMachine([](json& m) {
        json& locked = m["controllers"][0];
        locked["slot"] = 3;
        locked["boardId"] = 0x12345678;
        // Status 2 leads to the LOCKED-UP log line for slot 3, status 3 below to the OFFLINE line
        // for slot 5.
        locked["controllerStatus"] = 2;
        locked["statusReason"] = 0x1234;
        // Copied before push_back, which may move the array's elements and leave the reference
        // locked dangling. The board id comes along, so both log lines show the same one.
        json offline = locked;
        offline["port"] = 1;
        offline["slot"] = 5;
        offline["controllerStatus"] = 3;
        offline["statusReason"] = 7;
        offline["pci"]["bus"] = 4;
        m["controllers"].push_back(offline);
    });
    EXPECT_EXIT(std::exit(listFailedControllers()), ::testing::ExitedWithCode(0), "");
}

// ---- In-process cases over the driver node -----------------------------------------------

class DriverNodeTest : public WindowsOsTest {
protected:
    void buildDriver() override {
        // Starts false, so the true expected below has to come from the constructor.
        bool loaded = false;
        driver_ = ChainRef(new Driver::WindowsCissDriver(os_->self(), loaded));
        EXPECT_TRUE(loaded);
    }
    // The rescan switch outlives a fixture and some tests leave it at 0, so it goes back to 1
    // here. Found devices are deleted before the driver they were discovered through is let go,
    // and the driver before the base class tears down.
    void TearDown() override {
        std::uint32_t on = 1;
        DexmoRescanSwitch(1, &on, 1);
        for (ManageableDevice* device : found_) {
            delete device;
        }
        found_.clear();
        driver_ = ChainRef();
        WindowsOsTest::TearDown();
    }

    // The result is not checked for null, so this may be used only after buildDriver has filled
    // driver_.
    Driver::WindowsCissDriver& driver() { return *dynamic_cast<Driver::WindowsCissDriver*>(driver_.get()); }

    // Discovered devices land in found_, which TearDown deletes; tests must not delete them
    // themselves.
    ManageableDeviceList& enumerate() {
        driver().discover(nullptr, DX_CLASS_HOST_CONTROLLER, found_);
        return found_;
    }

    // Driver-control requests in the command log.
    std::vector<std::string> driverControlInputs() {
        // Inputs are hexadecimal text with two digits per byte, so byte 16 starts at character 32,
        // and "04000000" is a little-endian 4 in four bytes. The length test of 40 characters
        // covers those 20 bytes and keeps substr within the text.
        std::vector<std::string> inputs;
        const json machine = readMachine();
        for (const json& entry : machine["commandLog"]) {
            const std::string input = entry["input"];
            // Control code 4 at header offset 16.
            if (input.size() >= 40 && input.substr(32, 8) == "04000000") {
                inputs.push_back(input);
            }
        }
        return inputs;
    }

    ChainRef driver_;
    ManageableDeviceList found_;
};

TEST_F(DriverNodeTest, OtherClassesFindNothingAndControllerClassOtherThanArrayIsSkipped) {
    writeMachine();
    ManageableDeviceList list;
    EXPECT_EQ(driver().discover(nullptr, DX_CLASS_REMOTE_DEVICE, list), kDXSInfoNoErr);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(enumerate().size(), 1u);
    ManageableDevice* controller = found_.front();
    EXPECT_EQ(controller->getClassCode(), DX_CLASS_HOST_CONTROLLER);
    EXPECT_EQ(controller->readName(), "ciss port 0");
    EXPECT_EQ(controller->readClassType(), DX_CLASS_HOST_ARRAY);
    // Zeroed first, so the flags checked below were set by the call.
    _DEXMO_OBJECT_INFO info = {0, 0, 0};
    EXPECT_EQ(controller->readObjectInfo(0, &info), kDXSInfoNoErr);
    EXPECT_EQ(info.flags, 7u);
}

TEST_F(DriverNodeTest, FactoryChoosesTheSasHostControllerByTheIdentifyFlag) {
    for (bool sas : {false, true}) {
        // The same driver discovers in both rounds, so the choice must follow the machine file as
        // it stands now, not an earlier answer.
        writeMachine([&](json& m) { m["controllers"][0]["sas"] = sas; });
        ManageableDeviceList list;
        driver().discover(nullptr, DX_CLASS_HOST_CONTROLLER, list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(dynamic_cast<SasHostControllerBinding*>(list.front()) != nullptr, sas);
        // Checked from both sides: each setting gives one binding type and not the other.
        EXPECT_EQ(dynamic_cast<HostControllerBinding*>(list.front()) != nullptr, !sas);
        EXPECT_EQ(list.front()->getClassCode(), DX_CLASS_HOST_CONTROLLER);
        // This list is local and TearDown does not know it, so the device is deleted here.
        delete list.front();
    }
}

TEST_F(DriverNodeTest, CreateHbaBelowANodeWithoutTheCissRoute) {
    // The node is a generic controller, not the CISS driver, so the factory has to fall back to a
    // plain adapter of the same class code instead of answering null.
    ChainRef node(new DefaultNonKestrelController(ContextRef(), os_->self()));
    ManageableDevice* adapter = HostControllerFactory::instance().createHBA(ContextRef(), node);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->getClassCode(), DX_CLASS_NONKL_CONTROLLER);
    delete adapter;
}

TEST_F(DriverNodeTest, RescanIsSentOnlyWhileTheSwitchIsOne) {
    for (std::uint32_t value : {1u, 0u}) {
        // Empties the log for each round, so the count below covers this round alone.
        writeMachine([](json& m) { m["commandLog"] = json::array(); });
        // Set before the controller is built, because building WindowsSasHostController is what
        // sends the rescan; nothing else is called on it here.
        DexmoRescanSwitch(1, &value, 1);
        std::uint8_t configuration[196] = {};
        ContextRef property(new HostCtrlProperty(0, configuration));
        ChainRef sas(new WindowsSasHostController(property, driver_));
        const std::vector<std::string> sent = driverControlInputs();
        if (value == 1) {
            ASSERT_EQ(sent.size(), 1u);
            // LUN all zero at 28, CDB at 36: 02 then zeros.
            EXPECT_EQ(sent[0].substr(56, 16), "0000000000000000");
            // Byte 36 is character 72, and 32 characters are the 16 bytes of the CDB field.
            EXPECT_EQ(sent[0].substr(72, 32), "02000000000000000000000000000000");
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(DriverNodeTest, CsmiRequestSignaturesAndReturnCode) {
    writeMachine([](json& m) { m["commandLog"] = json::array(); });
    std::uint8_t configuration[196] = {};
    ContextRef property(new HostCtrlProperty(0, configuration));
    ChainRef sas(new WindowsSasHostController(property, driver_));
    // Borrowed from sas, which must outlive every use of node.
    auto* node = dynamic_cast<DefaultSasHostController*>(sas.get());
    // The codes sit on both sides of the two borders where the signature changes: 9 and 10, 19 and
    // 20.
    for (std::uint32_t code : {9u, 10u, 19u, 20u}) {
        std::uint8_t buffer[64] = {};
        // The return code starts at 0xFFFF, so the 1 expected later must have been stored by the
        // call.
        _DEXMO_CSMI_REQUEST request = {buffer, sizeof(buffer), 0xFFFF};
        CsmiRequestStruct record = {code, &request};
        EXPECT_EQ(driver().write(node, record), kDXSInfoNoErr);
        const char* expected = code < 10 ? "CSMIALL" : code < 20 ? "CSMIARY" : "CSMISAS";
        EXPECT_STREQ(reinterpret_cast<const char*>(buffer + 4), expected);
        // The emulated driver refuses what it does not know with return code 1.
        EXPECT_EQ(request.returnCode, 1u);
    }
    // Eight bytes cannot even hold the four-byte return code at offset 20, so the request is
    // refused as a bad parameter.
    std::uint8_t tooShort[8] = {};
    _DEXMO_CSMI_REQUEST shortRequest = {tooShort, sizeof(tooShort), 0};
    CsmiRequestStruct shortRecord = {1, &shortRequest};
    EXPECT_EQ(driver().write(node, shortRecord), kDXSErrInvalidParameter);

    // No port: the caller's return code stays, the request fails.
    std::uint8_t absent[196] = {};
    ChainRef lonely(new WindowsSasHostController(ContextRef(new HostCtrlProperty(9, absent)), driver_));
    std::uint8_t buffer[64] = {};
    // Stores a little-endian 0x2A at offset 20 while request.returnCode starts at 0. Seeing 0x2A
    // there afterwards shows that the code is copied out of the buffer even when the send fails.
    std::memcpy(buffer + 20, "\x2A\0\0\0", 4);
    _DEXMO_CSMI_REQUEST request = {buffer, sizeof(buffer), 0};
    CsmiRequestStruct record = {20, &request};
    EXPECT_EQ(driver().write(dynamic_cast<DefaultSasHostController*>(lonely.get()), record), kDXSErrDriver);
    EXPECT_EQ(request.returnCode, 0x2Au);
}

// ---- CISS LUN forms ---------------------------------------------------------------------------

class LunFormsTest : public DriverNodeTest {
protected:
    // The base set-up comes first because it provides driver_. The switch is turned off before the
    // SAS controller is built, so no rescan is sent; the base TearDown turns it on again. Both
    // controllers use port 0 over the same driver.
    void SetUp() override {
        DriverNodeTest::SetUp();
        std::uint32_t off = 0;
        DexmoRescanSwitch(1, &off, 1);
        std::uint8_t configuration[196] = {};
        plain_ = ChainRef(new WindowsHostController(ContextRef(new HostCtrlProperty(0, configuration)), driver_));
        sas_ = ChainRef(new WindowsSasHostController(ContextRef(new HostCtrlProperty(0, configuration)), driver_));
    }
    WindowsHostController& plain() { return *dynamic_cast<WindowsHostController*>(plain_.get()); }
    WindowsSasHostController& sas() { return *dynamic_cast<WindowsSasHostController*>(sas_.get()); }

    // The parent decides whether the drive hangs directly on a host controller or behind a remote
    // one. The lun is the drive's own address, which shows in the result only for an external
    // drive on SAS.
    ChainRef logical(const ChainRef& parent, std::int32_t number, std::uint8_t external = 0,
                     const std::uint8_t* lun = nullptr) {
        return ChainRef(new WindowsLogicalDrive(ContextRef(), parent, number, kNoIdentifier, external, nullptr, nullptr, lun));
    }
    // The array reference lets only an address of exactly eight bytes compile. isSas must match
    // the kind of host passed, as it picks the remote controller's class.
    ChainRef remote(const ChainRef& host, const std::uint8_t (&address)[8], bool isSas) {
        CissLun unit(host.get(), address);
        ContextRef property(new RemoteControllerProperty(unit));
        if (isSas) {
            return ChainRef(new WindowsSasRemoteController(property, host));
        }
        return ChainRef(new WindowsRemoteController(property, host));
    }

    ChainRef plain_;
    ChainRef sas_;
};

std::string unitText(const CissLun& unit) {
    return hex(unit.lun, 8);
}

TEST_F(LunFormsTest, LogicalDriveAddresses) {
    // Every byte differs, so the expected texts show which ones survive. Behind a remote
    // controller the last four stay, and byte 3, 0x45, is split: 40 remains there and 05 moves to
    // byte 2.
    const std::uint8_t remoteAddress[8] = {0x01, 0x02, 0x03, 0x45, 0x06, 0x07, 0x08, 0x09};
    const std::uint8_t ownLun[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    ChainRef plainRemote = remote(plain_, remoteAddress, false);
    ChainRef sasRemote = remote(sas_, remoteAddress, true);
    struct Case {
        const char* what;
        ChainRef parent;
        bool onSas;
        std::int32_t number;
        std::uint8_t external;
        const char* expected;
    } cases[] = {
        {"plain 5", plain_, false, 5, 0, "05 00 00 40 00 00 00 00"},
        {"plain 0x123 keeps the low byte", plain_, false, 0x123, 0, "23 00 00 40 00 00 00 00"},
        {"SAS 0x123", sas_, true, 0x123, 0, "23 01 00 40 00 00 00 00"},
        {"SAS external keeps its own LUN", sas_, true, 4, 1, "11 22 33 44 55 66 77 88"},
        {"plain behind remote", plainRemote, false, 2, 0, "02 00 05 40 06 07 08 09"},
        {"SAS behind remote", sasRemote, true, 2, 0, "03 00 05 40 06 07 08 09"},
    };
    for (const Case& c : cases) {
        // Every row passes ownLun, so the rows that are not external on SAS also prove that it is
        // ignored there.
        ChainRef drive = logical(c.parent, c.number, c.external, ownLun);
        auto* node = dynamic_cast<DefaultLogicalDrive*>(drive.get());
        CissLun unit(nullptr, kZero);
        // The unit is asked of the host controller of the same kind as the drive's parent. For
        // number 0x123 the plain one keeps 23 and drops the rest, while the SAS one puts 01 in the
        // second byte.
        if (c.onSas) {
            EXPECT_EQ(sas().unitOf(node, unit), kDXSInfoNoErr);
        } else {
            EXPECT_EQ(plain().unitOf(node, unit), kDXSInfoNoErr);
        }
        EXPECT_EQ(unitText(unit), c.expected) << c.what;
    }
}

// The drive number is spread over the last two bytes: 0x105 gives 05 and then 02, one more than
// its high byte 1; tape 3 gives 03 and 01. Byte 3 is C0 for the disk and 00 for the tape.
TEST_F(LunFormsTest, SasDriveAddressesAndLunRead) {
    ChainRef physical(new WindowsPhysicalDrive(0x105, ContextRef(), sas_));
    ChainRef tape(new WindowsTapeDrive(3, ContextRef(), sas_));
    _DEXMO_SCSI_LUN_INFO info;
    EXPECT_EQ(sas().read(dynamic_cast<DefaultPhysicalDrive*>(physical.get()), info), kDXSInfoNoErr);
    EXPECT_EQ(hex(info.bytes, 8), "00 00 00 C0 00 00 05 02");
    EXPECT_EQ(sas().read(dynamic_cast<DefaultTapeDrive*>(tape.get()), info), kDXSInfoNoErr);
    EXPECT_EQ(hex(info.bytes, 8), "00 00 00 00 00 00 03 01");
}

TEST_F(LunFormsTest, PlainPhysicalDriveFromItsScsiAddress) {
    // On a plain controller the address comes from this bus and target, not from the drive number
    // 0: target 4 gives 04 in byte 6, and bus 1 gives 02 in byte 7.
    auto* property = new PhysicalDriveProperty;
    property->bus = 1;
    property->target = 4;
    ChainRef physical(new WindowsPhysicalDrive(0, ContextRef(property), plain_));
    CissLun unit(nullptr, kZero);
    EXPECT_EQ(plain().unitOf(dynamic_cast<DefaultPhysicalDrive*>(physical.get()), unit), kDXSInfoNoErr);
    EXPECT_EQ(unitText(unit), "00 00 00 C0 00 00 04 02");

    // A drive whose address cannot be read: no unit, nothing sent.
    ChainRef unknown(new WindowsPhysicalDrive(1, ContextRef(), plain_));
    EXPECT_EQ(plain().unitOf(dynamic_cast<DefaultPhysicalDrive*>(unknown.get()), unit), kDXSErrGeneral);
    // The request pointer is null, so write has to stop at the unknown address before it looks at
    // the request.
    ScsiRequestStruct record = {1, nullptr};
    EXPECT_EQ(plain().write(dynamic_cast<DefaultPhysicalDrive*>(unknown.get()), record), kDXSErrGeneral);
}

TEST_F(LunFormsTest, ExternalLogicalDriveOnSasIsNotSent) {
    // Starts with an empty log, so any command that got through would show at the end.
    writeMachine([](json& m) { m["commandLog"] = json::array(); });
    const std::uint8_t ownLun[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ChainRef drive = logical(sas_, 1, 1, ownLun);
    // A SCSI INQUIRY with an allocation length of 36, the size of the data buffer.
    std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::uint8_t data[36] = {};
    _DEXMO_SCSI_REQUEST request = scsiRequest(cdb, data);
    ScsiRequestStruct record = {1, &request};
    // unitOf does give an address for such a drive, as LogicalDriveAddresses shows, so the refusal
    // belongs to write. The empty log proves that it comes before anything is sent.
    EXPECT_EQ(sas().write(dynamic_cast<DefaultLogicalDrive*>(drive.get()), record), kDXSErrUnsupported);
    EXPECT_TRUE(readMachine()["commandLog"].empty());
}

// ---- Report Physical LUNs and the bit test -------------------------------------------------

// A device that answers Report Physical LUNs with a list of the given length.
class ListingDevice : public ScsiDevice {
public:
    ListingDevice(std::uint32_t length, std::uint16_t commandStatus) : length_(length), commandStatus_(commandStatus) {}
    // Fills in only the four length bytes, high byte first (8016 becomes 00 00 1F 50), and leaves
    // the entries alone. The call itself always succeeds, so acceptance can depend only on the
    // command status. The buffer must hold at least four bytes.
    DexmoStatus sendScsiRequest(std::uint32_t, _DEXMO_SCSI_REQUEST* request) override {
        auto* data = static_cast<std::uint8_t*>(request->dataBuffer);
        data[0] = static_cast<std::uint8_t>(length_ >> 24);
        data[1] = static_cast<std::uint8_t>(length_ >> 16);
        data[2] = static_cast<std::uint8_t>(length_ >> 8);
        data[3] = static_cast<std::uint8_t>(length_);
        request->commandStatus = commandStatus_;
        // Copied, so the test can look at the command after the request is gone.
        lastCdb.assign(static_cast<std::uint8_t*>(request->cdb), static_cast<std::uint8_t*>(request->cdb) + request->cdbLength);
        return kDXSInfoNoErr;
    }
    std::vector<std::uint8_t> lastCdb;

private:
    std::uint32_t length_;
    std::uint16_t commandStatus_;
};

// Entries are the length divided by 8: 16 gives 2, while 8016 would give 1002 and is capped at
// 1000. Status 2 is accepted and 6 is not, yet the refused answer still counts its 2 entries.
TEST(ReportPhysicalLuns, AcceptanceAndCap) {
    struct Case {
        std::uint32_t length;
        std::uint16_t status;
        bool accepted;
        std::uint32_t entries;
    } cases[] = {{16, 0, true, 2}, {16, 2, true, 2}, {16, 6, false, 2}, {8016, 0, true, 1000}};
    for (const Case& c : cases) {
        ListingDevice device(c.length, c.status);
        std::unique_ptr<ReportPhysicalLunsAnswer> answer(new ReportPhysicalLunsAnswer);
        reportPhysicalLuns(device, 0x40, *answer);
        EXPECT_EQ(answer->accepted, c.accepted) << c.status;
        EXPECT_EQ(answer->entries(), c.entries);
        // The argument 0x40 is the second byte. The length 00 00 1F 48 is 8008: an 8-byte header
        // and 1000 entries of 8 bytes.
        EXPECT_EQ(hex(device.lastCdb.data(), device.lastCdb.size()), "C3 40 00 00 00 00 00 00 1F 48 00 00");
    }
}

TEST(ReportPhysicalLuns, ControllerBitTest) {
    // The first entry passes, and each of the others spoils it in one place: byte 3 is zero, the
    // first three bytes are zero, or byte 6 is set.
    const struct {
        std::uint8_t entry[8];
        bool passes;
    } cases[] = {
        {{0x12, 0x34, 0x56, 0x01, 0, 0, 0, 0}, true},
        {{0x12, 0x34, 0x56, 0x00, 0, 0, 0, 0}, false},
        {{0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0}, false},
        {{0x12, 0x34, 0x56, 0x01, 0, 0, 0x01, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(passesControllerBitTest(c.entry), c.passes) << hex(c.entry, 8);
    }
}

TEST(FailedControllerTest, NameCarriesSlotAndBoard) {
    // The third argument, the reason 0x1234, must not appear in the name; the board id is printed
    // in hexadecimal.
    FailedControllerBinding failed(ChainRef(new WindowsFailedController(3, 0x12345678, 0x1234, ContextRef(), ChainRef())));
    EXPECT_EQ(failed.readName(), "failed ctrl: slot 3, board Id 0x12345678");
    EXPECT_EQ(failed.getClassCode(), DX_CLASS_FAILED_HOST_CONTROLLER);
}

TEST(HostControllerFactoryTest, ProductComparisonIsExact) {
    HostControllerFactory& factory = HostControllerFactory::instance();
    std::uint8_t inquiry[36] = {};
    // The product text fills bytes 16 to 31 of the inquiry, so byte 31, changed next, is its last
    // character.
    std::memcpy(inquiry + 16, UnsupportedProducts[0], 16);
    EXPECT_FALSE(factory.isSupportedProduct(inquiry));
    // One trailing blank short: a different product.
    inquiry[31] = 0;
    EXPECT_TRUE(factory.isSupportedProduct(inquiry));
    // A NUL at byte 20 ends the text after four characters.
    std::memcpy(inquiry + 16, UnsupportedProducts[1], 16);
    // Cuts the text short although the bytes after it still match, so the comparison must stop at
    // the NUL and find the shorter text different.
    inquiry[20] = 0;
    EXPECT_TRUE(factory.isSupportedProduct(inquiry));
    EXPECT_EQ(factory.unsupportedProducts().size(), 4u);
}

}  // namespace

}  // namespace BackendDriverTestFile
