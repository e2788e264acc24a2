/*
 * Implements the bounded reads of a command's answer and the publishing path of the drive passes.
 * The passes take fields through DriveAnswer and hand them to PublishValue, whose subscriber may
 * be the drive or a PendingAttributes. The latter holds the values until Flush sorts them by name
 * and adds them to the drive.
 */
#include "operations/read/drive/drive_read_passes.h"

#include <cstring>

#include "core/device/attribute_source.h"
#include "operations/common/text_conversion.h"

namespace Operations {

std::uint64_t DriveAnswer::Number(std::size_t offset, std::size_t width) const
{
    // Eight bytes are the most the result can hold. The 0 for a field out of range looks like a
    // stored 0, so a caller that must tell them apart asks Holds first, as CounterTextsOf does.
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
        // The first byte ends up highest: 01 02 gives 0x0102, or 258.
        value = (value << 8) | m_data[offset + i];
    }
    return value;
}

Common::string DriveAnswer::Text(std::size_t offset, std::size_t width) const
{
    // This test keeps the subtraction below from wrapping. Unlike Number, a field that is partly
    // there is cut, not dropped: size 10, offset 8 and width 4 leave two characters.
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

void PublishValue(Core::AttributeSubscriber& drive, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(drive, Core::AttributePair(name, Core::AttributeValue(value)));
}

void PublishValue(Core::AttributeSubscriber& drive, const char* name, const char* value)
{
    PublishValue(drive, name, Common::string(value));
}

void PublishValue(Core::AttributeSubscriber& drive, const char* name, const Core::AttributeValue& value)
{
    Core::AttributePublisher::PublishAttribute(drive, Core::AttributePair(name, value));
}

void PublishValue(Core::AttributeSubscriber& drive, const Common::string& name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(drive, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Values still held reach the drive here, so the drive must outlive this object.
PendingAttributes::~PendingAttributes()
{
    Flush();
}

Common::pair<Core::AttributeMap::iterator, bool> PendingAttributes::AddAttribute(const Core::AttributePair& attribute)
{
    // A name may be held more than once; Flush settles which value wins.
    m_held.push_back(attribute);
    return Common::pair<Core::AttributeMap::iterator, bool>(Core::AttributeMap::iterator(), true);
}

std::size_t PendingAttributes::RemoveAttribute(const Common::string& name)
{
    std::size_t dropped = 0;
    // Goes through the whole list because one name can be held several times, and a copy left
    // behind would return to the drive at the next Flush.
    for (std::vector<Core::AttributePair>::iterator it = m_held.begin(); it != m_held.end();) {
        if (it->first == name) {
            it = m_held.erase(it);
            dropped = 1;
        } else {
            ++it;
        }
    }
    return m_drive.RemoveAttribute(name) != 0 ? 1 : dropped;
}

namespace {

// The bag's order for names without a NUL inside (all a read publishes): the
// bytes up to the shorter name's end and the NUL after it.
bool NameBefore(const Common::string& a, const Common::string& b)
{
    // Counting the NUL puts a prefix first: "AB" against "ABC" compares three bytes, and NUL is
    // below "C". Equal names give false, which keeps Flush's sort stable.
    const std::size_t shorter = a.length() < b.length() ? a.length() : b.length();
    return std::memcmp(a.c_str(), b.c_str(), shorter + 1) < 0;
}

} // namespace

void PendingAttributes::Flush()
{
    // An insertion sort of the few dozen held, stable: of two values of one
    // name the later still goes in last.
    std::vector<const Core::AttributePair*> order;
    order.reserve(m_held.size());
    for (const Core::AttributePair& attribute : m_held) {
        std::vector<const Core::AttributePair*>::iterator at = order.end();
        while (at != order.begin() && NameBefore(attribute.first, (*(at - 1))->first)) {
            --at;
        }
        order.insert(at, &attribute);
    }
    for (const Core::AttributePair* attribute : order) {
        m_drive.AddAttribute(*attribute);
    }
    // Cleared only now, because order points into m_held.
    m_held.clear();
}

} // namespace Operations
