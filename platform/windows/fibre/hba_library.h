#pragma once

// The Fibre Channel HBA API library ("HBAAPI.DLL") as the back end loads it
// at run time: the entry points it calls, and the records as far as it reads
// them (64-bit layouts).

#include <cstdint>

namespace HbaApi {

typedef std::uint32_t HBA_STATUS;
typedef std::uint32_t HBA_HANDLE;
typedef std::uint32_t HBA_UINT32;

struct HBA_WWN {
    std::uint8_t wwn[8];
};

constexpr HBA_STATUS HBA_STATUS_OK = 0;
constexpr HBA_STATUS HBA_STATUS_ERROR = 1;
constexpr HBA_STATUS HBA_STATUS_ERROR_ILLEGAL_INDEX = 6;
constexpr HBA_STATUS HBA_STATUS_ERROR_MORE_DATA = 7;
constexpr HBA_STATUS HBA_STATUS_ERROR_INVALID_HANDLE = 3;

// Adapter attributes: texts at these offsets (64 bytes each, NUL-terminated).
constexpr std::uint32_t kAttributesManufacturer = 0;
constexpr std::uint32_t kAttributesModel = 128;
constexpr std::uint32_t kAttributesModelDescription = 384;
constexpr std::uint32_t kAttributesNodeSymbolicName = 648;
constexpr std::uint32_t kAttributesNumberOfPorts = 1932;
constexpr std::uint32_t kAttributesBytes = 2048;

// Target mapping: NumberOfEntries (32-bit), then 304-byte entries from 8.
constexpr std::uint32_t kMappingEntries = 8;
constexpr std::uint32_t kMappingEntryBytes = 304;
constexpr std::uint32_t kEntryOsDeviceName = 0;
constexpr std::uint32_t kEntryScsiBus = 256;
constexpr std::uint32_t kEntryScsiTarget = 260;
constexpr std::uint32_t kEntryScsiOsLun = 264;
constexpr std::uint32_t kEntryFcId = 272;
constexpr std::uint32_t kEntryNodeWwn = 276;
constexpr std::uint32_t kEntryPortWwn = 284;
constexpr std::uint32_t kEntryFcpLun = 296;

typedef HBA_STATUS (*LoadLibraryEntry)();
typedef HBA_STATUS (*FreeLibraryEntry)();
typedef HBA_UINT32 (*GetNumberOfAdaptersEntry)();
typedef HBA_STATUS (*GetAdapterNameEntry)(HBA_UINT32 index, char* name);
typedef HBA_HANDLE (*OpenAdapterEntry)(char* name);
typedef void (*CloseAdapterEntry)(HBA_HANDLE handle);
typedef HBA_STATUS (*GetAdapterAttributesEntry)(HBA_HANDLE handle, void* attributes);
typedef HBA_STATUS (*GetFcpTargetMappingEntry)(HBA_HANDLE handle, void* mapping);
typedef HBA_STATUS (*SendScsiInquiryEntry)(HBA_HANDLE handle, HBA_WWN portWwn, std::uint64_t fcpLun,
                                           std::uint8_t evpd, HBA_UINT32 pageCode, void* response,
                                           HBA_UINT32 responseSize, void* sense, HBA_UINT32 senseSize);

}  // namespace HbaApi
