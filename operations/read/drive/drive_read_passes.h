#pragma once

// The passes of the physical-drive read, each over the identify answer of
// the drive, and the wear arithmetic the SSD read shares with it. Every
// reader stays inside the bytes that came back: a field beyond them reads
// as zero (or as an empty text).

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "command/bmic/structures.h"
#include "common/copy_ptr.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"

namespace Schema {
class PhysicalDrive;
}

namespace Operations {

// A bounded little-endian view of a command's answer.
class DriveAnswer {
public:
    DriveAnswer() : m_data(nullptr), m_size(0) {}
    DriveAnswer(const unsigned char* data, std::size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}
    template <class T>
    explicit DriveAnswer(const Common::copy_ptr<T>& buffer)
        : m_data(reinterpret_cast<const unsigned char*>(buffer.get())),
          m_size(buffer.get() != nullptr ? static_cast<std::size_t>(buffer.byteSize) : 0)
    {
    }

    std::size_t Size() const { return m_size; }
    bool Holds(std::size_t offset, std::size_t width) const { return offset <= m_size && width <= m_size - offset; }
    std::uint64_t Number(std::size_t offset, std::size_t width) const;
    std::uint8_t Byte(std::size_t offset) const { return static_cast<std::uint8_t>(Number(offset, 1)); }
    std::uint16_t Word(std::size_t offset) const { return static_cast<std::uint16_t>(Number(offset, 2)); }
    std::uint32_t DWord(std::size_t offset) const { return static_cast<std::uint32_t>(Number(offset, 4)); }
    std::uint64_t QWord(std::size_t offset) const { return Number(offset, 8); }
    // Big-endian, as the drives' own log pages hold their numbers.
    std::uint64_t BigEndian(std::size_t offset, std::size_t width) const;
    // The characters up to the first NUL or the field's width.
    Common::string Text(std::size_t offset, std::size_t width) const;
    const unsigned char* Bytes(std::size_t offset, std::size_t width) const
    {
        return Holds(offset, width) ? m_data + offset : nullptr;
    }

private:
    const unsigned char* m_data;
    std::size_t m_size;
};

// Offsets of the identify answer.
constexpr std::size_t DriveField(const char* name)
{
    return BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", name);
}

// The same offset fixed when the program is built: in a plain expression the
// search of the catalogue would run again on every read of every drive.
#define ZRN_DRIVE_FIELD(name) (std::integral_constant<std::size_t, ::Operations::DriveField(name)>::value)

// What one visit decides once and every pass consults.
struct DriveReadContext {
    Common::shared_ptr<Core::Device> domain;
    Common::shared_ptr<Core::Device> controller;
    bool sasFeatures = false;
    bool largeDrives = false;
    bool identified = false;
    Common::string interface;
};

bool ControllerFlag(const DriveReadContext& context, const char* name, const char* trueValue);

// Publishing on the drive (or on the attributes pending for it): the
// empty-value check for public values.
void PublishValue(Core::AttributeSubscriber& drive, const char* name, const Common::string& value);
void PublishValue(Core::AttributeSubscriber& drive, const char* name, const char* value);
void PublishValue(Core::AttributeSubscriber& drive, const char* name, const Core::AttributeValue& value);
void PublishValue(Core::AttributeSubscriber& drive, const Common::string& name, const Common::string& value);

// What one read publishes on its drive, held back and handed over in name
// order: the bag walks on from its last entry only for a name above it, and
// from its start for any other, so names in order cost it a step each where
// the passes' own order costs a walk each. A later value of a name replaces
// an earlier one, and a removal drops what is held for the name as well, as
// each would on the drive at once. The drive's own attributes read back
// through the drive see nothing held: the read hands over first.
class PendingAttributes : public Core::AttributeSubscriber {
public:
    explicit PendingAttributes(Core::Device& drive) : m_drive(drive) { m_held.reserve(kUsualCount); }
    ~PendingAttributes() override;
    PendingAttributes(const PendingAttributes&) = delete;
    PendingAttributes& operator=(const PendingAttributes&) = delete;

    // Held; the iterator is no entry of any bag.
    Common::pair<Core::AttributeMap::iterator, bool> AddAttribute(const Core::AttributePair& attribute) override;
    std::size_t RemoveAttribute(const Common::string& name) override;
    // Adds everything held to the drive, in name order, and holds nothing.
    void Flush();

private:
    // Room for what one read of a drive publishes, made once.
    static const std::size_t kUsualCount = 48;
    Core::Device& m_drive;
    std::vector<Core::AttributePair> m_held;
};

// Carrier, wear gauge, encryption and write-buffer facts.
void ReadCarrierAuthentication(Core::AttributeSubscriber& drive, const DriveAnswer& answer);
void ReadWearGauge(Core::AttributeSubscriber& drive, const DriveAnswer& answer);
void ReadDriveEncryption(Core::AttributeSubscriber& drive, const DriveAnswer& answer);
void ReadWriteBufferModes(Core::AttributeSubscriber& drive, const DriveAnswer& answer);

// Power-on hours h and endurance used u (percent): the utilisation, and,
// when both are above zero, the days left and the two warnings.
void PublishWear(Core::AttributeSubscriber& drive, std::uint32_t hours, double used);

// Port, box, bay, paths and SCSI address; the link facts of a drive that
// answered.
void ReadLocation(Core::AttributeSubscriber& drive, const DriveReadContext& context, const DriveAnswer& answer);
void ReadPhyCount(Core::AttributeSubscriber& drive, const DriveReadContext& context, const DriveAnswer& answer);
void ReadTransferAndQueueing(Core::AttributeSubscriber& drive, const DriveAnswer& answer);
void ReadPathStatus(Core::AttributeSubscriber& drive, const DriveAnswer& answer);

// The monitor-and-performance counters (a command of their own), asked of a
// drive on its first read of the run; later reads publish that answer again.
void ReadDriveStatistics(Schema::PhysicalDrive& drive, const DriveReadContext& context);
// Drops the kept answers: the next read of every drive asks it again. Each
// write of the counters calls it.
void ForgetDriveStatistics();

// ATTR_NAME_STATUS with the erase state, published on out; size is the
// published block count.
void ReadDriveStatus(Schema::PhysicalDrive& drive, Core::AttributeSubscriber& out, const DriveReadContext& context,
                     const DriveAnswer& answer, std::uint64_t size);

} // namespace Operations
