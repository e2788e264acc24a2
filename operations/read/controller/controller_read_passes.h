#pragma once

// The passes of the controller information read: each turns one controller
// answer into attributes of the device it is given. Answers are read through
// a bounded view, so an offset or length the device reports never reaches
// past the buffer.

#include <cstddef>
#include <cstdint>

#include "common/copy_ptr.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "schema/controller/array_controller.h"

namespace Operations {

class ReadArrayControllerInfo;

// A little-endian answer buffer; reads past its end give zeros.
class AnswerView {
public:
    AnswerView() : m_data(nullptr), m_size(0) {}
    AnswerView(const unsigned char* data, std::size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}
    template <class T>
    explicit AnswerView(const Common::copy_ptr<T>& buffer)
        : m_data(reinterpret_cast<const unsigned char*>(buffer.get())), m_size(buffer.get() ? buffer.byteSize : 0)
    {
    }

    std::size_t Size() const { return m_size; }
    bool Holds(std::size_t offset, std::size_t length) const
    {
        return offset <= m_size && length <= m_size - offset;
    }
    std::uint8_t Byte(std::size_t offset) const { return Holds(offset, 1) ? m_data[offset] : 0; }
    std::uint16_t Word(std::size_t offset) const;
    std::uint32_t DWord(std::size_t offset) const;
    bool Bit(std::size_t offset, unsigned bit) const { return ((Byte(offset + bit / 8) >> (bit % 8)) & 1u) != 0; }
    // The text of a fixed-width field up to its first NUL.
    Common::string Text(std::size_t offset, std::size_t width) const;
    // A sub-view of at most length bytes at the offset (empty past the end).
    AnswerView Sub(std::size_t offset, std::size_t length) const;
    const unsigned char* Data() const { return m_data; }

private:
    const unsigned char* m_data;
    std::size_t m_size;
};

// The configured logical-drive count: byte 0, or the word at 154 when that
// byte is 255.
std::uint16_t ConfiguredLogicalDriveCount(const AnswerView& identify);

// Publishing conventions of the reads.
void PublishText(Core::Device& device, const char* name, const Common::string& value);
void PublishPrivateText(Core::Device& device, const char* name, const Common::string& value);
// ATTR_NAME_X = ATTR_VALUE_X_TRUE or ATTR_VALUE_X_FALSE.
Common::string FlagValue(const char* name, bool set);
void PublishFlag(Core::Device& device, const char* name, bool set);
void PublishPrivateFlag(Core::Device& device, const char* name, bool set);
void RemoveAttributes(Core::Device& device, const char* const* names, std::size_t count);
Common::string PrivateText(Core::Device& device, const char* name);
// The controller's not-OK state; on another device class the same two
// attributes.
void PublishNotOk(Core::Device& device, const char* state);
Common::string Unsigned(std::uint64_t value);

// Cache, batteries, sizes and ratio.
void ReadCacheStatus(Core::Device& device, const AnswerView& cache, const AnswerView& identify);
Common::string GetBatteryStatus(Core::Device& device, const AnswerView& cache);
void ReadCacheSizes(Core::Device& device, const AnswerView& cache, const AnswerView& identify);
void ReadCacheRatio(Core::Device& device, const AnswerView& identify, const AnswerView& cache);

// Parameters, surface-analysis settings, monitor delay.
void ReadControllerParameters(Core::Device& device, const AnswerView& identify, const AnswerView& parameters,
                              const Common::string& productId);
void ReadSurfaceAnalysisSettings(Core::Device& device, const AnswerView& identify, const AnswerView& surface);
void ReadMnpDelay(Core::Device& device, const AnswerView& identify, const AnswerView& mnp);
// The bulk-enclosure product id the drive-write-cache rule compares with
// (a setting: empty matches nothing).
void SetBulkEnclosureProductId(const Common::string& productId);
Common::string BulkEnclosureProductId();

// Configuration checks and counts.
void ReadDisabledConfigStatus(Core::Device& device, const AnswerView& identify);
bool CheckConfigModuleVersion(Schema::ArrayController& controller, std::uint16_t configuredLogicalDrives);
bool CheckHbaAccessIds(Schema::ArrayController& controller);
void ReadConfigurationCounts(Core::Device& controller);

// Redundancy, ports, serial numbers, managed cables.
void ReadSubsystemInformation(Schema::ArrayController& controller, const AnswerView& subsystem);
void ReadRedundancyStatus(Core::Device& device, const AnswerView& redundancy);

// Identity, feature flags and encryption of the identify answer.
void PublishIdentifyControllerAttributes(Schema::ArrayController& controller, const AnswerView& identify);

// The product display name of the device's code name.
Common::string GetControllerMarketingName(Core::Device& device);

// The RAID levels and stripe sizes the device's controller accepts.
Common::shared_ptr<Core::Capability> BuildControllerRaidCapabilities(Common::shared_ptr<Core::Device> device);

} // namespace Operations
