/*
 * Answers the HBA library's calls from the emulated machine's adapter list. A caller looks up
 * functions through hbaApiEntry, opens an adapter by name and passes the handle to the attribute,
 * mapping and inquiry calls. No state is kept between calls: a handle is just a position in the
 * list, and each call that needs the list reads the machine again. Results are written as raw
 * bytes at the offsets the HbaApi constants give.
 */
#include "emulation/win32/hba_api.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/machine/fibre_adapter.h"
#include "emulation/machine/json_fields.h"
#include "emulation/win32/machine_access.h"

namespace {

using namespace HbaApi;
using nlohmann::json;
using Emulator::fieldNumber;
using Emulator::fieldText;

// An adapter without a configured name is called by its position, the first one "zrnfc-0".
// Listing, opening and the attributes all use this function, so a name listed for an adapter also
// opens it.
std::string adapterName(const json& adapter, std::size_t index) {
    const std::string name = fieldText(adapter, "hbaName");
    return name.empty() ? "zrnfc-" + std::to_string(index) : name;
}

// The adapter a handle names (index + 1); null for any other handle.
bool adapterOf(HBA_HANDLE handle, json& machine, const json*& adapter) {
    // The state is copied into the caller's variable because the adapter pointer points into it:
    // machine must outlive every use of adapter.
    machine = *Win32Internal::currentMachine();
    const std::vector<const json*> adapters = Emulator::hbaApiAdapters(machine);
    // With two adapters, handles 1 and 2 pass and 3 is refused. Zero is tested first, since handle
    // - 1 would wrap around.
    if (handle == 0 || handle > adapters.size()) {
        return false;
    }
    adapter = adapters[handle - 1];
    return true;
}

// Copies at most 63 bytes and writes no terminator, so the field must already be zeroed, as
// getAdapterAttributes does for the whole structure.
void putText(std::uint8_t* at, const std::string& value) {
    std::memcpy(at, value.data(), std::min<std::size_t>(value.size(), 63));
}

HBA_STATUS loadLibrary() { return HBA_STATUS_OK; }
HBA_STATUS freeLibrary() { return HBA_STATUS_OK; }

HBA_UINT32 numberOfAdapters() {
    return static_cast<HBA_UINT32>(Emulator::hbaApiAdapters(*Win32Internal::currentMachine()).size());
}

HBA_STATUS getAdapterName(HBA_UINT32 index, char* name) {
    const json machine = *Win32Internal::currentMachine();
    const std::vector<const json*> adapters = Emulator::hbaApiAdapters(machine);
    if (name == nullptr || index >= adapters.size()) {
        return HBA_STATUS_ERROR_ILLEGAL_INDEX;
    }
    const std::string own = adapterName(*adapters[index], index);
    // The caller's buffer must hold 256 bytes. All are cleared and at most 255 copied, so the name
    // always ends in a zero.
    std::memset(name, 0, 256);
    std::memcpy(name, own.data(), std::min<std::size_t>(own.size(), 255));
    return HBA_STATUS_OK;
}

HBA_HANDLE openAdapter(char* name) {
    if (name == nullptr) {
        return 0;
    }
    const json machine = *Win32Internal::currentMachine();
    const std::vector<const json*> adapters = Emulator::hbaApiAdapters(machine);
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        if (adapterName(*adapters[i], i) == name) {
            // One above the index, which leaves 0 free to mean that no adapter has this name.
            return static_cast<HBA_HANDLE>(i + 1);
        }
    }
    return 0;
}

// Opening allocates nothing, so there is nothing to release.
void closeAdapter(HBA_HANDLE) {}

HBA_STATUS getAdapterAttributes(HBA_HANDLE handle, void* attributes) {
    json machine;
    const json* adapter = nullptr;
    if (attributes == nullptr || !adapterOf(handle, machine, adapter)) {
        return HBA_STATUS_ERROR_INVALID_HANDLE;
    }
    auto* bytes = static_cast<std::uint8_t*>(attributes);
    std::memset(bytes, 0, kAttributesBytes);
    putText(bytes + kAttributesManufacturer, "Zarnith Storage");
    putText(bytes + kAttributesModel, "ZFC-2");
    putText(bytes + kAttributesModelDescription, "Emulated Fibre Channel adapter");
    putText(bytes + kAttributesNodeSymbolicName, adapterName(*adapter, handle - 1));
    const std::uint32_t ports = 1;
    std::memcpy(bytes + kAttributesNumberOfPorts, &ports, 4);
    return HBA_STATUS_OK;
}

HBA_STATUS getFcpTargetMapping(HBA_HANDLE handle, void* mapping) {
    json machine;
    const json* adapter = nullptr;
    if (mapping == nullptr || !adapterOf(handle, machine, adapter)) {
        return HBA_STATUS_ERROR_INVALID_HANDLE;
    }
    auto* bytes = static_cast<std::uint8_t*>(mapping);
    // The first four bytes serve both ways: on entry the number of entries the caller has room
    // for, on return the number of devices.
    std::uint32_t room = 0;
    std::memcpy(&room, bytes, 4);
    const json devices = adapter->value("devices", json::array());
    const std::uint32_t count = static_cast<std::uint32_t>(devices.size());
    std::memcpy(bytes, &count, 4);
    // With room for 2 and 5 devices, the caller finds 5 in the count and no entry is touched, so
    // it can call again with a larger buffer.
    if (room < count) {
        return HBA_STATUS_ERROR_MORE_DATA;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const json& device = devices[i];
        std::uint8_t* entry = bytes + kMappingEntries + kMappingEntryBytes * i;
        std::memset(entry, 0, kMappingEntryBytes);
        // Adapter port 2 gives "\\.\Scsi2:", and a missing port counts as 0. The terminator comes
        // from the cleared entry.
        const std::string os = "\\\\.\\Scsi" + std::to_string(fieldNumber(*adapter, "port", 0)) + ":";
        std::memcpy(entry + kEntryOsDeviceName, os.data(), os.size());
        const std::uint32_t bus = fieldNumber(device, "bus", 0);
        const std::uint32_t target = fieldNumber(device, "target", 0);
        const std::uint32_t lun = fieldNumber(device, "lun", 0);
        const std::uint32_t fcId = fieldNumber(device, "fibreAddress", 0);
        std::memcpy(entry + kEntryScsiBus, &bus, 4);
        std::memcpy(entry + kEntryScsiTarget, &target, 4);
        std::memcpy(entry + kEntryScsiOsLun, &lun, 4);
        std::memcpy(entry + kEntryFcId, &fcId, 4);
        // The device has one configured name, which fills both the node and the port field.
        std::uint8_t wwn[8] = {};
        Emulator::parseHex8(fieldText(device, "portWwn"), wwn);
        std::memcpy(entry + kEntryNodeWwn, wwn, 8);
        std::memcpy(entry + kEntryPortWwn, wwn, 8);
        std::uint8_t fcpLun[8] = {};
        Emulator::parseHex8(fieldText(device, "fibreLun"), fcpLun);
        std::memcpy(entry + kEntryFcpLun, fcpLun, 8);
    }
    return HBA_STATUS_OK;
}

HBA_STATUS sendScsiInquiry(HBA_HANDLE handle, HBA_WWN portWwn, std::uint64_t, std::uint8_t, HBA_UINT32,
                           void* response, HBA_UINT32 responseSize, void*, HBA_UINT32) {
    json machine;
    const json* adapter = nullptr;
    if (response == nullptr || !adapterOf(handle, machine, adapter)) {
        return HBA_STATUS_ERROR_INVALID_HANDLE;
    }
    for (const json& device : adapter->value("devices", json::array())) {
        std::uint8_t wwn[8] = {};
        // A name that does not parse can never match, not even a request for all zeros. The first
        // device with the wanted port name answers.
        if (Emulator::parseHex8(fieldText(device, "portWwn"), wwn) && std::memcmp(wwn, portWwn.wwn, 8) == 0) {
            std::uint8_t inquiry[36];
            Emulator::fibreInquiry(device, inquiry);
            // A caller with room for 24 bytes gets the first 24; in a larger buffer the bytes
            // after 36 stay as they were.
            std::memcpy(response, inquiry, std::min<HBA_UINT32>(responseSize, 36));
            return HBA_STATUS_OK;
        }
    }
    return HBA_STATUS_ERROR;
}

template <class F>
FARPROC entry(F function) {
    // Through the generic function type, as a run-time lookup hands it out.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

namespace Win32Internal {

// Names are compared exactly, including case. A null name matches nothing and gets null; the last
// error is left to the caller.
FARPROC hbaApiEntry(LPCSTR name) {
    const std::string wanted = name != nullptr ? name : "";
    if (wanted == "HBA_LoadLibrary") return entry(&loadLibrary);
    if (wanted == "HBA_FreeLibrary") return entry(&freeLibrary);
    if (wanted == "HBA_GetNumberOfAdapters") return entry(&numberOfAdapters);
    if (wanted == "HBA_GetAdapterName") return entry(&getAdapterName);
    if (wanted == "HBA_OpenAdapter") return entry(&openAdapter);
    if (wanted == "HBA_CloseAdapter") return entry(&closeAdapter);
    if (wanted == "HBA_GetAdapterAttributes") return entry(&getAdapterAttributes);
    if (wanted == "HBA_GetFcpTargetMapping") return entry(&getFcpTargetMapping);
    if (wanted == "HBA_SendScsiInquiry") return entry(&sendScsiInquiry);
    return nullptr;
}

}  // namespace Win32Internal
