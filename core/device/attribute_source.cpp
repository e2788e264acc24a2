#include "core/device/attribute_source.h"

#include <cstring>
#include <typeinfo>
#include <unordered_map>

#include "core/device/device.h"
#include "core/device/tree_generation.h"

namespace Core {

namespace {

// Only a device's attributes are what device searches test; the bags of
// answers and records change all the time and tell nobody.
// The answer depends on the class alone, so it is kept per class: the cast
// costs more than the change it guards.
bool IsDeviceClass(const AttributeSource* source)
{
    thread_local std::unordered_map<const std::type_info*, bool> known;
    // A refresh adds to one bag after another of the same class: the last
    // answer is asked first.
    thread_local const std::type_info* lastType = nullptr;
    thread_local bool lastAnswer = false;
    const std::type_info* type = &typeid(*source);
    if (type == lastType) {
        return lastAnswer;
    }
    std::unordered_map<const std::type_info*, bool>::iterator found = known.find(type);
    if (found == known.end()) {
        found = known.emplace(type, dynamic_cast<const Device*>(source) != nullptr).first;
    }
    lastType = type;
    lastAnswer = found->second;
    return lastAnswer;
}

// The name of the type, or one with a NUL after it: at least as long, and
// told from nearly every other name by the byte after the prefix.
bool MayBeTypeName(const Common::string& name)
{
    return name.length() >= sizeof "ATTR_NAME_TYPE" - 1 && name.c_str()[10] == 'T' && IsTypeName(name.c_str());
}

} // namespace

bool AttributeSource::IsDevice() const
{
    // Kept once known: a bag's class never changes while it adds. Its first
    // change comes once its class is a device, if it ever is one.
    if (m_isDevice < 0) {
        m_isDevice = IsDeviceClass(this) ? 1 : 0;
    }
    return m_isDevice != 0;
}

void AttributeSource::Changed() const
{
    if (IsDevice()) {
        TreeChanged();
    }
}

// A change of the entry named `name` alone.
void AttributeSource::Changed(const Common::string& name) const
{
    if (!IsDevice()) {
        return;
    }
    if (MayBeTypeName(name)) {
        TreeChanged();
    } else {
        AttributeBesidesTypeChanged();
    }
}

namespace {

// Nearly every name starts so; the byte after it orders most of them.
const char kPrefix[] = "ATTR_NAME_";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;

bool HasPrefix(const char* chars, std::size_t length)
{
    return length >= kPrefixLength && std::memcmp(chars, kPrefix, kPrefixLength) == 0;
}

// A held name of the prefix whose byte after it orders it past `key` in the
// walk's direction (1 up, -1 down). The byte is read first: it is the one
// test most entries fail, and the prefix is compared only when it passes.
bool PastKey(const Common::string& held, unsigned char key, int direction)
{
    if (held.length() < kPrefixLength) {
        return false;
    }
    const unsigned char byte = static_cast<unsigned char>(held.c_str()[kPrefixLength]);
    return (direction > 0 ? byte > key : byte < key) && HasPrefix(held.c_str(), held.length());
}

// The entry of the name, by a walk that compares lengths in place before any
// characters: the readers below ask this most of the time the program runs,
// and most names differ in length from the one asked for. The entries are in
// key order, so a name of the usual prefix is looked for from the nearer end
// (by the byte after the prefix) and the walk stops at the first entry of the
// prefix that the byte orders past it: no equal entry lies beyond.
template <class Map>
typename Map::iterator FindNameOf(Map& attributes, const char* chars, std::size_t length)
{
    typedef typename Map::iterator Iterator;
    const Iterator end = attributes.end();
    const auto same = [chars, length](const Common::string& held) {
        return held.length() == length && (held.c_str() == chars || std::memcmp(held.c_str(), chars, length) == 0);
    };
    if (length <= kPrefixLength || !HasPrefix(chars, length)) {
        for (Iterator it = attributes.begin(); it != end; ++it) {
            if (same(it->first)) {
                return it;
            }
        }
        return end;
    }
    const unsigned char key = static_cast<unsigned char>(chars[kPrefixLength]);
    if (key < static_cast<unsigned char>('N')) {
        for (Iterator it = attributes.begin(); it != end; ++it) {
            const Common::string& held = it->first;
            if (same(held)) {
                return it;
            }
            if (PastKey(held, key, 1)) {
                return end;
            }
        }
        return end;
    }
    Iterator it = end;
    while (it != attributes.begin()) {
        --it;
        const Common::string& held = it->first;
        if (same(held)) {
            return it;
        }
        if (PastKey(held, key, -1)) {
            return end;
        }
    }
    return end;
}

template <class Map>
typename Map::iterator FindName(Map& attributes, const Common::string& name)
{
    return FindNameOf(attributes, name.c_str(), name.length());
}

template <class Map>
typename Map::iterator FindName(Map& attributes, const char* name)
{
    const char* chars = name != nullptr ? name : "";
    return FindNameOf(attributes, chars, std::strlen(chars));
}

// Common::string's `<` as one three-way answer: unsigned bytes up to the
// first difference or NUL.
int NameOrder(const Common::string& left, const Common::string& right)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(left.c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(right.c_str());
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
}

} // namespace

AttributeSubscriber::~AttributeSubscriber() {}

void AttributeSubscriber::AddAttributes(const AttributeSource& other)
{
    // A subscriber other than a bag: one pair at a time.
    for (AttributeSource::iterator it = other.AttributesBegin(); it != other.AttributesEnd(); ++it) {
        AddAttribute(AttributePair(it->first, it->second));
    }
}

std::size_t AttributeSubscriber::InvokeRemoveAttribute(AttributeSubscriber& subscriber, const Common::string& name)
{
    return subscriber.RemoveAttribute(name);
}

AttributeSource::AttributeSource() : m_recent{nullptr, nullptr}, m_lastAdded(nullptr), m_isDevice(-1) {}

AttributeSource::AttributeSource(const AttributeSource& other)
    : AttributeSubscriber(), m_attributes(other.m_attributes), m_recent{nullptr, nullptr}, m_lastAdded(nullptr),
      m_isDevice(-1)
{
}

AttributeSource& AttributeSource::operator=(const AttributeSource& other)
{
    if (this != &other) {
        ForgetRecent();
        m_lastAdded = nullptr;
        m_attributes = other.m_attributes;
        Changed();
    }
    return *this;
}

AttributeSource::~AttributeSource() {}

Common::pair<AttributeSource::iterator, bool> AttributeSource::AddAttribute(const AttributePair& attribute)
{
    const Common::string& name = attribute.first;
    if (std::memchr(name.c_str(), '\0', name.length()) == nullptr) {
        // One walk finds the name or its place. Without a NUL inside the new
        // name, the bytes up to the shorter name's end and the NUL after it
        // order two names as NameOrder does: a NUL before the first
        // difference would be one in the new name too.
        const iterator end = m_attributes.end();
        iterator tie = end;
        // Every entry up to the last one placed orders below the name when
        // that one does (the bag is in order), and no tie lies among them:
        // the walk may begin after it.
        iterator from = m_attributes.begin();
        if (m_lastAdded != nullptr) {
            const Common::string& last = iterator(m_lastAdded)->first;
            const std::size_t shorter = last.length() < name.length() ? last.length() : name.length();
            if (std::memcmp(last.c_str(), name.c_str(), shorter + 1) < 0) {
                from = iterator(m_lastAdded);
                ++from;
            }
        }
        for (iterator it = from; it != end; ++it) {
            const Common::string& held = it->first;
            const std::size_t shorter = held.length() < name.length() ? held.length() : name.length();
            const int order = std::memcmp(held.c_str(), name.c_str(), shorter + 1);
            if (order < 0) {
                continue;
            }
            if (order == 0 && held.length() == name.length()) {
                // The same value again changes nothing a reader could see.
                if (!(it->second == attribute.second)) {
                    it->second = attribute.second;
                    Changed(name);
                }
                m_lastAdded = it.node();
                return Common::pair<iterator, bool>(it, true);
            }
            if (order == 0) {
                // A held name with a NUL where the new one ends: NameOrder
                // ties them, so the new name goes before the first such, but
                // an equal name may still follow.
                if (tie == end) {
                    tie = it;
                }
                continue;
            }
            iterator inserted = m_attributes.insertAt(tie != end ? tie : it, attribute);
            m_lastAdded = inserted.node();
            Changed(name);
            return Common::pair<iterator, bool>(inserted, true);
        }
        iterator inserted = m_attributes.insertAt(tie, attribute);
        m_lastAdded = inserted.node();
        Changed(name);
        return Common::pair<iterator, bool>(inserted, true);
    }
    iterator inserted = FindName(m_attributes, name);
    if (inserted != m_attributes.end()) {
        if (attribute.second == inserted->second) {
            return Common::pair<iterator, bool>(inserted, true);
        }
        inserted->second = attribute.second;
    } else {
        inserted = m_attributes.replace(attribute, NameOrder);
    }
    Changed();
    return Common::pair<iterator, bool>(inserted, true);
}

void AttributeSource::AddAttributes(const AttributeSource& other)
{
    // Adding a bag to itself changes nothing, and re-inserting while walking
    // the same map would invalidate the walk.
    if (&other != this) {
        AddAttributesInOrder(other);
    }
}

void AttributeSource::AddAttributesInOrder(const AttributeSource& other)
{
    // A refresh hands a whole bag over, in name order: one walk of both bags
    // takes it, where one AddAttribute per pair walks this bag for each. The
    // one walk needs each name to order above the one before it; names that
    // NameOrder ties (a NUL inside one) go one pair at a time.
    const iterator end = other.m_attributes.end();
    for (iterator it = other.m_attributes.begin(), next = it; it != end && ++next != end; it = next) {
        if (NameOrder(it->first, next->first) >= 0) {
            for (iterator entry = other.m_attributes.begin(); entry != end; ++entry) {
                AddAttribute(*entry);
            }
            return;
        }
    }
    if (m_attributes.replaceAll(other.m_attributes.begin(), end, NameOrder)) {
        Changed();
    }
}

std::size_t AttributeSource::RemoveAttribute(const Common::string& name)
{
    // The readers' search: a refresh removes names its drives mostly lack,
    // and the walk stops where the name would stand.
    const iterator found = FindName(m_attributes, name);
    if (found == m_attributes.end()) {
        return 0;
    }
    ForgetRecent();
    m_lastAdded = nullptr;
    const bool type = IsTypeName(found->first.c_str());
    m_attributes.erase(found);
    if (type) {
        Changed();
    } else {
        Changed(name);
    }
    return 1;
}

AttributeSource::iterator AttributeSource::Recall(const char* chars, std::size_t length) const
{
    // The two names asked last of this bag, the later first: a search asks
    // each device for its type again and again, between other questions.
    // A name of the same bytes is the same name: one entry compared, no walk.
    for (int slot = 0; slot < 2; ++slot) {
        AttributeMap::Node* const node = m_recent[slot];
        if (node == nullptr) {
            continue;
        }
        const Common::string& held = iterator(node)->first;
        if (held.length() == length && (held.c_str() == chars || std::memcmp(held.c_str(), chars, length) == 0)) {
            if (slot == 1) {
                m_recent[1] = m_recent[0];
                m_recent[0] = node;
            }
            return iterator(node);
        }
    }
    const iterator found = FindNameOf(m_attributes, chars, length);
    if (found != m_attributes.end()) {
        m_recent[1] = m_recent[0];
        m_recent[0] = found.node();
    }
    return found;
}

void AttributeSource::ForgetRecent()
{
    m_recent[0] = nullptr;
    m_recent[1] = nullptr;
}

AttributeSource::iterator AttributeSource::FindText(const char* name) const
{
    const char* chars = name != nullptr ? name : "";
    return Recall(chars, std::strlen(chars));
}

AttributeSource::iterator AttributeSource::Lookup(const Common::string& name) const
{
    return Recall(name.c_str(), name.length());
}

AttributeValue AttributeSource::GetAttribute(const Common::string& name) const
{
    iterator it = Lookup(name);
    if (it == m_attributes.end()) {
        return AttributeValue();
    }
    return AttributeValue(it->second);
}

Common::string AttributeSource::GetAttributeString(const Common::string& name) const
{
    iterator it = Lookup(name);
    if (it == m_attributes.end()) {
        return Common::string();
    }
    return it->second.AsString();
}

bool AttributeSource::HasAttribute(const Common::string& name) const
{
    return Lookup(name) != m_attributes.end();
}

bool AttributeSource::HasAttributeValue(const Common::string& name, const Common::string& text) const
{
    iterator it = Lookup(name);
    if (it == m_attributes.end()) {
        return false;
    }
    return it->second.EqualsText(text);
}

AttributeValue AttributeSource::GetAttribute(const char* name) const
{
    iterator it = FindText(name);
    if (it == m_attributes.end()) {
        return AttributeValue();
    }
    return AttributeValue(it->second);
}

Common::string AttributeSource::GetAttributeString(const char* name) const
{
    iterator it = FindText(name);
    if (it == m_attributes.end()) {
        return Common::string();
    }
    return it->second.AsString();
}

bool AttributeSource::HasAttribute(const char* name) const
{
    return FindText(name) != m_attributes.end();
}

bool AttributeSource::HasAttributeValue(const char* name, const Common::string& text) const
{
    iterator it = FindText(name);
    if (it == m_attributes.end()) {
        return false;
    }
    return it->second.EqualsText(text);
}

bool AttributeSource::HasAttributeValue(const char* name, const char* text) const
{
    iterator it = FindText(name);
    if (it == m_attributes.end()) {
        return false;
    }
    return it->second.EqualsText(text != nullptr ? text : "");
}

const AttributeValue* AttributeSource::FindAttributeValue(const char* name) const
{
    iterator it = FindText(name);
    return it == m_attributes.end() ? nullptr : &it->second;
}

void AttributeSource::ClearAttributes()
{
    ForgetRecent();
    m_lastAdded = nullptr;
    // A refresh clears a device's bag and publishes mostly the same names
    // again: their entries are taken back rather than made anew.
    m_attributes.retireAll();
    Changed();
}

AttributeSource::iterator AttributeSource::AttributesBegin() const { return m_attributes.begin(); }
AttributeSource::iterator AttributeSource::AttributesEnd() const { return m_attributes.end(); }
std::size_t AttributeSource::AttributeCount() const { return m_attributes.size(); }

AttributePublisher::~AttributePublisher() {}

void AttributePublisher::PublishAttribute(AttributeSubscriber& subscriber, const AttributePair& attribute,
                                          bool publishEmpty)
{
    if (!publishEmpty && attribute.second.TextEmpty()) {
        return;
    }
    subscriber.AddAttribute(attribute);
}

void AttributePublisher::PublishAttributeAlways(AttributeSubscriber& subscriber, const AttributePair& attribute)
{
    subscriber.AddAttribute(attribute);
}

PrivateAttributeSubscriber::~PrivateAttributeSubscriber() {}

void PrivateAttributeSubscriber::AddPrivateAttributes(const PrivateAttributeSource& other)
{
    for (PrivateAttributeSource::iterator it = other.PrivateAttributesBegin(); it != other.PrivateAttributesEnd();
         ++it) {
        AddPrivateAttribute(PrivateAttributePair(it->first, it->second));
    }
}

PrivateAttributeSource::PrivateAttributeSource() {}
PrivateAttributeSource::~PrivateAttributeSource() {}

void PrivateAttributeSource::AddPrivateAttribute(const PrivateAttributePair& attribute)
{
    iterator found = FindName(m_attributes, attribute.first);
    if (found != m_attributes.end()) {
        found->second = attribute.second;
        return;
    }
    m_attributes.replace(attribute, NameOrder);
}

void PrivateAttributeSource::AddPrivateAttributes(const PrivateAttributeSource& other)
{
    if (&other != this) {
        PrivateAttributeSubscriber::AddPrivateAttributes(other);
    }
}

std::size_t PrivateAttributeSource::RemovePrivateAttribute(const Common::string& name)
{
    return m_attributes.erase(name);
}

Common::Any PrivateAttributeSource::GetPrivateAttribute(const Common::string& name) const
{
    iterator it = FindName(m_attributes, name);
    if (it == m_attributes.end()) {
        return Common::Any();
    }
    return Common::Any(it->second);
}

bool PrivateAttributeSource::HasPrivateAttribute(const Common::string& name) const
{
    return FindName(m_attributes, name) != m_attributes.end();
}

bool PrivateAttributeSource::HasPrivateAttributeValue(const Common::string& name, const Common::string& text) const
{
    iterator it = FindName(m_attributes, name);
    if (it == m_attributes.end()) {
        return false;
    }
    return it->second.toString() == text;
}

Common::Any PrivateAttributeSource::GetPrivateAttribute(const char* name) const
{
    iterator it = FindName(m_attributes, name);
    if (it == m_attributes.end()) {
        return Common::Any();
    }
    return Common::Any(it->second);
}

bool PrivateAttributeSource::HasPrivateAttribute(const char* name) const
{
    return FindName(m_attributes, name) != m_attributes.end();
}

bool PrivateAttributeSource::HasPrivateAttributeValue(const char* name, const char* text) const
{
    iterator it = FindName(m_attributes, name);
    if (it == m_attributes.end()) {
        return false;
    }
    return it->second.toString() == (text != nullptr ? text : "");
}

void PrivateAttributeSource::ClearPrivateAttributes()
{
    m_attributes.clear();
}

PrivateAttributeSource::iterator PrivateAttributeSource::PrivateAttributesBegin() const { return m_attributes.begin(); }
PrivateAttributeSource::iterator PrivateAttributeSource::PrivateAttributesEnd() const { return m_attributes.end(); }

PrivateAttributePublisher::~PrivateAttributePublisher() {}

} // namespace Core
