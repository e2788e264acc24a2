#include "schema/deletion/logical_drive_deletion.h"

// Kept apart from the deletion steps so that a caller that only sorts does
// not link the deletion (and the bus rescan it asks for).

std::uint64_t AttributeNumberOrder::Value(Core::Device& device, const Common::string& attributeName)
{
    const Common::string text = device.GetAttributeString(attributeName);
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') {
        ++s;
    }
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    std::uint64_t value = 0;
    while (*s >= '0' && *s <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(*s - '0');
        ++s;
    }
    // A negative number compares as its two's complement, as a signed value
    // read into an unsigned one does.
    return negative ? ~value + 1 : value;
}

bool AttributeNumberOrder::operator()(Common::shared_ptr<Core::Device> earlier,
                                      Common::shared_ptr<Core::Device> later) const
{
    const std::uint64_t first = Value(*earlier, m_attributeName);
    const std::uint64_t second = Value(*later, m_attributeName);
    return m_descending != 0 ? second < first : first < second;
}
