#pragma once

// Read and write of one 512-byte block of a logical drive (BMIC 0x20 and
// 0x30). The block number travels in the request's block field.

#include <cstdint>
#include <cstring>

#include "command/bmic/bmic_command.h"
#include "command/bmic/bmic_device.h"
#include "command/bmic/traits.h"
#include "common/copy_ptr.h"

namespace Schema {

constexpr std::uint32_t kLogicalDriveBlockSize = 512;

template <class Trait, std::uint32_t Direction>
class LogicalDriveBlockCommand : public BmicCommand {
public:
    typedef typename Trait::Structure Structure;

    // The second value is the firmware's addressing flag of the block
    // commands (1 outside a storage system). The driver's BMIC request has
    // no field for it, so it stays with the command.
    LogicalDriveBlockCommand(std::uint16_t logicalDrive, std::uint32_t block, std::uint32_t secondValue)
        : m_logicalDrive(logicalDrive), m_block(block), m_secondValue(secondValue)
    {
        m_buffer.allocateBytes(kLogicalDriveBlockSize);
    }
    ~LogicalDriveBlockCommand() override {}

    Common::copy_ptr<Structure>& getBuffer() { return m_buffer; }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(m_buffer.get()); }
    std::uint32_t getBlock() const { return m_block; }
    std::uint32_t getSecondValue() const { return m_secondValue; }

    bool issue(BMICDevice& device, BmicCommandRequest& request) override
    {
        request.command = Trait::command;
        request.unit = m_logicalDrive;
        request.block = m_block;
        request.direction = Direction;
        request.data = m_buffer.get();
        request.dataLength = kLogicalDriveBlockSize;
        request.transferLength = 0;
        return device.sendBmic(request);
    }

private:
    std::uint16_t m_logicalDrive;
    std::uint32_t m_block;
    std::uint32_t m_secondValue;
    Common::copy_ptr<Structure> m_buffer;
};

typedef LogicalDriveBlockCommand<ReadLogicalDriveTrait, kBmicDirectionRead> ReadLogicalDriveBlock;

class WriteLogicalDriveBlock : public LogicalDriveBlockCommand<WriteLogicalDriveTrait, kBmicDirectionWrite> {
public:
    WriteLogicalDriveBlock(std::uint16_t logicalDrive, std::uint32_t block, std::uint32_t secondValue,
                           const unsigned char* data)
        : LogicalDriveBlockCommand<WriteLogicalDriveTrait, kBmicDirectionWrite>(logicalDrive, block, secondValue)
    {
        std::memcpy(bytes(), data, kLogicalDriveBlockSize);
    }
};

} // namespace Schema
