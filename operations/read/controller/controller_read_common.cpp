/*
 * Reads multi-byte fields and text out of a device answer through AnswerView, and writes
 * attributes to a device in the form the controller passes share. Word is built on the checked
 * Byte, and DWord on Word, so the bounds rule lives in one place. Flags go through FlagValue and
 * then the same text helpers as other values. The bulk-enclosure product id is the one piece of
 * shared state here, set and read through its two accessors.
 */
#include "operations/read/controller/controller_read_passes.h"

#include <cstdio>

namespace Operations {

std::uint16_t AnswerView::Word(std::size_t offset) const
{
    // Each byte is checked separately, so a word cut by the end of the buffer keeps its low byte
    // and gets a zero high byte. Bytes 34 12 (hex) give 0x1234.
    return static_cast<std::uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
}

std::uint32_t AnswerView::DWord(std::size_t offset) const
{
    return static_cast<std::uint32_t>(Word(offset)) | (static_cast<std::uint32_t>(Word(offset + 2)) << 16);
}

Common::string AnswerView::Text(std::size_t offset, std::size_t width) const
{
    Common::string text;
    for (std::size_t i = 0; i < width && Holds(offset + i, 1); ++i) {
        const char c = static_cast<char>(m_data[offset + i]);
        if (c == '\0') {
            break;
        }
        text += Common::string(c);
    }
    return text;
}

AnswerView AnswerView::Sub(std::size_t offset, std::size_t length) const
{
    if (offset >= m_size) {
        return AnswerView();
    }
    // The offset is below m_size here, so the subtraction cannot wrap. Asking a 100-byte view for
    // 20 bytes at 90 gives 10.
    const std::size_t available = m_size - offset;
    return AnswerView(m_data + offset, length < available ? length : available);
}

std::uint16_t ConfiguredLogicalDriveCount(const AnswerView& identify)
{
    const std::uint8_t count = identify.Byte(0);
    return count == 255 ? identify.Word(154) : count;
}

void PublishText(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

void PublishPrivateText(Core::Device& device, const char* name, const Common::string& value)
{
    device.AddPrivateAttribute(Core::PrivateAttributePair(name, Common::Any(value)));
}

Common::string FlagValue(const char* name, bool set)
{
    // ATTR_NAME_X -> ATTR_VALUE_X_TRUE / _FALSE
    const Common::string text(name);
    // The 10 characters dropped are ATTR_NAME_, so a name must be at least that long for substr to
    // work.
    const Common::string stem = text.substr(10, text.length() - 10);
    return Common::string("ATTR_VALUE_") + stem + (set ? "_TRUE" : "_FALSE");
}

void PublishFlag(Core::Device& device, const char* name, bool set)
{
    PublishText(device, name, FlagValue(name, set));
}

void PublishPrivateFlag(Core::Device& device, const char* name, bool set)
{
    PublishPrivateText(device, name, FlagValue(name, set));
}

void RemoveAttributes(Core::Device& device, const char* const* names, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        device.RemoveAttribute(names[i]);
    }
}

Common::string PrivateText(Core::Device& device, const char* name)
{
    if (!device.HasPrivateAttribute(name)) {
        return Common::string();
    }
    return device.GetPrivateAttribute(name).toString();
}

void PublishNotOk(Core::Device& device, const char* state)
{
    Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(&device);
    if (controller != nullptr) {
        controller->PublishNotOkState(state);
        return;
    }
    PublishText(device, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_OK");
    PublishText(device, "ATTR_NAME_CONTROLLER_STATE", state);
}

Common::string Unsigned(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return Common::string(text);
}

namespace {
Common::string& BulkEnclosureSetting()
{
    // Built on first use, so a setter that runs during static initialization still finds a
    // constructed string.
    static Common::string productId;
    return productId;
}
} // namespace

void SetBulkEnclosureProductId(const Common::string& productId)
{
    BulkEnclosureSetting() = productId;
}

Common::string BulkEnclosureProductId()
{
    return BulkEnclosureSetting();
}

} // namespace Operations
