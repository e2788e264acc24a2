#pragma once

// The doors through which the command layer reaches the driver interface:
// each goes through the command cache. In this program's runs the cache
// module is off, so every call reaches the driver interface unchanged.

#include <cstdint>

#include "driver/api/dexmo_api.h"

// Request options: never sent to the driver, read only by the cache.
constexpr std::uint32_t kCacheOptionBypassCache = 1;
constexpr std::uint32_t kCacheOptionNoStore = 2;
constexpr std::uint32_t kCacheOptionNoUpdate = 4;

// Every BMIC, SCSI and pass-through request of the device adapters.
DexmoStatus CacheSubmitRequest(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, std::uint32_t options,
                               void* request, std::uint32_t* size, void* reserved, std::uint32_t reservedWord);

DexmoStatus CacheGetChild(DexmoHandle parent, std::uint32_t classCode, std::uint32_t index, DexmoHandle* child,
                          std::uint32_t reserved1, std::uint32_t reserved2);

DexmoStatus CacheOpenClass(DexmoHandle handle, std::uint32_t classCode, DexmoHandle* classHandle,
                           std::uint32_t reserved1, std::uint32_t reserved2);

DexmoStatus CacheReadInfo(DexmoHandle handle, std::uint32_t type, std::uint32_t reserved, void* buffer,
                          std::uint32_t* length);
