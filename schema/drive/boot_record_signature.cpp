/*
 * Gives block 0 of a logical drive a disk signature by reading the block, filling four bytes from
 * the configuration record and writing the whole block back.
 */
#include "schema/drive/boot_record_signature.h"

#include "command/bmic/structures.h"
#include "schema/command/command_sender.h"
#include "schema/deletion/block_commands.h"

namespace {

const std::uint32_t kSignatureAt = 440;

} // namespace

bool StampBootRecordDiskSignature(BMICDevice& device, std::uint16_t logicalDrive, bool storageSystem,
                                  const LogicalDriveConfigPointer& record, Core::OperationReturn& result)
{
    static constexpr std::uint32_t kSignature = BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "dwSignature");
    // Without a record that reaches the end of the signature field there is nothing to stamp, and
    // the drive is not read.
    if (record.get() == nullptr || record.byteSize < kSignature + 4) {
        return true;
    }
    const std::uint32_t secondValue = storageSystem ? 0 : 1;
    Schema::ReadLogicalDriveBlock read(logicalDrive, 0, secondValue);
    if (!read.execute(device)) {
        return true;
    }
    unsigned char* block = read.bytes();
    for (std::uint32_t i = 0; i < 4; ++i) {
        // A single non-zero byte counts as an existing signature, which is kept.
        if (block[kSignatureAt + i] != 0) {
            return true;
        }
    }
    const unsigned char* signature = reinterpret_cast<const unsigned char*>(record.get()) + kSignature;
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Reverses the byte order: 78 56 34 12 in the record becomes 12 34 56 78 in the block.
        block[kSignatureAt + i] = signature[3 - i];
    }
    Schema::WriteLogicalDriveBlock write(logicalDrive, 0, secondValue, block);
    return SendCommandAndPublishStatus(write, device, &result);
}
