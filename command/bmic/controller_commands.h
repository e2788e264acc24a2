/*
 * Turns a trait, an address and a transfer direction into a filled request and sends it through a
 * device. The two base templates own the buffer and do the work in issue(); the subclasses settle
 * direction, buffer contents or address before that. A read asks the device for the size recorded
 * under the command byte, may learn it with a first exchange, grows the buffer to it and then
 * sends. The learning exchange uses the same request object, so command, unit, block and direction
 * must be filled in before it. The recorded size belongs to the device, not to the command object,
 * and the answer is read through getBuffer() after issue().
 */
#pragma once

// The command templates: how a command is addressed (the controller, one
// logical drive, one physical drive) and how its request is filled. The trait
// fixes the command byte and the data; the subclass fixes the direction.

#include <cstdint>
#include <cstring>

#include "command/bmic/bmic_command.h"
#include "command/bmic/bmic_device.h"
#include "command/bmic/traits.h"
#include "common/copy_ptr.h"

namespace BmicTransfer {

// The command block carries a transfer length of 16 bits: no learnt size
// goes beyond it.
constexpr std::uint32_t kMaximumTransferSize = 65535;

// Clamps before narrowing: 70000 becomes 65535. Plain truncation to 16 bits would turn 65536 into
// 0.
inline std::uint32_t Capped(std::uint64_t size)
{
    return size > kMaximumTransferSize ? kMaximumTransferSize : static_cast<std::uint32_t>(size);
}

// The caller must have checked that four bytes lie at offset; nothing is checked here.
inline std::uint32_t TotalLength(const void* buffer, std::uint32_t offset)
{
    std::uint32_t value = 0;
    // memcpy because the field may sit at an unaligned offset. The bytes are taken in host order.
    std::memcpy(&value, static_cast<const unsigned char*>(buffer) + offset, sizeof value);
    return value;
}

// The size a read uses on the device: the learnt one, else the trait's
// default, recorded. Learning needs a first exchange when the trait's
// answer tells its size; *sent says whether it happened and *result holds
// its outcome.
template <class Trait, class Buffer>
std::uint32_t LearnTransferSize(BMICDevice& device, BmicCommandRequest& request, Buffer& buffer, bool learn,
                                bool* sent, bool* result)
{
    *sent = false;
    *result = false;
    // 0 means that nothing has been recorded for this command yet; any other value ends the search
    // without an exchange.
    std::uint32_t size = Capped(device.getTransferSize(Trait::command));
    if (size != 0) {
        return size;
    }
    size = Trait::defaultSize;
    // Recorded before the exchange, so the default stands if the exchange fails or reports a size
    // of 0.
    device.setTransferSize(Trait::command, size);
    // A plain if, so the body is compiled for every trait: each one must define sizeFieldOffset
    // even where learnsSize is false.
    if (Trait::learnsSize && learn) {
        // The exchange overwrites these three fields of the caller's request. The caller has to
        // set them again before its own send.
        request.data = buffer.get();
        request.dataLength = static_cast<std::uint32_t>(buffer.byteSize);
        request.transferLength = 0;
        *result = device.sendBmic(request);
        *sent = true;
        // The size field is read only if all its four bytes fit in the buffer; with an offset of 0
        // the buffer needs at least 4 bytes.
        if (*result && buffer.byteSize >= Trait::sizeFieldOffset + 4) {
            const std::uint32_t reported = TotalLength(buffer.get(), Trait::sizeFieldOffset);
            if (reported != 0) {
                size = Capped(reported);
            }
        }
        device.setTransferSize(Trait::command, size);
    }
    return size;
}

}  // namespace BmicTransfer

// ---- Controller-level commands -------------------------------------------------

template <class Trait>
class ControllerCommand : public BmicCommand {
public:
    typedef typename Trait::Structure Structure;

    // Starts as a read with one structure allocated, so a learning exchange has somewhere to put
    // its answer. Subclasses change the direction or replace the buffer in their own constructors.
    ControllerCommand(std::uint32_t parameter, std::uint8_t addressingByte, std::uint32_t transferLength)
        : m_parameter(parameter),
          m_addressingByte(addressingByte),
          m_direction(kBmicDirectionRead),
          m_transferLength(transferLength),
          m_unitLowByte(0)
    {
        m_buffer.allocate(1);
    }
    ~ControllerCommand() override {}

    Common::copy_ptr<Structure>& getBuffer() { return m_buffer; }
    std::uint32_t getParameter() const { return m_parameter; }
    // The request's second value, where a write states its own length.
    void setTransferLength(std::uint32_t length) { m_transferLength = length; }

    // Every field is set afresh, so a request object can be reused between commands. A direction
    // of none passes both branches and goes out with null data and length 0.
    bool issue(BMICDevice& device, BmicCommandRequest& request) override
    {
        request.command = Trait::command;
        // The addressing byte forms the high half of the unit: 0x01 with a low byte of 0 gives
        // 0x0100.
        request.unit = static_cast<std::uint16_t>((m_addressingByte << 8) | m_unitLowByte);
        request.block = m_parameter;
        request.direction = m_direction;
        request.data = nullptr;
        request.dataLength = 0;
        // A write takes its length from the buffer itself and neither consults nor records a
        // learnt size.
        if (m_direction == kBmicDirectionWrite) {
            request.data = m_buffer.get();
            request.dataLength = static_cast<std::uint32_t>(m_buffer.byteSize);
        } else if (m_direction == kBmicDirectionRead) {
            bool sent = false;
            bool result = false;
            const std::uint32_t size =
                BmicTransfer::LearnTransferSize<Trait>(device, request, m_buffer, true, &sent, &result);
            // The learning exchange already was this read, and its buffer was large enough, so its
            // outcome is final. With a 512-byte buffer and a reported size of 1024 the test fails:
            // the buffer grows to 1024 bytes and the read is sent again.
            if (sent && m_buffer.byteSize >= size) {
                return result;
            }
            if (m_buffer.byteSize < size) {
                m_buffer.allocateBytes(size);
            }
            // Taken only after the buffer may have been reallocated; the pointer left in the
            // request by the learning exchange may be out of date.
            request.data = m_buffer.get();
            request.dataLength = static_cast<std::uint32_t>(m_buffer.byteSize);
        }
        // Set last because the learning exchange puts 0 here.
        request.transferLength = m_transferLength;
        return device.sendBmic(request);
    }

protected:
    std::uint32_t m_parameter;
    std::uint8_t m_addressingByte;
    Common::copy_ptr<Structure> m_buffer;
    std::uint32_t m_direction;
    std::uint32_t m_transferLength;
    // 1 where a special class addresses a sub-unit, else 0.
    std::uint8_t m_unitLowByte;
};

// Adds only default arguments: the base is already set up as a read.
template <class Trait>
class SenseControllerCommand : public ControllerCommand<Trait> {
public:
    explicit SenseControllerCommand(std::uint32_t parameter = 0, std::uint8_t addressingByte = 0,
                                    std::uint32_t transferLength = 0)
        : ControllerCommand<Trait>(parameter, addressingByte, transferLength)
    {
    }
};

template <class Trait>
class SetControllerCommand : public ControllerCommand<Trait> {
public:
    // Repeated because names from a base that depends on Trait are not found by unqualified
    // lookup; the this-> below is there for the same reason.
    typedef typename Trait::Structure Structure;

    SetControllerCommand(std::uint32_t parameter, std::uint8_t addressingByte, const Common::copy_ptr<Structure>& data)
        : ControllerCommand<Trait>(parameter, addressingByte, 0)
    {
        // Replaces the structure the base constructor allocated. Its byteSize becomes the length
        // of the data sent, so it has to match the payload.
        this->m_buffer = data;
        this->m_direction = kBmicDirectionWrite;
    }
};

template <class Trait>
class NoTransferControllerCommand : public ControllerCommand<Trait> {
public:
    explicit NoTransferControllerCommand(std::uint32_t parameter = 0, std::uint32_t transferLength = 0)
        : ControllerCommand<Trait>(parameter, 0, transferLength)
    {
        this->m_buffer.allocateBytes(512);
        // With this direction issue() attaches no buffer and learns no size.
        this->m_direction = kBmicDirectionNone;
    }
};

// ---- Logical-drive commands ------------------------------------------------------

template <class Trait>
class LogicalDriveCommand : public BmicCommand {
public:
    typedef typename Trait::Structure Structure;

    LogicalDriveCommand(std::uint16_t logicalDrive, std::uint32_t transferLength)
        : m_logicalDrive(logicalDrive), m_transferLength(transferLength), m_direction(kBmicDirectionRead)
    {
        m_buffer.allocate(1);
    }
    ~LogicalDriveCommand() override {}

    Common::copy_ptr<Structure>& getBuffer() { return m_buffer; }

    // Follows the same steps as the controller-level issue(), but addresses by unit alone and
    // leaves block at 0.
    bool issue(BMICDevice& device, BmicCommandRequest& request) override
    {
        request.command = Trait::command;
        request.unit = m_logicalDrive;
        request.block = 0;
        request.direction = m_direction;
        request.data = nullptr;
        request.dataLength = 0;
        if (m_direction == kBmicDirectionWrite) {
            request.data = m_buffer.get();
            request.dataLength = static_cast<std::uint32_t>(m_buffer.byteSize);
        } else if (m_direction == kBmicDirectionRead) {
            // Only controllers beyond the legacy limits answer with a larger
            // structure; the normal send always follows the learning one.
            const bool learn = device.getMaxLogicalDrives() > 32 || device.getMaxPhysicalDrives() > 128;
            bool sent = false;
            bool result = false;
            // Without learning, an unrecorded size falls back to the trait's default. The outcome
            // in result is not used, since the send below decides what issue() returns.
            const std::uint32_t size =
                BmicTransfer::LearnTransferSize<Trait>(device, request, m_buffer, learn, &sent, &result);
            if (m_buffer.byteSize < size) {
                m_buffer.allocateBytes(size);
            }
            // Set again after the learning exchange and a possible reallocation, so that the final
            // send receives into the current buffer.
            request.data = m_buffer.get();
            request.dataLength = static_cast<std::uint32_t>(m_buffer.byteSize);
        }
        request.transferLength = m_transferLength;
        return device.sendBmic(request);
    }

protected:
    std::uint16_t m_logicalDrive;
    std::uint32_t m_transferLength;
    Common::copy_ptr<Structure> m_buffer;
    std::uint32_t m_direction;
};

template <class Trait>
class SenseLogicalDriveCommand : public LogicalDriveCommand<Trait> {
public:
    explicit SenseLogicalDriveCommand(std::uint16_t logicalDrive, std::uint32_t transferLength = 0)
        : LogicalDriveCommand<Trait>(logicalDrive, transferLength)
    {
    }
};

// Sends the given structure to one logical drive; the base constructor's read direction is
// overridden here.
template <class Trait>
class SetLogicalDriveCommand : public LogicalDriveCommand<Trait> {
public:
    typedef typename Trait::Structure Structure;

    SetLogicalDriveCommand(std::uint16_t logicalDrive, const Common::copy_ptr<Structure>& data,
                           std::uint32_t transferLength = 0)
        : LogicalDriveCommand<Trait>(logicalDrive, transferLength)
    {
        this->m_buffer = data;
        this->m_direction = kBmicDirectionWrite;
    }
};

template <class Trait>
class NoTransferLogicalDriveCommand : public LogicalDriveCommand<Trait> {
public:
    explicit NoTransferLogicalDriveCommand(std::uint16_t logicalDrive, std::uint32_t transferLength = 0)
        : LogicalDriveCommand<Trait>(logicalDrive, transferLength)
    {
        this->m_buffer.allocateBytes(512);
        // Skips both data branches of issue(), so the request carries only the command, the drive
        // number and the transfer length.
        this->m_direction = kBmicDirectionNone;
    }
};

// ---- Physical-drive commands -------------------------------------------------------
// The drive number's low byte goes to the top byte of the parameter, its high
// byte to the addressing byte. With Swap 1 a device with a target gets the
// parameter byte-reversed, once.

namespace BmicPhysicalDrive {

// Drive 261 is 0x0105: its low byte 0x05 gives the parameter 0x05000000, and AddressingByte()
// gives 0x01, which issue() turns into unit 0x0100.
inline std::uint32_t Parameter(std::uint16_t drive)
{
    return static_cast<std::uint32_t>(drive & 0xFF) << 24;
}

inline std::uint8_t AddressingByte(std::uint16_t drive)
{
    return static_cast<std::uint8_t>(drive >> 8);
}

// Mirrors the four bytes: 0x12345678 becomes 0x78563412, and a drive parameter of 0x05000000
// becomes 0x00000005. Applying it twice restores the value.
inline std::uint32_t Reversed(std::uint32_t value)
{
    return ((value & 0xFF) << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) | (value >> 24);
}

}  // namespace BmicPhysicalDrive

// Issues a read whose address is the drive number split by the helpers above. The byte order is
// settled at the first issue(), because the constructor has no device to ask.
template <class Trait, int Swap>
class SensePhysicalDriveCommand : public SenseControllerCommand<Trait> {
public:
    explicit SensePhysicalDriveCommand(std::uint16_t drive)
        : SenseControllerCommand<Trait>(BmicPhysicalDrive::Parameter(drive), BmicPhysicalDrive::AddressingByte(drive),
                                        0),
          m_prepared(false)
    {
    }

    bool issue(BMICDevice& device, BmicCommandRequest& request) override
    {
        // The reversal changes m_parameter in place, so a second issue() without this flag would
        // undo it. The flag is set even when nothing was reversed: the first device's choice holds
        // for later ones.
        if (!m_prepared) {
            if (Swap == 1 && device.getTarget() != 0) {
                this->m_parameter = BmicPhysicalDrive::Reversed(this->m_parameter);
            }
            m_prepared = true;
        }
        // The qualified call bypasses virtual dispatch; a plain issue() would call this override
        // again without end.
        return SenseControllerCommand<Trait>::issue(device, request);
    }

protected:
    bool m_prepared;
};

// The write counterpart of SensePhysicalDriveCommand, with the same split address and the same
// reversal at the first issue().
template <class Trait, int Swap>
class SetPhysicalDriveCommand : public SetControllerCommand<Trait> {
public:
    typedef typename Trait::Structure Structure;

    SetPhysicalDriveCommand(std::uint16_t drive, const Common::copy_ptr<Structure>& data)
        : SetControllerCommand<Trait>(BmicPhysicalDrive::Parameter(drive), BmicPhysicalDrive::AddressingByte(drive),
                                      data),
          m_prepared(false)
    {
    }

    bool issue(BMICDevice& device, BmicCommandRequest& request) override
    {
        // Reverses at most once per object, so repeating the write keeps addressing the same
        // drive.
        if (!m_prepared) {
            if (Swap == 1 && device.getTarget() != 0) {
                this->m_parameter = BmicPhysicalDrive::Reversed(this->m_parameter);
            }
            m_prepared = true;
        }
        return SetControllerCommand<Trait>::issue(device, request);
    }

protected:
    bool m_prepared;
};
