#include "operations/read/drive/drive_read_passes.h"

#include "core/device/attribute_source.h"
#include "operations/common/text_conversion.h"

namespace Operations {

std::uint64_t DriveAnswer::Number(std::size_t offset, std::size_t width) const
{
    if (width > 8 || !Holds(offset, width)) {
        return 0;
    }
    return BmicLayout::ReadLittleEndian(m_data + offset, static_cast<unsigned int>(width));
}

std::uint64_t DriveAnswer::BigEndian(std::size_t offset, std::size_t width) const
{
    if (width > 8 || !Holds(offset, width)) {
        return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | m_data[offset + i];
    }
    return value;
}

Common::string DriveAnswer::Text(std::size_t offset, std::size_t width) const
{
    if (offset >= m_size) {
        return Common::string();
    }
    const std::size_t available = m_size - offset < width ? m_size - offset : width;
    return CharsToString(m_data + offset, available);
}

bool ControllerFlag(const DriveReadContext& context, const char* name, const char* trueValue)
{
    return context.controller && context.controller->HasPrivateAttributeValue(name, trueValue);
}

void PublishValue(Core::Device& drive, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(drive, Core::AttributePair(name, Core::AttributeValue(value)));
}

void PublishValue(Core::Device& drive, const char* name, const char* value)
{
    PublishValue(drive, name, Common::string(value));
}

void PublishValue(Core::Device& drive, const char* name, const Core::AttributeValue& value)
{
    Core::AttributePublisher::PublishAttribute(drive, Core::AttributePair(name, value));
}

void PublishValue(Core::Device& drive, const Common::string& name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(drive, Core::AttributePair(name, Core::AttributeValue(value)));
}

} // namespace Operations
