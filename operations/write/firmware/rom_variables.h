#pragma once

// The system ROM variables that configure the server's boot, reached through
// the driver interface's ROM-variable request. Every use of a ROM variable
// asks here first whether the driver interface offers them at all.
//
// The boot-controller order, "KWTORD": up to 32 records of 8 bytes, the
// first naming the controller the system boots from. Record: bytes 0-3 the
// controller's subsystem identifier, most significant first; 4 its slot; 5
// its PCI bus; 6 its PCI function; 7 a flag, 1. A record names a controller
// by slot and identifier. The order is read once per process and read again
// after each change this process writes.

#include <cstdint>

// True unless the driver interface answers that it has no ROM-variable access.
bool RomVariablesSupported();

// `size`: in, the bytes to write or the room for a read (at most 256 are
// used); out (read), the bytes the variable holds. False when ROM variables
// are not offered or the request failed.
bool ReadRomVariable(const char* name, void* buffer, std::uint64_t& size);
bool WriteRomVariable(const char* name, const void* buffer, std::uint64_t size);

// The identifier of the reserved record, which keeps second place when
// another record is moved to the front: this vendor id in the upper half,
// 0xFFFF in the lower.
constexpr std::uint16_t kReservedBootControllerVendor = 0x7A31;
constexpr std::uint32_t kReservedBootControllerId = (static_cast<std::uint32_t>(kReservedBootControllerVendor) << 16) | 0xFFFFu;

void LoadBootControllerOrder();
// The index of the controller's record, -1 when none.
std::int32_t FindBootControllerRecord(std::uint8_t slot, std::uint32_t identifier);
// Adds a record (written at once, then the order read again): its index,
// 0xFFFF when the order is full. Whether it reached the firmware shows in a
// new search.
std::uint16_t AddBootControllerRecord(std::uint32_t identifier, std::uint8_t slot, std::uint8_t bus,
                                      std::uint8_t function);
// In the cached copy only.
void MoveBootControllerRecordToFront(std::uint8_t index);
// The controller's record first, written when it moved; true when the order
// as read afterwards starts with it.
bool MakeFirstBootController(std::uint8_t slot, std::uint32_t identifier);
bool IsFirstInBootControllerOrder(std::uint8_t slot, std::uint32_t identifier);

// Test support: the cached copy, and forgetting it.
const std::uint8_t* BootControllerOrderBytes(std::uint64_t* size);
void ForgetBootControllerOrder();
