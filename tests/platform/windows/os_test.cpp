/*
 * Checks how the Windows operating-system object finds SCSI ports, PCI slots and ROM variables on
 * a simulated machine described in JSON. The fixture tests call writeMachine first, then build the
 * object or open a port, and compare the results with the expected records or with the command log
 * from readMachine. That order matters because the constructor's success flag depends on the
 * machine's facts. Records are handled as raw bytes through small helpers, so expectations name
 * byte offsets. The location parser is static and is tested without a machine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "machine_fixture.h"
#include "platform/windows/os/windows_os.h"

namespace OsTestFile {

namespace {

using OperatingSystem::DefaultWindowsOs;

// The slot goes in at byte 8, the same field from which the tests later read the resolved slot, so
// it is both the option-ROM input and the place of the answer. The other bytes start at zero.
_DEXMO_HOST_DEVICE_INFO hostRecord(std::uint16_t optionRomSlot) {
    _DEXMO_HOST_DEVICE_INFO record;
    std::memset(&record, 0, sizeof(record));
    std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + 8, &optionRomSlot, 2);
    return record;
}

// Copies the bytes out instead of casting the pointer, so an odd offset or a packed layout causes
// no alignment or aliasing trouble. The value is in host byte order, and offset + 2 must stay
// within the record.
std::uint16_t field16(const _DEXMO_HOST_DEVICE_INFO& record, std::size_t offset) {
    std::uint16_t value;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&record) + offset, 2);
    return value;
}

std::uint32_t field32(const _DEXMO_HOST_DEVICE_INFO& record, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&record) + offset, 4);
    return value;
}

// Packs one byte per part, domain on top: key(1, 3, 0, 2) is 0x01030002. A bus, device or function
// above 255 would spill into its neighbour.
std::uint32_t key(std::uint32_t domain, std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
    return domain << 24 | bus << 16 | device << 8 | function;
}

class OsTest : public MachineTest {};

TEST_F(OsTest, ScsiPortsOpenOnlyWhereTheMachineHasAController) {
    writeMachine([](nlohmann::json& m) { m["commandLog"] = nlohmann::json::array(); });
    // The temporary handle is destroyed before the next line asks for the error, so closing an
    // invalid handle must leave the last-error value alone.
    EXPECT_FALSE(OperatingSystem::ScsiPortHandle(7).valid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The name is built from the port number and does not depend on the port being open.
    EXPECT_EQ(OperatingSystem::ScsiPortHandle(255).scsiPortName(), "\\\\.\\Scsi255:");

    OperatingSystem::ScsiPortHandle port(0);
    ASSERT_TRUE(port.valid());
    EXPECT_EQ(port.scsiPortName(), "\\\\.\\Scsi0:");
    std::uint8_t request[16] = {0x26, 1, 2, 3};
    DWORD returned = 0;
    // Until the controller's answers are wired in, the request is refused but
    // has reached the machine.
    DeviceIoControl(port.handle(), 0x4D008, request, sizeof(request), request, sizeof(request), &returned, nullptr);

    // Names match without case, as on the platform.
    HANDLE same = CreateFileA("\\\\.\\sCSI0:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(same, INVALID_HANDLE_VALUE);
    CloseHandle(same);

    // One entry for two opens and one control call: opening a port leaves no trace in the log,
    // sending a control code does.
    const nlohmann::json log = readMachine()["commandLog"];
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["device"], "\\\\.\\Scsi0:");
    EXPECT_EQ(log[0]["controlCode"], 0x4D008);
    EXPECT_EQ(log[0]["inputLength"], 16);
    // The log keeps the input as hex text, two characters per byte, so eight characters cover the
    // first four request bytes.
    EXPECT_EQ(log[0]["input"].get<std::string>().substr(0, 8), "26010203");
}

TEST_F(OsTest, BusRescanReachesThePortAndFailsWithoutIt) {
    writeMachine([](nlohmann::json& m) { m["commandLog"] = nlohmann::json::array(); });
    bool ok = false;
    DefaultWindowsOs os(ok);
    ASSERT_TRUE(ok);
    // Its type picks the write overload that rescans; the port number travels in the first
    // argument.
    _DEXMO_REG_NEW_DISK unused = {};
    const std::uint32_t present = 0;
    const std::uint32_t absent = 9;
    EXPECT_EQ(os.write(&present, unused), kDXSInfoNoErr);
    EXPECT_EQ(os.write(&absent, unused), kDXSErrDriver);
    const nlohmann::json log = readMachine()["commandLog"];
    // The single entry belongs to port 0. Port 9 fails before a control code reaches the machine.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["controlCode"], 0x4101C);
    EXPECT_EQ(log[0]["result"], "ok");
}

TEST_F(OsTest, ConstructionAttachesTheConstantsAndNamesItself) {
    writeMachine();
    bool ok = false;
    ChainRef os(new DefaultWindowsOs(ok));
    ASSERT_TRUE(ok);
    // The child gets an empty context of its own, so the constants found below must come from its
    // parent, the operating-system object.
    ChainRef child(new Hardware::DefaultPhysicalDrive(ContextRef(), os->self()));
    auto* consts = child->findContext<DefaultWindowsOs::Consts>();
    ASSERT_NE(consts, nullptr);
    EXPECT_EQ(consts->dataOut, 0);
    EXPECT_EQ(consts->dataIn, 1);
    EXPECT_EQ(consts->dataUnspecified, 2);
    EXPECT_EQ(consts->maxScsiPort, 255);
    // With port 0 filled in, this gives the \\.\Scsi0: name that the port test opens.
    EXPECT_EQ(consts->scsiPortFormat, "\\\\.\\Scsi%d:");
    std::string name;
    EXPECT_EQ(dynamic_cast<DefaultWindowsOs*>(os.get())->read(nullptr, name), kDXSInfoNoErr);
    EXPECT_EQ(name, "WindowsOsSingleton");
}

TEST_F(OsTest, Ia64VariantReportsSuccessOnlyOnIa64) {
    writeMachine();
    // Starts as true so that the check proves the constructor writes false on failure and does not
    // merely leave the flag alone.
    bool ok = true;
    OperatingSystem::Ia64WindowsOs other(ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(other.isIa64Flag());

    // The facts must change before the next object is built, since its flag is settled during
    // construction.
    writeMachine([](nlohmann::json& m) { m["facts"]["processorArchitecture"] = "ia64"; });
    OperatingSystem::Ia64WindowsOs itanium(ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(itanium.isIa64Flag());
}

// Each case lists the text, the expected return value and the expected fields. A tuple of three
// has no domain and leaves it 0, while a tuple of four starts with it. Numbers are cut to the
// field or capped: bus 300 becomes 44, and the huge domain becomes 0xFF. Text without numbers
// still answers true and leaves the defaults.
TEST(PciLocationText, BothFormsParse) {
    struct Case {
        const char* text;
        bool answer;
        unsigned domain, bus, device, function;
    } cases[] = {
        {"@System32\\drivers\\pci.sys,#65536;PCI bus %1, device %2, function %3;(3,0,0)", true, 0, 3, 0, 0},
        {"@System32\\drivers\\pci.sys,#65536;PCI bus %1, device %2, function %3;(1,3,0,2)", true, 1, 3, 0, 2},
        {"PCI bus 5, device 2, function 1", true, 0, 5, 2, 0},
        {"@no tuple here", true, 0, 255, 255, 0},
        {"no digits", true, 0, 255, 255, 0},
        {"slot 7 only", true, 0, 7, 255, 0},
        {"@x(300,2,1)", true, 0, 300 & 0xFF, 2, 1},
        {"@x(99999999999,1,2,3)", true, 0xFF, 1, 2, 3},
        {"", false, 0, 255, 255, 0},
    };
    for (const Case& c : cases) {
        std::uint16_t domain = 0;
        // Bus and device at 255 mean "not known yet" and put the parser in store mode. The values
        // are reset for each case so that no result leaks into the next.
        std::uint8_t bus = 255, device = 255, function = 0;
        EXPECT_EQ(DefaultWindowsOs::parsePciLocation(c.text, domain, bus, device, function), c.answer) << c.text;
        EXPECT_EQ(domain, c.domain) << c.text;
        EXPECT_EQ(bus, c.bus) << c.text;
        EXPECT_EQ(device, c.device) << c.text;
        EXPECT_EQ(function, c.function) << c.text;
    }
    // Compare mode: answers the match and stores nothing.
    std::uint16_t domain = 0;
    std::uint8_t bus = 5, device = 2, function = 0;
    // The text says function 1 and the caller holds 0, yet this matches: the function number does
    // not decide the comparison.
    EXPECT_TRUE(DefaultWindowsOs::parsePciLocation("PCI bus 5, device 2, function 1", domain, bus, device, function));
    bus = 6;
    EXPECT_FALSE(DefaultWindowsOs::parsePciLocation("PCI bus 5, device 2, function 1", domain, bus, device, function));
    // A failed match must leave the caller's bus as it was, not replace it with the 5 from the
    // text.
    EXPECT_EQ(bus, 6);
}

TEST_F(OsTest, PciWalkReadsTheMachinesRegistry) {
    writeMachine([](nlohmann::json& m) {
        m["controllers"][0]["slot"] = 4;
        m["controllers"][0]["pci"] = {{"bus", 6}, {"device", 1}};
        const std::string pci = "SYSTEM\\CurrentControlSet\\Enum\\PCI\\";
        const std::string indirect = "@System32\\drivers\\pci.sys,#65536;PCI bus %1, device %2, function %3;";
        m["registry"] = {
            // Both location forms; the class decides before the description.
            {pci + "VEN_1\\A", {{"Class", "SCSIAdapter"}, {"LocationInformation", indirect + "(1,3,0,2)"}, {"UINumber", 12}}},
            {pci + "VEN_1\\B", {{"DeviceDesc", "Kestrel Controller"}, {"LocationInformation", indirect + "(9,0,0)"}}},
            // Not ours: another maker, another class.
            {pci + "VEN_2\\C", {{"Class", "SCSIAdapter"}, {"Mfg", "Another Maker"}, {"LocationInformation", "PCI bus 10, device 0, function 0"}, {"UINumber", 1}}},
            {pci + "VEN_2\\D", {{"Class", "Net"}, {"DeviceDesc", "Kestrel"}, {"LocationInformation", "PCI bus 11, device 0, function 0"}, {"UINumber", 1}}},
        };
    });
    bool ok = false;
    DefaultWindowsOs os(ok);
    const auto& map = os.slotMap();
    // One entry comes from the controller at bus 6 and two from the VEN_1 keys; both VEN_2 keys
    // are left out.
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(key(0, 6, 1, 0)), 4u);
    EXPECT_EQ(map.at(key(1, 3, 0, 2)), 12u);
    // An entry without a UINumber is still listed, with 255 standing for no slot.
    EXPECT_EQ(map.at(key(0, 9, 0, 0)), 255u);
    EXPECT_FALSE(os.cellBased());
}

// One machine together with the slot and kind it must produce. The kind is 1 for an ordinary slot,
// 2 for a multi-blade number and 0 on a cell-based system.
struct SlotCase {
    const char* name;
    const char* architecture;
    bool cellBased;
    bool healthDriver;
    std::uint32_t uiNumber;  // 255: none
    std::uint16_t optionRomSlot;
    std::uint16_t slot;
    std::uint32_t kind;
};

class SlotLookup : public MachineTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotLookup, ChecksRunInOrder) {
    const SlotCase c = GetParam();
    writeMachine([&](nlohmann::json& m) {
        m["facts"]["processorArchitecture"] = c.architecture;
        m["facts"]["healthDriver"] = c.healthDriver;
        // Slot 9 appears in no other source, so an answer of 9 shows that the health driver
        // supplied it, even over an option-ROM slot of 5.
        m["controllers"][0]["slot"] = 9;
        m["controllers"][0]["uiNumber"] = c.uiNumber;
        if (c.cellBased) {
            m["registry"] = {{"HARDWARE\\ACPI\\DSDT\\ZX\\cell0", nlohmann::json::object()}};
        }
    });
    bool ok = false;
    std::unique_ptr<DefaultWindowsOs> os;
    // Ia64WindowsOs reports success only on ia64, so the class has to follow the architecture or
    // the assertion on ok would stop the test.
    if (std::string(c.architecture) == "ia64") {
        os.reset(new OperatingSystem::Ia64WindowsOs(ok));
    } else {
        os.reset(new DefaultWindowsOs(ok));
    }
    ASSERT_TRUE(ok);
    OperatingSystem::WindowsPciInfo location = {0, 3, 0, 0};
    _DEXMO_HOST_DEVICE_INFO record = hostRecord(c.optionRomSlot);
    EXPECT_EQ(os->read(&location, record), kDXSInfoNoErr);
    EXPECT_EQ(field16(record, 8), c.slot);
    EXPECT_EQ(field32(record, 4), c.kind);
    // The bus number of the location, 3, is copied into the record at byte 34.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&record)[34], 3);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, SlotLookup,
    ::testing::Values(
        // The device-installation list gives the UI number.
        SlotCase{"FromInstalledDevice", "amd64", false, false, 1, 255, 1, 1},
        // A multi-blade UI number: bytes 0x90, 0xA2, 0x03, 0x00.
        SlotCase{"MultiBlade", "amd64", false, false, 0x0003A290u, 255, 3, 2},
        // No UI number: slot 0 refused with a known option-ROM slot, the
        // health driver absent, the registry without one: the option ROM wins.
        SlotCase{"OptionRomWhenAllFail", "amd64", false, false, 255, 5, 5, 1},
        SlotCase{"HealthDriver", "amd64", false, true, 255, 5, 9, 1},
        // Written as 00012 on a cell-based system.
        SlotCase{"CellBased", "ia64", true, false, 12, 255, 12, 0}),
    [](const ::testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

// The number 0x0003A290 splits into bytes: 0x90 is the mezzanine value 144, 0xA2 holds blade 2 in
// its low half and cabinet 10 in its high half, 0x03 is the slot and 0x00 the root port. The
// cell-based number 31207 is read by decimal digits instead: cabinet 3, bay 1, chassis 2, slot 07.
TEST_F(OsTest, MultiBladeFieldsAndCellDigits) {
    writeMachine([](nlohmann::json& m) { m["controllers"][0]["uiNumber"] = 0x0003A290u; });
    bool ok = false;
    DefaultWindowsOs os(ok);
    OperatingSystem::WindowsPciInfo location = {0, 3, 0, 0};
    _DEXMO_HOST_DEVICE_INFO record = hostRecord(255);
    os.read(&location, record);
    EXPECT_EQ(field16(record, 16), 144);  // mezzanine information
    EXPECT_EQ(field16(record, 12), 2);    // blade
    EXPECT_EQ(field16(record, 10), 10);   // cabinet
    EXPECT_EQ(field16(record, 14), 0);    // root port

    writeMachine([](nlohmann::json& m) {
        m["facts"]["processorArchitecture"] = "ia64";
        m["controllers"][0]["uiNumber"] = 31207;
        m["registry"] = {{"HARDWARE\\ACPI\\DSDT\\ZX\\CELL1", nlohmann::json::object()}};
    });
    OperatingSystem::Ia64WindowsOs cell(ok);
    ASSERT_TRUE(cell.cellBased());
    // Starts from a clean record, because bytes 14 and 16 carry other meanings for a multi-blade
    // number and old values could hide a missing write.
    record = hostRecord(255);
    cell.read(&location, record);
    EXPECT_EQ(field16(record, 8), 7);   // slot: last two digits
    EXPECT_EQ(field16(record, 18), 2);  // I/O chassis
    EXPECT_EQ(field16(record, 16), 1);  // I/O bay
    EXPECT_EQ(field16(record, 14), 3);  // I/O cabinet
}

TEST_F(OsTest, RomVariablesThroughTheHealthDriver) {
    writeMachine([](nlohmann::json& m) {
        m["facts"]["healthDriver"] = true;
        m["facts"]["romVariables"] = {{"BOOTORDER", "0102"}};
    });
    bool ok = false;
    DefaultWindowsOs os(ok);
    std::uint8_t buffer[300];
    // The filler shows whether the read touches bytes beyond the two it returns.
    std::memset(buffer, 0xEE, sizeof(buffer));
    // The size is the buffer's capacity on the way in and the value's length on the way out.
    _DEXMO_ROM_VARIABLE_REQUEST descriptor = {"BOOTORDER", buffer, sizeof(buffer)};
    // The request keeps a pointer to the descriptor, so assigning a new name to the descriptor
    // below redirects this same request.
    SystemEVRequestStruct read = {DX_ROM_VARIABLE_READ, &descriptor};
    EXPECT_EQ(os.write(nullptr, read), kDXSInfoNoErr);
    EXPECT_EQ(descriptor.size, 2u);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(buffer[2], 0xEE);

    // A value of 300 bytes sends 256.
    descriptor = {"NEWVALUE", buffer, sizeof(buffer)};
    SystemEVRequestStruct write = {DX_ROM_VARIABLE_WRITE, &descriptor};
    EXPECT_EQ(os.write(nullptr, write), kDXSInfoNoErr);
    // The machine stores hex text, so 512 characters are the 256 bytes that were sent.
    EXPECT_EQ(readMachine()["facts"]["romVariables"]["NEWVALUE"].get<std::string>().size(), 512u);

    descriptor = {"MISSING", buffer, sizeof(buffer)};
    EXPECT_EQ(os.write(nullptr, read), kDXSErrDriver);
    // A null buffer with a nonzero size is a caller's mistake and is told apart from a driver
    // failure.
    _DEXMO_ROM_VARIABLE_REQUEST broken = {"X", nullptr, 8};
    SystemEVRequestStruct bad = {DX_ROM_VARIABLE_READ, &broken};
    EXPECT_EQ(os.write(nullptr, bad), kDXSErrInvalidParameter);

    // The object built earlier is kept on purpose: it must answer from the rewritten machine, so a
    // name that was readable before now fails.
    writeMachine();
    descriptor = {"BOOTORDER", buffer, sizeof(buffer)};
    EXPECT_EQ(os.write(nullptr, read), kDXSErrDriver);
}

}  // namespace

}  // namespace OsTestFile
