/*
 * Destroys the marks that identify a volume by running one cycle per block: read, test, change,
 * write back. Each wipe hands WipeBlock a block number and a change function, which edits the
 * buffer only when the expected mark is there, so a block with other contents is not written.
 * Every access starts in ReadBlock, which also refuses block numbers too large for the command.
 * The drive's usable block count tells where to look for a backup GPT header or for host blocks
 * that are not at their first two places.
 */
#include "schema/deletion/metadata_wipe.h"

#include <cstring>

#include "command/bmic/bmic_device.h"
#include "core/device/device_finder.h"
#include "schema/deletion/block_commands.h"
#include "schema/drive/logical_drive.h"

namespace Schema {

namespace {

// Highest number the 32-bit block field can carry. One more than this serves WipeGptHeaders as a
// number that ReadBlock is sure to refuse.
constexpr std::uint64_t kLargestBlock = 0xFFFFFFFFull;

// Edits a block in place and returns true, or returns false and leaves the bytes alone. WipeBlock
// writes only after a true.
typedef bool (*BlockChange)(unsigned char* block);

// 0x55 0xAA at the end of block 0 becomes 0xDE 0xAD.
bool ChangeBootRecord(unsigned char* block)
{
    if (block[510] != 0x55 || block[511] != 0xAA) {
        return false;
    }
    block[510] = 0xDE;
    block[511] = 0xAD;
    return true;
}

bool IsGptHeader(const unsigned char* block)
{
    return std::memcmp(block, "EFI PART", 8) == 0;
}

bool ChangeGptHeader(unsigned char* block)
{
    if (!IsGptHeader(block)) {
        return false;
    }
    std::memcpy(block, "DEADDEAD", 8);
    // The copy above brings no terminator, so the 0 goes on the first byte after the text. The
    // rest of the header stays as it was.
    block[8] = 0;
    return true;
}

bool IsHostBlock(const unsigned char* block)
{
    return std::memcmp(block, "HBlk", 4) == 0;
}

bool ChangeHostBlock(unsigned char* block)
{
    if (!IsHostBlock(block)) {
        return false;
    }
    std::memcpy(block, "DBlk", 4);
    block[4] = 0;
    return true;
}

// 1 unless the drive's storage domain is a storage system.
std::uint32_t SecondValue(Core::Device& drive)
{
    if (!drive.HasParent()) {
        return 1;
    }
    // A drive with a parent but no storage system above it also gets 1, because the null domain is
    // tested before its type is read.
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(drive.GetParent());
    return domain && domain->GetAttributeString("ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_STORAGE_SYSTEM" ? 0 : 1;
}

// Reads one block without retries; out receives its bytes. A block beyond
// the 32-bit block field is never addressed (it would name another block).
bool ReadBlock(Core::Device& drive, std::uint64_t block, unsigned char* out)
{
    BMICDevice* face = dynamic_cast<BMICDevice*>(&drive);
    if (face == nullptr || block > kLargestBlock) {
        return false;
    }
    ReadLogicalDriveBlock read(LogicalDrive::GetDriveNumber(drive), static_cast<std::uint32_t>(block),
                               SecondValue(drive));
    read.setRetryLimit(0);
    if (!read.execute(*face)) {
        return false;
    }
    // The command object ends with this function, so the bytes are copied out; out must have room
    // for a whole block.
    std::memcpy(out, read.bytes(), kLogicalDriveBlockSize);
    return true;
}

// One block step: read, test and change, and write back only what changed.
// before (when given) receives the block as read.
bool WipeBlock(Core::Device& drive, std::uint64_t block, BlockChange change, unsigned char* before = nullptr)
{
    unsigned char bytes[kLogicalDriveBlockSize];
    if (!ReadBlock(drive, block, bytes)) {
        return false;
    }
    // Copied before the change runs, because WipeGptHeaders still needs the address in a header
    // that is by then overwritten.
    if (before != nullptr) {
        std::memcpy(before, bytes, kLogicalDriveBlockSize);
    }
    if (!change(bytes)) {
        return false;
    }
    WriteLogicalDriveBlock write(LogicalDrive::GetDriveNumber(drive), static_cast<std::uint32_t>(block),
                                 SecondValue(drive), bytes);
    // The cast cannot give null and the block number fits 32 bits, since ReadBlock has already
    // succeeded with both. The outcome of the write is not looked at: true means that the mark was
    // found and a write was sent.
    write.execute(*dynamic_cast<BMICDevice*>(&drive));
    return true;
}

std::uint64_t LittleEndian64(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

} // namespace

std::int64_t UsableBlockCount(Core::Device& drive)
{
    const Common::string text = drive.GetAttributeString("ATTR_NAME_USEABLE_BLOCKS");
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') {
        ++s;
    }
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    // Text without digits gives 0, and both callers take a count of 0 or less as unknown. The sum
    // is unsigned, so a number that is too long wraps.
    std::uint64_t value = 0;
    while (*s >= '0' && *s <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(*s - '0');
        ++s;
    }
    return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

// Works by exclusion: a status not listed here, even an empty one, answers true.
bool NeedsMetadataWipe(Core::Device& drive)
{
    static const char* const unreadable[] = {
        "ATTR_VALUE_STATUS_FAILED",           "ATTR_VALUE_STATUS_NOT_CONFIGURED",
        "ATTR_VALUE_STATUS_WRONG_DRIVE_REPLACED", "ATTR_VALUE_STATUS_NOT_YET_AVAILABLE",
        "ATTR_VALUE_STATUS_DRIVE_IMPROPERLY_CONNECTED", "ATTR_VALUE_STATUS_EJECTED",
        "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", "ATTR_VALUE_STATUS_RPI_IN_PROGRESS",
    };
    const Common::string status = drive.GetAttributeString("ATTR_NAME_STATUS");
    for (const char* value : unreadable) {
        if (status == value) {
            return false;
        }
    }
    return true;
}

void WipeBootRecordSignature(Core::Device& drive)
{
    WipeBlock(drive, 0, ChangeBootRecord);
}

void WipeGptHeaders(Core::Device& drive)
{
    // The usable count and the alternate-header address are 64-bit: on a
    // large drive their low halves would name another block.
    const std::int64_t usable = UsableBlockCount(drive);
    // With 1000 usable blocks the first guess is block 999. An unknown count gives 0x100000000,
    // which ReadBlock refuses.
    std::uint64_t backup = usable > 0 ? static_cast<std::uint64_t>(usable) - 1 : kLargestBlock + 1;
    unsigned char primary[kLogicalDriveBlockSize];
    if (WipeBlock(drive, 1, ChangeGptHeader, primary)) {
        // Bytes 32 to 39 of a GPT header hold the address of its alternate. They replace the guess
        // only when block 1 really was a GPT header.
        backup = LittleEndian64(primary + 32);
    }
    WipeBlock(drive, backup, ChangeGptHeader);
}

bool ProbeHostBlock(Core::Device& drive, std::uint64_t block)
{
    unsigned char bytes[kLogicalDriveBlockSize];
    return ReadBlock(drive, block, bytes) && IsHostBlock(bytes);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> SearchHostBlocks(Core::Device& drive)
{
    const std::int64_t count = UsableBlockCount(drive);
    const std::uint64_t usable = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    // The usable count rounded down to a multiple of 16065 and of 2048: 1000000 gives 996030 and
    // 999424.
    const std::uint64_t bases[] = {usable - usable % 16065, usable & ~static_cast<std::uint64_t>(2047)};
    static const std::uint64_t divisors[] = {64, 128, 256, 512, 16, 32};
    for (std::uint64_t base : bases) {
        for (std::uint64_t divisor : divisors) {
            const std::uint64_t q = base / divisor;
            // For base 996030 and divisor 64, q is 15562, c is 400 * 4 + 128 = 1728, and the
            // blocks probed are 865 and 866.
            const std::uint64_t c = ((q + 38) / 39) * 4 + 128;
            // Ends the tries for this base only. An unknown count makes both bases 0, and as c is
            // at least 128 nothing is probed.
            if (c >= base) {
                break;
            }
            const std::uint64_t b = c / 2 + 1;
            if (ProbeHostBlock(drive, b) || ProbeHostBlock(drive, b + 1)) {
                // One hit returns both blocks. The caller may try both, since ChangeHostBlock
                // leaves a block without the mark alone.
                return std::make_pair(b, b + 1);
            }
        }
    }
    return std::nullopt;
}

void WipeHostBlocks(Core::Device& drive)
{
    // 0 marks an empty slot. That is unambiguous because the fixed places are 1 and 2 and the
    // search never yields a block below 65.
    std::uint64_t candidates[4] = {0, 0, 0, 0};
    if (ProbeHostBlock(drive, 1)) {
        candidates[0] = 1;
    }
    if (ProbeHostBlock(drive, 2)) {
        candidates[1] = 2;
    }
    if (candidates[0] == 0 && candidates[1] == 0) {
        const std::optional<std::pair<std::uint64_t, std::uint64_t>> found = SearchHostBlocks(drive);
        if (!found) {
            return;
        }
        candidates[2] = found->first;
        candidates[3] = found->second;
    }
    for (std::uint64_t block : candidates) {
        if (block != 0) {
            WipeBlock(drive, block, ChangeHostBlock);
        }
    }
}

} // namespace Schema
