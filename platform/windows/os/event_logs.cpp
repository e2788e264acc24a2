/*
 * Polls the registry logs of two array-controller services and one fibre service and turns the
 * differences between two polls into change entries. Each collectChanges fills a fresh context,
 * passes it to the polls beside the lists of the previous one, and hands it over as the next state
 * only after they have run. The walk helpers open the keys and call a visitor, which finds the
 * earlier record by key name and compares the two. Firmware polls copy event records from a ring
 * of registry values; topology polls report added and removed controllers and use up the previous
 * lists.
 */
#include "platform/windows/os/event_logs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <strings.h>

#include "driver/log/my_log.h"

namespace OperatingSystem {

namespace EventLogs {

// Port 2 gives "\\.\Scsi2:". A ten-digit port gives 19 characters, the longest result, so the
// 32-byte buffer does not cut a name short.
std::string portName(std::uint32_t port) {
    char name[32];
    std::snprintf(name, sizeof(name), "\\\\.\\Scsi%u:", port);
    return name;
}

}  // namespace EventLogs

namespace {

using namespace EventLogs;

// For the two array-controller services, path and prefix belong together: the context constructors
// pair them, and the prefix also selects the name of the subdevice counter.
const char* const kCissServicePath = "System\\CurrentControlSet\\Services\\VrxCissE\\Logs";
const char* const kCissServicePrefix = "VRXCISSE";
const char* const kCissEServicePath = "System\\CurrentControlSet\\Services\\CissESrv\\Logs";
const char* const kCissEServicePrefix = "CONTROLLER";
const char* const kFibreServicePath = "System\\CurrentControlSet\\Services\\RAZEZID\\Logs";
const char* const kFibrePrefix = "RAZEZID";
// Bytes offered for one event record. A larger registry value fails to read, and readEntries skips
// it.
constexpr std::uint32_t kEntrySize = 512;
// The firmware polls take a port or counter with this value as not filled in and read no host
// events from that controller in that poll.
constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
// The fibre walk has no key count to go by, so this caps the indexes it tries if the enumeration
// keeps failing without reporting its end.
constexpr DWORD kMaxFibreKeys = 65535;
constexpr std::size_t kControllerPathSize = 255;

// Closes the key with the holder.
class Key {
public:
    Key(HKEY parent, const std::string& path) {
        // Failure is not thrown or returned: the handle stays null, and the callers test the
        // object before they use get().
        if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key_) != static_cast<LONG>(ERROR_SUCCESS)) {
            key_ = nullptr;
        }
    }
    ~Key() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    // A copy would close the same handle a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Accepts only a REG_DWORD of exactly four bytes. On failure value is left untouched; the firmware
// polls rely on this to keep the number taken over from the previous record.
bool readNumber(HKEY key, const char* name, std::uint32_t& value) {
    DWORD type = 0;
    DWORD number = 0;
    DWORD size = sizeof(number);
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size) !=
            static_cast<LONG>(ERROR_SUCCESS) ||
        type != REG_DWORD || size != sizeof(number)) {
        return false;
    }
    value = number;
    return true;
}

// A value that cannot be read is 0.
std::uint32_t numberOrZero(HKEY key, const char* name) {
    std::uint32_t value = 0;
    return readNumber(key, name, value) ? value : 0;
}

std::string textOrEmpty(HKEY key, const char* name) {
    // One zeroed byte more than the size offered, so a text stored without its NUL still ends. A
    // value of more than 255 bytes fails to read and comes back as an empty text.
    char text[kControllerPathSize + 1] = {};
    DWORD size = kControllerPathSize;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size) !=
        static_cast<LONG>(ERROR_SUCCESS)) {
        return std::string();
    }
    return std::string(text, strnlen(text, kControllerPathSize));
}

// Returns the raw registry code, so that a walker can tell the end of the list from a single entry
// that failed. The name changes only on success.
LONG subkeyName(HKEY key, DWORD index, std::string& name) {
    // Registry key names have at most 255 characters, so a name fits with its NUL. The size that
    // comes back does not count the NUL.
    char buffer[256];
    DWORD size = sizeof(buffer);
    const LONG result = RegEnumKeyExA(key, index, buffer, &size, nullptr, nullptr, nullptr, nullptr);
    if (result == static_cast<LONG>(ERROR_SUCCESS)) {
        name.assign(buffer, std::min<DWORD>(size, sizeof(buffer)));
    }
    return result;
}

// Ignores case, unlike findByName and eraseByName, which compare key names exactly.
bool hasPrefix(const std::string& name, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    return name.size() >= length && strncasecmp(name.c_str(), prefix, length) == 0;
}

// A null list stands for a first poll and finds nothing. The result points into the list and is
// valid only until that record is erased.
template <class Record>
Record* findByName(std::list<Record>* records, const std::string& name) {
    if (records == nullptr) {
        return nullptr;
    }
    for (Record& record : *records) {
        if (record.keyName == name) {
            return &record;
        }
    }
    return nullptr;
}

// Returns right after the erase, because the iterator is no longer valid then. A name that is not
// in the list changes nothing.
template <class Record>
void eraseByName(std::list<Record>& records, const std::string& name) {
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->keyName == name) {
            records.erase(it);
            return;
        }
    }
}

// The FIFO entries from `start` up to `end` (exclusive), wrapping at the
// boundary, at most `most` of them and never more than the FIFO holds.
void readEntries(HKEY key, const std::string& deviceName, std::uint32_t start, std::uint32_t end, std::uint32_t most,
                 std::uint32_t wrapBoundary, const std::function<void()>& beforeEach,
                 std::list<ChangeReporter::FwEventChange>& changes) {
    // The index wraps before it reaches the boundary, so an end at or past it could not stop the
    // loop. This also refuses a boundary of 0. Equal indexes count as nothing new.
    if (end >= wrapBoundary || end == start) {
        return;
    }
    // The event count can grow by more than the ring holds: with a boundary of 32 and 100 new
    // events, at most 32 entries are read.
    most = std::min(most, wrapBoundary);
    std::uint32_t index = start;
    for (std::uint32_t read = 0; read < most; ++read) {
        beforeEach();
        char name[32];
        // The index has at least two digits: 7 reads "EventDataBuffer07" and 100 reads
        // "EventDataBuffer100".
        std::snprintf(name, sizeof(name), "EventDataBuffer%02u", index);
        void* data = std::malloc(kEntrySize);
        DWORD size = kEntrySize;
        if (data != nullptr && RegQueryValueExA(key, name, nullptr, nullptr, static_cast<LPBYTE>(data), &size) ==
                                   static_cast<LONG>(ERROR_SUCCESS)) {
            // The change now carries the block and the length the registry returned, so the block
            // must not be freed here.
            changes.push_back(ChangeReporter::FwEventChange{deviceName, data, size});
        } else {
            // Covers a failed allocation as well as a failed read, since free accepts null. The
            // entry is skipped and the loop goes on with the next one.
            std::free(data);
        }
        // With start 30, end 2, boundary 32 and at least four entries allowed, this reads 30, 31,
        // 0 and 1 and stops when the index becomes 2.
        index = index + 1 == wrapBoundary ? 0 : index + 1;
        if (index == end) {
            break;
        }
    }
}

// The two services store their subdevice count under different value names. The prefix is compared
// by its text, and whatever is not the first prefix gets the second name.
const char* subdeviceCountName(const std::string& prefix) {
    return prefix == kCissServicePrefix ? "FCBoxCount" : "ExternalSASControllerCount";
}

// Either kind of key is accepted under both services; only the name of the counter depends on the
// service.
bool isSubdeviceKey(const std::string& name) {
    return hasPrefix(name, "VRXFC") || hasPrefix(name, "ExternalSasController");
}

// Walks the controller keys of one array-controller service.
template <class Visit>
void walkControllers(const std::string& path, const std::string& prefix, Visit visit) {
    Key service(HKEY_LOCAL_MACHINE, path);
    // Without the service key the visitor is not called. A topology poll then finds no controllers
    // and reports the previous ones as removed.
    if (!service) {
        return;
    }
    const std::uint32_t count = numberOrZero(service.get(), "ArrayControllerCount");
    for (std::uint32_t index = 0; index < count; ++index) {
        std::string name;
        if (subkeyName(service.get(), index, name) != static_cast<LONG>(ERROR_SUCCESS) ||
            !hasPrefix(name, prefix.c_str())) {
            continue;
        }
        Key controller(service.get(), name);
        if (controller) {
            visit(name, controller.get());
        }
    }
}

// Walks the subdevice keys of one controller key.
template <class Visit>
void walkSubdevices(HKEY controller, const std::string& prefix, Visit visit) {
    const std::uint32_t count = numberOrZero(controller, subdeviceCountName(prefix));
    for (std::uint32_t index = 0; index < count; ++index) {
        std::string name;
        const LONG result = subkeyName(controller, index, name);
        // The count is a stored number and may exceed the keys that exist, so the end of the
        // enumeration also ends the walk.
        if (result == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
            break;
        }
        if (result != static_cast<LONG>(ERROR_SUCCESS) || !isSubdeviceKey(name)) {
            continue;
        }
        Key subdevice(controller, name);
        if (subdevice) {
            visit(name, subdevice.get());
        }
    }
}

// Goes by the enumeration alone: it runs until the registry reports no more items, and any other
// error skips just that index.
template <class Visit>
void walkFibreControllers(Visit visit) {
    Key service(HKEY_LOCAL_MACHINE, kFibreServicePath);
    if (!service) {
        return;
    }
    for (DWORD index = 0; index < kMaxFibreKeys; ++index) {
        std::string name;
        const LONG result = subkeyName(service.get(), index, name);
        if (result == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
            break;
        }
        if (result != static_cast<LONG>(ERROR_SUCCESS) || !hasPrefix(name, kFibrePrefix)) {
            continue;
        }
        Key controller(service.get(), name);
        if (controller) {
            visit(name, controller.get());
        }
    }
}

// Also used as the device name of fibre firmware events, so both kinds of change name a controller
// in the same way: port name, a blank, controller path.
std::string fibreChangeText(const FcControllerState& record) {
    return portName(record.scsiPort) + " " + record.controllerPath;
}

}  // namespace

// The polls take path and prefix from the new state, not the previous one, so a fresh context must
// carry them before it is polled.
OsFwEventContext::OsFwEventContext() {
    cissService.keyPath = kCissServicePath;
    cissService.prefix = kCissServicePrefix;
    cissEService.keyPath = kCissEServicePath;
    cissEService.prefix = kCissEServicePrefix;
}

// The same two services as for firmware events, but in a type of its own, which lets the casts in
// collectChanges tell the two states apart.
OsTopoContext::OsTopoContext() {
    cissService.keyPath = kCissServicePath;
    cissService.prefix = kCissServicePrefix;
    cissEService.keyPath = kCissEServicePath;
    cissEService.prefix = kCissEServicePrefix;
}

void DriverEventLogReporters::collectChanges(const ReporterState& previous, ReporterState& next,
                                             std::list<ChangeReporter::FwEventChange>& changes) {
    OsFwEventContext* fresh = new OsFwEventContext;
    ReporterState held(fresh);
    // An empty previous state, or one of another type, gives null. The polls then receive null
    // lists and only record what they find.
    auto* before = dynamic_cast<OsFwEventContext*>(previous.get());
    pollFirmwareEvents(before != nullptr ? &before->cissService.controllers : nullptr, fresh->cissService, changes);
    pollFirmwareEvents(before != nullptr ? &before->cissEService.controllers : nullptr, fresh->cissEService, changes);
    pollFcFirmwareEvents(before != nullptr ? &before->fibre : nullptr, fresh->fibre, changes);
    // Assigned last, because before points into the previous context and the polls read from it up
    // to here.
    next = held;
}

void DriverEventLogReporters::collectChanges(const ReporterState& previous, ReporterState& next,
                                             std::list<ChangeReporter::TopologyChange>& changes) {
    OsTopoContext* fresh = new OsTopoContext;
    ReporterState held(fresh);
    auto* before = dynamic_cast<OsTopoContext*>(previous.get());
    pollTopologyEvents(before != nullptr ? &before->cissService.controllers : nullptr, fresh->cissService, changes);
    pollTopologyEvents(before != nullptr ? &before->cissEService.controllers : nullptr, fresh->cissEService, changes);
    std::list<FcControllerState> none;
    // On a first poll the list is empty rather than null, so the fibre controllers found are
    // reported as added, while the array controllers are only recorded.
    pollFcTopologyEvents(before != nullptr ? &before->fibre : &none, fresh->fibre, changes);
    next = held;
}

// Looks at the controller's own ring first and walks its subdevices only if that ring gave nothing
// to read. The previous list is only read, not changed.
void DriverEventLogReporters::pollFirmwareEvents(std::list<ControllerFifoState>* previous,
                                                 ServiceState<ControllerFifoState>& next,
                                                 std::list<ChangeReporter::FwEventChange>& changes) {
    if (previous != nullptr) {
        dexmoPlainLine("Polling for CISS FW events");
    }
    const std::string prefix = next.prefix;
    walkControllers(next.keyPath, prefix, [&](const std::string& name, HKEY key) {
        ControllerFifoState record;
        record.keyName = name;
        const ControllerFifoState* before = findByName(previous, name);
        if (before != nullptr) {
            // Starting from the old record keeps the last known number wherever a value cannot be
            // read. The subdevice list is filled anew below.
            record = *before;
            record.subdevices.clear();
        }
        bool allRead = readNumber(key, "ScsiPortNumber", record.scsiPort);
        // The read stands to the left of && so that it still runs after an earlier one has failed.
        allRead = readNumber(key, "CurrentFifoIndex", record.fifoIndex) && allRead;
        allRead = readNumber(key, "EventCount", record.eventCount) && allRead;
        allRead = readNumber(key, "WrapBoundary", record.wrapBoundary) && allRead;
        const bool unset = record.scsiPort == kUnset || record.fifoIndex == kUnset || record.eventCount == kUnset ||
                           record.wrapBoundary == kUnset;
        const std::string device = portName(record.scsiPort);
        // A count that did not grow, for instance because it restarted, reads no host entries; the
        // new count becomes the base of the next poll.
        if (allRead && !unset && before != nullptr && record.eventCount > before->eventCount) {
            // The subdevices are not walked in this poll. Keeping their old records means that
            // their new entries still show as a difference in a later poll.
            record.subdevices = before->subdevices;
            next.controllers.push_back(record);
            readEntries(key, device, before->fifoIndex, record.fifoIndex, record.eventCount - before->eventCount,
                        record.wrapBoundary,
                        [&]() { dexmoTrace(512, name + ":   Host device has generated a FW event"); }, changes);
            return;
        }
        record.subdeviceCount = numberOrZero(key, subdeviceCountName(prefix));
        walkSubdevices(key, prefix, [&](const std::string& subName, HKEY subKey) {
            SubdeviceFifoState sub;
            sub.keyName = subName;
            sub.fifoIndex = numberOrZero(subKey, "CurrentFifoIndex");
            sub.wrapBoundary = numberOrZero(subKey, "WrapBoundary");
            sub.eventCount = numberOrZero(subKey, "EventCount");
            record.subdevices.push_back(sub);
            if (before == nullptr) {
                return;
            }
            for (const SubdeviceFifoState& old : before->subdevices) {
                if (old.keyName != subName) {
                    continue;
                }
                const bool differs = old.fifoIndex != sub.fifoIndex || old.eventCount != sub.eventCount ||
                                     old.wrapBoundary != sub.wrapBoundary;
                // Needs an index that moved and lies inside the ring. From old index 5 to new
                // index 8, with the count up by 3, entries 5, 6 and 7 are read.
                if (differs && sub.fifoIndex < sub.wrapBoundary && sub.fifoIndex != old.fifoIndex) {
                    readEntries(subKey, device, old.fifoIndex, sub.fifoIndex, sub.eventCount - old.eventCount,
                                sub.wrapBoundary,
                                [&]() { dexmoTrace(562, subName + ":   Subdevice has generated a FW event"); },
                                changes);
                }
                break;
            }
        });
        next.controllers.push_back(record);
    });
}

// Works by elimination: each controller found is struck from the previous list, and what remains
// has vanished. This alters the caller's previous state, which therefore cannot serve for a second
// comparison.
void DriverEventLogReporters::pollTopologyEvents(std::list<ControllerTopoState>* previous,
                                                 ServiceState<ControllerTopoState>& next,
                                                 std::list<ChangeReporter::TopologyChange>& changes) {
    if (previous != nullptr) {
        dexmoPlainLine("Polling for CISS Topo events");
    }
    const std::string prefix = next.prefix;
    walkControllers(next.keyPath, prefix, [&](const std::string& name, HKEY key) {
        ControllerTopoState record;
        record.keyName = name;
        record.scsiPort = numberOrZero(key, "ScsiPortNumber");
        record.subdeviceCount = numberOrZero(key, subdeviceCountName(prefix));
        walkSubdevices(key, prefix, [&](const std::string& subName, HKEY subKey) {
            SubdeviceTopoState sub;
            sub.keyName = subName;
            sub.scsi3Address = numberOrZero(subKey, "Scsi3Address");
            sub.wrapBoundary = numberOrZero(subKey, "WrapBoundary");
            record.subdevices.push_back(sub);
        });
        next.controllers.push_back(record);
        if (previous == nullptr) {
            return;
        }
        const ControllerTopoState* before = findByName(previous, name);
        // Only the stored count is compared, not the subdevice records: going from 2 to 3
        // subdevices is reported with the same entry as a new controller.
        if (before == nullptr || before->subdeviceCount != record.subdeviceCount) {
            dexmoTrace(640, name + ":   CISS device has been added");
            changes.push_back(ChangeReporter::TopologyChange{portName(record.scsiPort)});
        }
        // Matched: a changed controller is reported once, not again as removed.
        eraseByName(*previous, name);
    });
    if (previous == nullptr) {
        return;
    }
    for (const ControllerTopoState& gone : *previous) {
        dexmoTrace(655, "    CISS device has been removed");
        changes.push_back(ChangeReporter::TopologyChange{portName(gone.scsiPort)});
    }
}

// A null previous list is treated as an empty one, so a first call reports the controllers it
// finds as added. Like the other topology poll, it strikes matched records from the caller's list.
void DriverEventLogReporters::pollFcTopologyEvents(std::list<FcControllerState>* previous,
                                                   std::list<FcControllerState>& next,
                                                   std::list<ChangeReporter::TopologyChange>& changes) {
    std::list<FcControllerState> none;
    std::list<FcControllerState>& before = previous != nullptr ? *previous : none;
    walkFibreControllers([&](const std::string& name, HKEY key) {
        FcControllerState record;
        record.keyName = name;
        record.scsiPort = numberOrZero(key, "ScsiPortNumber");
        record.controllerPath = textOrEmpty(key, "ControllerPath");
        next.push_back(record);
        // Only the key name decides. A new port or path under a known name is recorded for the
        // next poll but not reported.
        if (findByName(&before, name) != nullptr) {
            eraseByName(before, name);
        } else {
            dexmoPlainLine("   FC TOPO event - Controller added");
            changes.push_back(ChangeReporter::TopologyChange{fibreChangeText(record)});
        }
    });
    for (const FcControllerState& gone : before) {
        dexmoPlainLine("   FC TOPO event - Controller dropped");
        changes.push_back(ChangeReporter::TopologyChange{fibreChangeText(gone)});
    }
}

void DriverEventLogReporters::pollFcFirmwareEvents(std::list<FcControllerState>* previous,
                                                   std::list<FcControllerState>& next,
                                                   std::list<ChangeReporter::FwEventChange>& changes) {
    walkFibreControllers([&](const std::string& name, HKEY key) {
        FcControllerState record;
        record.keyName = name;
        const FcControllerState* before = findByName(previous, name);
        if (before != nullptr) {
            record = *before;
        }
        bool allRead = readNumber(key, "ScsiPortNumber", record.scsiPort);
        if (!allRead) {
            // An unreadable port does not keep its old value as the counters do. allRead is false
            // by now, so no entries are read under port 0.
            record.scsiPort = 0;
        }
        record.controllerPath = textOrEmpty(key, "ControllerPath");
        allRead = readNumber(key, "CurrentFifoIndex", record.fifoIndex) && allRead;
        allRead = readNumber(key, "EventCount", record.eventCount) && allRead;
        allRead = readNumber(key, "WrapBoundary", record.wrapBoundary) && allRead;
        const bool unset = record.scsiPort == kUnset || record.fifoIndex == kUnset || record.eventCount == kUnset ||
                           record.wrapBoundary == kUnset;
        // Recorded before the comparison and whatever its outcome, so the next poll measures from
        // the counters seen now.
        next.push_back(record);
        // The boundary must also be unchanged, because an index from a ring of another size does
        // not fit the new one.
        if (allRead && !unset && before != nullptr && record.eventCount > before->eventCount &&
            record.wrapBoundary == before->wrapBoundary) {
            readEntries(key, fibreChangeText(record), before->fifoIndex, record.fifoIndex,
                        record.eventCount - before->eventCount, record.wrapBoundary,
                        []() { dexmoPlainLine("   Host device has generated a FC FW event"); }, changes);
        }
    });
}

}  // namespace OperatingSystem
