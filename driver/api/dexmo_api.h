#pragma once

// The flat, handle-based driver interface. A handle is the address of a live
// DexmoAPIInterface object; a null handle means the root.

#include <cstdint>
#include <list>
#include <string>

#include "driver/api/dexmo_types.h"

typedef void* DexmoHandle;

class DexmoAPIInterface {
public:
    DexmoAPIInterface();
    virtual ~DexmoAPIInterface();

    virtual DexmoStatus openClass(std::uint32_t classCode, DexmoHandle* handle, std::uint32_t reserved1,
                                  std::uint32_t reserved2);
    virtual DexmoStatus close();
    virtual DexmoStatus getChild(std::uint32_t classCode, std::uint32_t index, DexmoHandle* handle,
                                 std::uint32_t reserved1, std::uint32_t reserved2);
    virtual DexmoStatus read(std::uint32_t type, std::uint32_t subCode, void* buffer, std::uint32_t* size);
    virtual DexmoStatus request(std::uint32_t code, std::uint32_t subCode, void* data, std::uint32_t* size,
                                void* reserved, std::uint32_t* reservedWord);
    virtual DexmoStatus reserved1();
    virtual DexmoStatus reserved2();
    virtual DexmoStatus write(std::uint32_t code, std::uint32_t subCode, void* buffer, std::uint32_t* size);
    virtual DexmoStatus reserved3();
    virtual DexmoStatus reserved4();
    // The object whose driver-side device bears the name, or null.
    virtual DexmoAPIInterface* findObject(const std::string& name) = 0;

    static bool isValidHandle(const void* address);

    // Read type 10: the report of the object's subtree into the request's buffer.
    static DexmoStatus writeXmlReport(DexmoAPIInterface* object, std::uint32_t classFilter, void* request,
                                      std::uint32_t* size);

    DexmoHandle handle() { return static_cast<DexmoHandle>(this); }
    static DexmoAPIInterface* fromHandle(DexmoHandle handle) { return static_cast<DexmoAPIInterface*>(handle); }

    std::uint8_t stateTag() const { return apiStateTag; }

private:
    std::uint8_t apiStateTag;
};

// ---- Entry functions ------------------------------------------------------------

DexmoStatus DexmoOpen();
DexmoStatus DexmoClose(DexmoHandle handle);
DexmoStatus DexmoOpenClass(DexmoHandle handle, std::uint32_t classCode, DexmoHandle* out, std::uint32_t reserved1,
                           std::uint32_t reserved2);
DexmoStatus DexmoGetChild(DexmoHandle handle, std::uint32_t classCode, std::uint32_t index, DexmoHandle* out,
                          std::uint32_t reserved1, std::uint32_t reserved2);
DexmoStatus DexmoRead(DexmoHandle handle, std::uint32_t type, std::uint32_t subCode, void* buffer,
                      std::uint32_t* size);
DexmoStatus DexmoWrite(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, void* buffer,
                       std::uint32_t* size);
DexmoStatus DexmoRequest(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, void* data,
                         std::uint32_t* size, void* reserved, std::uint32_t reservedWord);
// A number that grows with every call that may change what a controller or
// disk answers: any write, any request but a BMIC read, a cache-volume change.
std::uint64_t DexmoChangeMark();
// The same but for the calls that only rescan a bus (a new disk registered,
// the controller driver's scan): what a controller answers to a BMIC read
// can have changed only when this number grew.
std::uint64_t DexmoControllerChangeMark();
// The number the object behind `handle` was given when it was made, never
// given to another (its address may come back for another); 0 for a handle
// that names no object.
std::uint64_t DexmoHandleSerial(DexmoHandle handle);
// 1 with "7.0.22.0" in the buffer; 0 (buffer untouched) when it cannot hold it.
int DexmoGetVersion(char* text, std::uint32_t length);
DexmoStatus DexmoRescanSwitch(std::uint32_t switchNumber, std::uint32_t* value, std::uint32_t set);
DexmoStatus DexmoRomVariablesAvailable();
// Test support: turns the ROM-variable support switch on or off. The program
// never calls it, so in a run the switch stays off.
void DexmoSetRomVariablesAvailable(bool available);

struct CacheVolumeRecord;
struct OsDiskRecord;

DexmoStatus DexmoCacheDevicePresent();
DexmoStatus DexmoCreateCacheVolume(const char* dataVolumeAddress, const char* cacheVolumeAddress, std::uint32_t mode);
DexmoStatus DexmoDeleteCacheVolume(const char* cacheVolumeAddress);
DexmoStatus DexmoGetCacheVolumes(std::list<CacheVolumeRecord>& volumes);
DexmoStatus DexmoGetOsDisks(std::list<OsDiskRecord>& disks);
