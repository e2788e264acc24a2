// The emulated machine behind the stand-in: fault injection, validation of
// the new machine fields, and the facts the system functions answer.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine_fixture.h"
#include "support/request_log.h"
#include "emulation/win32/registry.h"
#include "emulation/win32/setupapi.h"

namespace MachineDevicesTestFile {

namespace {

class MachineDevices : public MachineTest {
protected:
    HANDLE open(const char* name) {
        return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
    BOOL rescan(HANDLE port) {
        DWORD returned = 0;
        return DeviceIoControl(port, 0x4101C, nullptr, 0, nullptr, 0, &returned, nullptr);
    }
    // A ROM-variable write through the health driver: a write the machine file holds.
    BOOL writeRomVariable(const char* name) {
        HANDLE driver = open("\\\\.\\VrxHlth");
        if (driver == INVALID_HANDLE_VALUE) {
            return FALSE;
        }
        std::uint8_t area[264] = {};
        area[4] = 2;
        area[8] = 0x01;
        area[9] = 0x02;
        DWORD returned = 0;
        const BOOL done = DeviceIoControl(driver, 0x00072214u, const_cast<char*>(name),
                                          static_cast<DWORD>(std::strlen(name) + 1), area, sizeof area, &returned,
                                          nullptr);
        CloseHandle(driver);
        return done;
    }
    // The machine file's own text, without a fold of its journal.
    nlohmann::json machineText() { return nlohmann::json::parse(std::ifstream(machine_.file())); }
};

TEST_F(MachineDevices, BusyCountsDownAcrossRequestsAndIsSaved) {
    writeMachine([](nlohmann::json& m) {
        m["commandLog"] = nlohmann::json::array();
        m["faults"] = {{{"device", "\\\\.\\Scsi0:"}, {"busy", 2}}};
    });
    HANDLE port = open("\\\\.\\Scsi0:");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(rescan(port));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_FALSE(rescan(port));
    EXPECT_TRUE(rescan(port));
    CloseHandle(port);
    const nlohmann::json machine = readMachine();
    EXPECT_EQ(machine["faults"][0]["busy"], 0);
    ASSERT_EQ(machine["commandLog"].size(), 3u);
    EXPECT_EQ(machine["commandLog"][0]["result"], "busy");
    EXPECT_EQ(machine["commandLog"][2]["result"], "ok");
}

// A request sees every change another process completed before it began at
// the open of its device, and each further request on a device held open
// sees what another process changed since the one before.
TEST_F(MachineDevices, RequestsSeeWhatAnotherProcessChangedBeforeThem) {
    writeMachine();
    const auto inChild = [this](const char* error) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                Emulator::updateMachine(machine_.file(), [error](nlohmann::json& m) {
                    m["faults"] = error == nullptr ? nlohmann::json::array()
                                                   : nlohmann::json{{{"controlCode", 0x4101Cu}, {"error", 1117u}}};
                });
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    HANDLE port = open("\\\\.\\Scsi0:");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(rescan(port));
    inChild("error");
    EXPECT_FALSE(rescan(port));
    EXPECT_EQ(GetLastError(), 1117u);
    inChild(nullptr);
    EXPECT_TRUE(rescan(port));
    CloseHandle(port);

    inChild("error");
    port = open("\\\\.\\Scsi0:");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(rescan(port));
    EXPECT_EQ(GetLastError(), 1117u);
    CloseHandle(port);
}

// A logged request is journaled beside the machine file, not saved with it:
// the file keeps its identity until a read folds the journal in, in order.
TEST_F(MachineDevices, TheCommandLogIsJournaledAndFoldedInOrder) {
    writeMachine([](nlohmann::json& m) { m["commandLog"] = nlohmann::json::array({{{"device", "earlier"}}}); });
    struct stat before {};
    ASSERT_EQ(::stat(machine_.file().c_str(), &before), 0);
    HANDLE port = open("\\\\.\\Scsi0:");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(rescan(port));
    EXPECT_TRUE(rescan(port));
    CloseHandle(port);
    struct stat after {};
    ASSERT_EQ(::stat(machine_.file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    const std::string journal = machine_.file() + ".commandlog";
    ASSERT_EQ(::access(journal.c_str(), F_OK), 0);

    // A line cut short by a killed process is dropped; the rest is kept.
    std::ofstream(journal, std::ios::app) << "{\"device\": \"cut";
    const nlohmann::json log = readMachine()["commandLog"];
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["device"], "earlier");
    EXPECT_EQ(log[1]["device"], "\\\\.\\Scsi0:");
    EXPECT_EQ(log[2]["result"], "ok");
    EXPECT_NE(::access(journal.c_str(), F_OK), 0);
    EXPECT_EQ(readMachine()["commandLog"].size(), 3u);
}

// The journal stays beside the file across the machine's own saves: a write
// saves its change and no log (the log of earlier runs moves to the journal
// with the first save), and the file takes the whole log in order once, when
// a read folds the journal in.
TEST_F(MachineDevices, TheCommandLogOutlivesSavesAndIsWrittenOnce) {
    writeMachine([](nlohmann::json& m) {
        m["facts"]["healthDriver"] = true;
        m["commandLog"] = nlohmann::json::array({{{"device", "earlier"}}});
    });
    HANDLE port = open("\\\\.\\Scsi0:");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(rescan(port));
    ASSERT_TRUE(writeRomVariable("FIRST"));
    EXPECT_TRUE(rescan(port));
    ASSERT_TRUE(writeRomVariable("SECOND"));
    CloseHandle(port);

    const nlohmann::json saved = machineText();
    EXPECT_TRUE(saved["facts"]["romVariables"].contains("SECOND"));
    EXPECT_EQ(saved["commandLog"], nlohmann::json::array());
    const nlohmann::json log = readMachine()["commandLog"];
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0]["device"], "earlier");
    EXPECT_EQ(log[1]["device"], "\\\\.\\Scsi0:");
    EXPECT_EQ(log[2]["device"], "\\\\.\\VrxHlth");
    EXPECT_EQ(log[2]["result"], "ok");
    EXPECT_EQ(log[3]["device"], "\\\\.\\Scsi0:");
    EXPECT_EQ(log[4]["device"], "\\\\.\\VrxHlth");
    EXPECT_EQ(machineText()["commandLog"], log);
}

// A process killed in the middle of a write's save (here by the file size
// limit, as it writes the new machine file) leaves neither log showing the
// write, which the machine file does not hold; the same write done whole is
// in both once.
TEST_F(MachineDevices, AWriteKilledBeforeItsSaveIsInNeitherLog) {
    writeMachine([](nlohmann::json& m) {
        m["facts"]["healthDriver"] = true;
        for (int i = 0; i < 64; ++i) {
            m["facts"]["romVariables"]["PAD" + std::to_string(i)] = std::string(512, 'A');  // a file of some size
        }
        m["commandLog"] = nlohmann::json::array({{{"device", "earlier"}}});
        m["commandLogFile"] = "requests.log";
    });
    struct stat machineFile {};
    ASSERT_EQ(::stat(machine_.file().c_str(), &machineFile), 0);
    // The logs' lines fit below the limit, the machine file does not.
    const rlimit limit{static_cast<rlim_t>(machineFile.st_size / 2), static_cast<rlim_t>(machineFile.st_size / 2)};
    ASSERT_GT(limit.rlim_cur, 8192u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        writeRomVariable("KILLED");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;

    nlohmann::json machine = readMachine();
    EXPECT_FALSE(machine["facts"]["romVariables"].contains("KILLED"));
    EXPECT_EQ(machine["commandLog"], nlohmann::json::array({{{"device", "earlier"}}}));
    EXPECT_EQ(RequestLog::Read(machine_.file()), nlohmann::json::array());

    ASSERT_TRUE(writeRomVariable("WHOLE"));
    machine = readMachine();
    EXPECT_TRUE(machine["facts"]["romVariables"].contains("WHOLE"));
    ASSERT_EQ(machine["commandLog"].size(), 2u);
    EXPECT_EQ(machine["commandLog"][1]["result"], "ok");
    EXPECT_EQ(RequestLog::Read(machine_.file()), nlohmann::json::array({machine["commandLog"][1]}));
}

// A last line a killed process left without its line end (one long entry
// cut short) goes at the next run's first append, in both logs, instead of
// joining that run's first entry into a line no reader takes.
TEST_F(MachineDevices, ACutLastLineIsDroppedAtTheNextAppend) {
    writeMachine([](nlohmann::json& m) {
        m["commandLog"] = nlohmann::json::array();
        m["commandLogFile"] = "requests.log";
    });
    const std::string kept = "{\"device\":\"kept\"}\n";
    const std::string cut = "{\"device\":\"cut\",\"input\":\"" + std::string(2048, '0');
    std::ofstream(RequestLog::PathBeside(machine_.file())) << kept << cut;
    // The journal's line of an entry, cut short: its version is the file's.
    std::ofstream(machine_.file() + ".commandlog") << cut;

    HANDLE port = open("\\\\.\\Scsi0:");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(rescan(port));
    CloseHandle(port);

    std::ifstream side(RequestLog::PathBeside(machine_.file()));
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(side, line);) {
        lines.push_back(nlohmann::json::parse(line));  // each line whole
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["device"], "kept");
    EXPECT_EQ(lines[1]["device"], "\\\\.\\Scsi0:");
    const nlohmann::json log = readMachine()["commandLog"];
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], lines[1]);
}

TEST_F(MachineDevices, DriverErrorDelayAndVanishingPort) {
    writeMachine([](nlohmann::json& m) {
        m["faults"] = {{{"controlCode", 0x4101C}, {"error", 1117}, {"times", 1}, {"delayMs", 1500}},
                       {{"device", "\\\\.\\Scsi0:"}, {"vanish", true}, {"after", 1}}};
    });
    HANDLE port = open("\\\\.\\Scsi0:");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const std::uint64_t start = Win32Clock::nowMilliseconds();
    EXPECT_FALSE(rescan(port));
    EXPECT_EQ(GetLastError(), 1117u);
    EXPECT_GE(Win32Clock::nowMilliseconds() - start, 1500u);
    // The port answered its last request; now it is gone.
    EXPECT_FALSE(rescan(port));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(port);
    EXPECT_EQ(open("\\\\.\\Scsi0:"), INVALID_HANDLE_VALUE);
}

TEST_F(MachineDevices, DevicesOfTheMachine) {
    writeMachine([](nlohmann::json& m) {
        nlohmann::json second = m["controllers"][0];
        second["port"] = 3;
        second["pci"] = {{"bus", 9}};
        second["present"] = false;
        m["controllers"].push_back(second);
    });
    HANDLE disk = open("\\\\.\\physicaldrive0");
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    std::uint8_t address[8] = {};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(disk, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, address, sizeof(address), &returned, nullptr));
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(address[4], 0);  // port
    CloseHandle(disk);
    EXPECT_EQ(open("\\\\.\\PhysicalDrive1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(open("\\\\.\\Scsi3:"), INVALID_HANDLE_VALUE);  // not present
    EXPECT_EQ(open("\\\\.\\VrxHlth"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(open("\\\\.\\Scsi-1:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(open("C:\\file"), INVALID_HANDLE_VALUE);
}

TEST_F(MachineDevices, MalformedMachineFilesNameTheField) {
    struct Case {
        const char* field;
        std::function<void(nlohmann::json&)> change;
    } cases[] = {
        {"controllers[0].pci.bus", [](nlohmann::json& m) { m["controllers"][0]["pci"] = {{"bus", 300}}; }},
        {"controllers[0].port", [](nlohmann::json& m) { m["controllers"][0]["port"] = "zero"; }},
        {"controllers[1].port", [](nlohmann::json& m) {
             nlohmann::json copy = m["controllers"][0];
             copy["pci"] = {{"bus", 20}};
             copy["port"] = 0;
             m["controllers"].push_back(copy);
         }},
        {"controllers[1].pci", [](nlohmann::json& m) {
             nlohmann::json copy = m["controllers"][0];
             copy["port"] = 5;
             copy["pci"] = {{"bus", 3}};
             m["controllers"].push_back(copy);
         }},
        {"controllers[0].health", [](nlohmann::json& m) { m["controllers"][0]["health"] = "fine"; }},
        {"facts.processorArchitecture", [](nlohmann::json& m) { m["facts"]["processorArchitecture"] = "arm"; }},
        {"facts.romVariables.X", [](nlohmann::json& m) { m["facts"]["romVariables"] = {{"X", "0g"}}; }},
        {"faults[0].busy", [](nlohmann::json& m) { m["faults"] = {{{"busy", -1}}}; }},
        {"faults[0].error", [](nlohmann::json& m) { m["faults"] = {{{"error", 0}}}; }},
        {"registry.A.B", [](nlohmann::json& m) { m["registry"] = {{"A", {{"B", true}}}}; }},
        {"commandLog", [](nlohmann::json& m) { m["commandLog"] = 1; }},
    };
    for (const Case& c : cases) {
        writeMachine(c.change);
        try {
            Emulator::loadMachine(machine_.file());
            ADD_FAILURE() << c.field << " accepted";
        } catch (const Emulator::MachineError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(machine_.file()), std::string::npos) << message;
            EXPECT_NE(message.find("\"" + std::string(c.field) + "\""), std::string::npos) << message;
        }
        // No device of a machine that cannot be used opens.
        EXPECT_EQ(open("\\\\.\\Scsi0:"), INVALID_HANDLE_VALUE) << c.field;
    }
}

TEST_F(MachineDevices, SystemFactsFromTheMachine) {
    writeMachine();
    SYSTEM_INFO information;
    GetSystemInfo(&information);
    EXPECT_NE(information.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_IA64);
    OSVERSIONINFOA version = {};
    EXPECT_FALSE(GetVersionExA(&version));
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionExA(&version));
    EXPECT_EQ(version.dwMajorVersion, 5u);

    EXPECT_EQ(LoadLibraryA("HBAAPI.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    writeMachine([](nlohmann::json& m) { m["libraries"] = {"hbaapi.dll"}; });
    HMODULE library = LoadLibraryA("HBAAPI.DLL");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(GetProcAddress(library, "HBA_GetVersion"), nullptr);
    EXPECT_TRUE(FreeLibrary(library));
}

TEST_F(MachineDevices, RegistryAndDeviceSetOfTheControllers) {
    writeMachine();
    HKEY pci = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\enum\\PCI", 0, KEY_READ, &pci), 0);
    char name[8];
    DWORD size = sizeof(name);
    EXPECT_EQ(RegEnumKeyExA(pci, 0, name, &size, nullptr, nullptr, nullptr, nullptr), static_cast<LONG>(ERROR_MORE_DATA));
    char longName[260];
    size = sizeof(longName);
    ASSERT_EQ(RegEnumKeyExA(pci, 0, longName, &size, nullptr, nullptr, nullptr, nullptr), 0);
    size = sizeof(longName);
    EXPECT_EQ(RegEnumKeyExA(pci, 1, longName, &size, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_NO_MORE_ITEMS));
    HKEY write = nullptr;
    EXPECT_EQ(RegOpenKeyExA(pci, nullptr, 0, 0x0002, &write), static_cast<LONG>(ERROR_ACCESS_DENIED));
    RegCloseKey(pci);

    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_SCSIADAPTER, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_LOCATION_INFORMATION, nullptr, nullptr, 0,
                                                   &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char location[64] = {};
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_LOCATION_INFORMATION, nullptr,
                                                  reinterpret_cast<PBYTE>(location), sizeof(location), &required));
    EXPECT_STREQ(location, "PCI bus 3, device 0, function 0");
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &device));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST(Semaphore, CountsAndRefusesPastItsMaximum) {
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_TRUE(CloseHandle(semaphore));
    EXPECT_EQ(CreateSemaphoreA(nullptr, 2, 1, nullptr), nullptr);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "Global\\named"), nullptr);
}

}  // namespace

}  // namespace MachineDevicesTestFile
