#pragma once

// Accelerated cache volumes: a fast cache volume paired with a backend (data)
// volume by the operating system's caching driver, reached through its control
// device. Volumes are named by their SCSI address.

#include <cstdint>
#include <list>
#include <string>

#include "driver/api/dexmo_types.h"
#include "platform/win32_api.h"

extern const char* const kCacheControlDevice;
constexpr DWORD kCacheControlCode = 0x72004;

constexpr std::uint32_t kCvaGetAllConfig = 2;
constexpr std::uint32_t kCvaCreate = 3;
constexpr std::uint32_t kCvaDelete = 4;

constexpr std::uint32_t kBadVolumeAddress = 0xFFFFFFFFu;

struct CacheVolumeDescriptor {
    std::uint8_t bytes[72];
};

struct CacheVolumeRecord {
    CacheVolumeDescriptor backend;
    CacheVolumeDescriptor cache;
    CacheVolumeDescriptor accelerated;
    std::uint32_t address;
    std::uint32_t cacheLineSize;
    char deviceNode[64];
    std::uint32_t state;
    std::uint32_t algorithm;
};

struct OsDiskRecord {
    std::uint8_t address[4];  // port, bus, target, LUN
    std::uint64_t size;
    std::uint32_t mediaType;
    std::uint32_t vendorCode;
    char vendor[16];
    char product[16];
    char addressText[64];
    char name[64];
};

HANDLE openCacheDevice();
void closeCacheDevice(HANDLE handle);
// Sends the buffer as input and output, lengths taken from its header.
bool sendCacheControl(HANDLE handle, std::uint8_t* buffer);

DexmoStatus createCacheVolume(HANDLE handle, const char* backendAddress, const char* cacheAddress, std::uint8_t mode);
DexmoStatus deleteCacheVolume(HANDLE handle, const char* address);
DexmoStatus getAllCacheVolumes(HANDLE handle, std::list<CacheVolumeRecord>& volumes);
DexmoStatus listOsDisks(HANDLE handle, std::list<OsDiskRecord>& disks);

// "%d:%d:%d:%d" to first + second*256 + third*65536 + fourth*16777216 (32-bit);
// kBadVolumeAddress for a text that is not four numbers.
std::uint32_t parseVolumeAddress(const char* text);
// "%02X:%02X:%02X:%02X", byte 0 first.
std::string formatVolumeAddress(std::uint32_t address);
