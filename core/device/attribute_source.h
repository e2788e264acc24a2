#pragma once

#include <cstddef>

#include "common/any.h"
#include "common/attribute_value.h"
#include "common/map.h"
#include "common/pair.h"
#include "common/string.h"

namespace Core {

typedef Common::pair<Common::string, AttributeValue> AttributePair;
typedef Common::map<Common::string, AttributeValue> AttributeMap;
typedef Common::pair<Common::string, Common::Any> PrivateAttributePair;
typedef Common::map<Common::string, Common::Any> PrivateAttributeMap;

class AttributeSource;
class PrivateAttributeSource;

// Receives public attributes.
class AttributeSubscriber {
public:
    virtual ~AttributeSubscriber();
    virtual Common::pair<AttributeMap::iterator, bool> AddAttribute(const AttributePair& attribute) = 0;
    virtual std::size_t RemoveAttribute(const Common::string& name) = 0;

    // Hands every pair of the other source, in name order, to AddAttribute.
    // Virtual, so that a bag takes another in one walk without asking its
    // own class at every refill.
    virtual void AddAttributes(const AttributeSource& other);

    static std::size_t InvokeRemoveAttribute(AttributeSubscriber& subscriber, const Common::string& name);
};

// The public attribute bag: names in ascending order, values cloned on the
// way in and on the way out.
class AttributeSource : public AttributeSubscriber {
public:
    typedef AttributeMap::iterator iterator;

    AttributeSource();
    AttributeSource(const AttributeSource& other);
    AttributeSource& operator=(const AttributeSource& other);
    ~AttributeSource() override;

    Common::pair<iterator, bool> AddAttribute(const AttributePair& attribute) override;
    std::size_t RemoveAttribute(const Common::string& name) override;
    // AddAttributesInOrder; a bag added to itself changes nothing.
    void AddAttributes(const AttributeSource& other) override;
    // AddAttribute of every pair of the other bag, in name order.
    void AddAttributesInOrder(const AttributeSource& other);

    AttributeValue GetAttribute(const Common::string& name) const;
    Common::string GetAttributeString(const Common::string& name) const;
    bool HasAttribute(const Common::string& name) const;
    bool HasAttributeValue(const Common::string& name, const Common::string& text) const;
    // The same for names and texts written in place (null reads as the
    // empty text), without building a string for each question.
    AttributeValue GetAttribute(const char* name) const;
    Common::string GetAttributeString(const char* name) const;
    bool HasAttribute(const char* name) const;
    bool HasAttributeValue(const char* name, const Common::string& text) const;
    bool HasAttributeValue(const char* name, const char* text) const;
    // The value held under the name, or null: valid until the bag changes.
    // A caller that tests one name against several texts looks it up once.
    const AttributeValue* FindAttributeValue(const char* name) const;
    void ClearAttributes();

    iterator AttributesBegin() const;
    iterator AttributesEnd() const;
    std::size_t AttributeCount() const;

private:
    // The entry of the name, the last one found first.
    iterator Lookup(const Common::string& name) const;
    // The same for a name written in place.
    iterator FindText(const char* name) const;
    // The entry of the name (bytes and length), the names asked last first.
    iterator Recall(const char* chars, std::size_t length) const;
    void ForgetRecent();
    // Whether this bag is a device's, whose changes move the generations.
    bool IsDevice() const;
    // Tells of a change; of the entry of `name` alone in the second form.
    void Changed() const;
    void Changed(const Common::string& name) const;

    // The map's lookup cache changes on reads, hence mutable.
    mutable AttributeMap m_attributes;
    // The entries the last two lookups found, the later first: a search asks
    // each device for the same name again and again. Null when unknown, and
    // whenever an entry goes.
    mutable AttributeMap::Node* m_recent[2];
    // The entry the last AddAttribute of a name without a NUL inside placed
    // or found: a read publishes names that mostly follow the one before
    // in the bag's order, so the walk for the next starts there when it may.
    // Null when unknown, and whenever an entry goes.
    AttributeMap::Node* m_lastAdded;
    // IsDevice once asked: -1 until then.
    mutable signed char m_isDevice;
};

// Hands attributes to subscribers; a value whose text reads empty is only
// stored when the caller asks for it.
class AttributePublisher {
public:
    virtual ~AttributePublisher();

    static void PublishAttribute(AttributeSubscriber& subscriber, const AttributePair& attribute,
                                 bool publishEmpty = false);
    static void PublishAttributeAlways(AttributeSubscriber& subscriber, const AttributePair& attribute);
};

class PrivateAttributeSubscriber {
public:
    virtual ~PrivateAttributeSubscriber();
    virtual void AddPrivateAttribute(const PrivateAttributePair& attribute) = 0;
    virtual std::size_t RemovePrivateAttribute(const Common::string& name) = 0;

    virtual void AddPrivateAttributes(const PrivateAttributeSource& other);
};

// The private bag: raw data operations leave for later operations. Never
// copied with its device.
class PrivateAttributeSource : public PrivateAttributeSubscriber {
public:
    typedef PrivateAttributeMap::iterator iterator;

    PrivateAttributeSource();
    ~PrivateAttributeSource() override;
    PrivateAttributeSource(const PrivateAttributeSource&) = delete;
    PrivateAttributeSource& operator=(const PrivateAttributeSource&) = delete;

    void AddPrivateAttribute(const PrivateAttributePair& attribute) override;
    std::size_t RemovePrivateAttribute(const Common::string& name) override;
    // A bag added to itself changes nothing.
    void AddPrivateAttributes(const PrivateAttributeSource& other) override;

    Common::Any GetPrivateAttribute(const Common::string& name) const;
    bool HasPrivateAttribute(const Common::string& name) const;
    bool HasPrivateAttributeValue(const Common::string& name, const Common::string& text) const;
    Common::Any GetPrivateAttribute(const char* name) const;
    bool HasPrivateAttribute(const char* name) const;
    bool HasPrivateAttributeValue(const char* name, const char* text) const;
    void ClearPrivateAttributes();

    iterator PrivateAttributesBegin() const;
    iterator PrivateAttributesEnd() const;

private:
    mutable PrivateAttributeMap m_attributes;
};

class PrivateAttributePublisher {
public:
    virtual ~PrivateAttributePublisher();
};

} // namespace Core
