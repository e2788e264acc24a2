/*
 * Keeps one in-memory copy of the boot controller order, stored in the ROM variable KWTORD as up
 * to 32 records of 8 bytes, and searches, extends and reorders it. Searches load the copy on first
 * use. Adding a record or making one first edits the copy, writes it out and reads it back, so the
 * copy again shows what is stored. Adding, moving and fetching the raw bytes work on the copy as
 * it stands, so LoadBootControllerOrder has to come before them.
 */
#include "operations/write/firmware/rom_variables.h"

#include <cstring>

#include "driver/api/dexmo_api.h"
#include "driver/api/dexmo_types.h"

namespace {

constexpr std::uint64_t kOrderBytes = 256;
constexpr std::uint64_t kRecordBytes = 8;
constexpr std::uint64_t kRecords = kOrderBytes / kRecordBytes;

// The size counts the bytes in use, not the capacity. The loaded flag separates an order not yet
// read from one that was read and came back empty, with size 0.
struct BootControllerOrder {
    std::uint8_t buffer[kOrderBytes] = {};
    std::uint64_t size = kOrderBytes;
    bool loaded = false;
};

BootControllerOrder& Order()
{
    static BootControllerOrder order;
    return order;
}

bool RomVariableRequest(std::uint32_t subCode, const char* name, void* buffer, std::uint64_t& size)
{
    if (DexmoRomVariablesAvailable() == kDXSErrUnsupported) {
        return false;
    }
    _DEXMO_ROM_VARIABLE_REQUEST request;
    // Clears the fields that are not set below, so the driver sees zeros there.
    std::memset(&request, 0, sizeof(request));
    request.name = name;
    request.value = buffer;
    request.size = size & 0xFFFFFFFFull;
    std::uint32_t length = sizeof(request);
    const DexmoStatus status = DexmoRequest(nullptr, DX_REQUEST_ROM_VARIABLE, subCode, &request, &length, nullptr, 0);
    // A read hands back the length the request now holds, even when the status is an error. A
    // write leaves the caller's size alone.
    if (subCode == DX_ROM_VARIABLE_READ) {
        size = request.size & 0xFFFFFFFFull;
    }
    return status == kDXSInfoNoErr;
}

// Steps shared by the first load and every reload after a change.
void ReadOrder()
{
    BootControllerOrder& order = Order();
    // The size goes in as the buffer's capacity and comes out as the stored length, so it must be
    // reset before each read.
    order.size = kOrderBytes;
    if (!ReadRomVariable("KWTORD", order.buffer, order.size)) {
        // A failed read counts as an empty order and is still marked loaded, so searches do not
        // repeat the request.
        order.size = 0;
    }
    // Searches trust size as their bound, so it may not exceed the buffer.
    if (order.size > kOrderBytes) {
        order.size = kOrderBytes;
    }
    order.loaded = true;
}

// The identifier is stored high byte first: 12 34 56 78 is 0x12345678. The bus and function bytes
// are not compared. The caller must keep index below 32.
bool RecordIs(std::uint64_t index, std::uint8_t slot, std::uint32_t identifier)
{
    const std::uint8_t* record = Order().buffer + index * kRecordBytes;
    const std::uint32_t held = (static_cast<std::uint32_t>(record[0]) << 24) |
                               (static_cast<std::uint32_t>(record[1]) << 16) |
                               (static_cast<std::uint32_t>(record[2]) << 8) | record[3];
    return record[4] == slot && held == identifier;
}

std::int32_t SearchOrder(std::uint8_t slot, std::uint32_t identifier)
{
    // The division leaves out an incomplete last record: 20 bytes hold 2 records.
    for (std::uint64_t i = 0; i < Order().size / kRecordBytes; ++i) {
        if (RecordIs(i, slot, identifier)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

} // namespace

bool RomVariablesSupported()
{
    return DexmoRomVariablesAvailable() != kDXSErrUnsupported;
}

bool ReadRomVariable(const char* name, void* buffer, std::uint64_t& size)
{
    return RomVariableRequest(DX_ROM_VARIABLE_READ, name, buffer, size);
}

bool WriteRomVariable(const char* name, const void* buffer, std::uint64_t size)
{
    std::uint64_t length = size;
    return RomVariableRequest(DX_ROM_VARIABLE_WRITE, name, const_cast<void*>(buffer), length);
}

void LoadBootControllerOrder()
{
    if (!Order().loaded) {
        ReadOrder();
    }
}

std::int32_t FindBootControllerRecord(std::uint8_t slot, std::uint32_t identifier)
{
    LoadBootControllerOrder();
    return SearchOrder(slot, identifier);
}

// Appends after the last whole record and returns its index: with 16 bytes in use the record gets
// index 2 and the size becomes 24. A full order with any byte set returns 0xFFFF and writes
// nothing.
std::uint16_t AddBootControllerRecord(std::uint32_t identifier, std::uint8_t slot, std::uint8_t bus,
                                      std::uint8_t function)
{
    BootControllerOrder& order = Order();
    std::uint64_t index = 0;
    if (order.size < kOrderBytes) {
        index = order.size / kRecordBytes;
        // A stray tail of a last record counts; the buffer never grows past its 256 bytes.
        order.size = order.size + kRecordBytes > kOrderBytes ? kOrderBytes : order.size + kRecordBytes;
    } else {
        for (std::uint8_t byte : order.buffer) {
            if (byte != 0) {
                return 0xFFFF;
            }
        }
        order.size = kRecordBytes;  // 32 empty records: the order starts again
    }
    order.loaded = false;
    std::uint8_t* record = order.buffer + index * kRecordBytes;
    record[0] = static_cast<std::uint8_t>(identifier >> 24);
    record[1] = static_cast<std::uint8_t>(identifier >> 16);
    record[2] = static_cast<std::uint8_t>(identifier >> 8);
    record[3] = static_cast<std::uint8_t>(identifier);
    record[4] = slot;
    record[5] = bus;
    record[6] = function;
    record[7] = 1;
    WriteRomVariable("KWTORD", order.buffer, order.size);
    ReadOrder();
    return static_cast<std::uint16_t>(index);
}

// Changes only the copy; the caller writes it out. Moving index 3 turns A B C D E into D A B C E.
// All 32 slots are rearranged, whatever the size in use, and an index of 32 or more does nothing.
void MoveBootControllerRecordToFront(std::uint8_t index)
{
    BootControllerOrder& order = Order();
    if (index >= kRecords) {
        return;
    }
    std::uint8_t moved[kOrderBytes];
    std::memcpy(moved, order.buffer + index * kRecordBytes, kRecordBytes);
    std::uint64_t at = 1;
    for (std::uint64_t i = 0; i < kRecords; ++i) {
        if (i != index) {
            std::memcpy(moved + at * kRecordBytes, order.buffer + i * kRecordBytes, kRecordBytes);
            ++at;
        }
    }
    const std::uint8_t* second = order.buffer + kRecordBytes;
    const std::uint32_t secondId = (static_cast<std::uint32_t>(second[0]) << 24) |
                                   (static_cast<std::uint32_t>(second[1]) << 16) |
                                   (static_cast<std::uint32_t>(second[2]) << 8) | second[3];
    // A reserved record in second place should not be pushed down by the move. If B is reserved, D
    // A B C becomes D B A C.
    if (secondId == kReservedBootControllerId) {
        std::uint8_t held[kRecordBytes];
        std::memcpy(held, moved + kRecordBytes, kRecordBytes);
        std::memcpy(moved + kRecordBytes, moved + 2 * kRecordBytes, kRecordBytes);
        std::memcpy(moved + 2 * kRecordBytes, held, kRecordBytes);
    }
    std::memcpy(order.buffer, moved, kOrderBytes);
}

bool MakeFirstBootController(std::uint8_t slot, std::uint32_t identifier)
{
    LoadBootControllerOrder();
    const std::int32_t match = SearchOrder(slot, identifier);
    if (match < 0) {
        return false;
    }
    // A record already in front needs no write.
    if (match != 0) {
        MoveBootControllerRecordToFront(static_cast<std::uint8_t>(match));
        const bool written = WriteRomVariable("KWTORD", Order().buffer, Order().size);
        // Reloading after a failed write drops the unsaved move from the copy; after a good one it
        // lets the final test check what was really stored.
        ReadOrder();
        if (!written) {
            return false;
        }
    }
    return Order().size != 0 && Order().size >= kRecordBytes && RecordIs(0, slot, identifier);
}

bool IsFirstInBootControllerOrder(std::uint8_t slot, std::uint32_t identifier)
{
    LoadBootControllerOrder();
    return Order().size >= kRecordBytes && RecordIs(0, slot, identifier);
}

// The pointer leads into the shared copy, so later calls change the bytes behind it. A null size
// is allowed.
const std::uint8_t* BootControllerOrderBytes(std::uint64_t* size)
{
    if (size != nullptr) {
        *size = Order().size;
    }
    return Order().buffer;
}

// Clears the loaded flag along with the bytes, so the next search reads the variable again.
void ForgetBootControllerOrder()
{
    Order() = BootControllerOrder();
}
