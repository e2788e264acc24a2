#pragma once

#include "common/any.h"
#include "common/convertible.h"
#include "common/list.h"
#include "common/map.h"
#include "common/string.h"

namespace Core {

// The value of one public attribute. Its text form is AsString (the held
// value's text); the inherited conversion slot stays empty.
class AttributeValue : public Common::Convertible {
public:
    AttributeValue() : value(Common::Any::EmptyText()) {}
    AttributeValue(const Common::string& v) : value(v) {}
    AttributeValue(const char* text) : value(Common::string(text)) {}
    AttributeValue(const unsigned char& v) : value(v) {}
    AttributeValue(const unsigned short& v) : value(v) {}
    AttributeValue(const unsigned int& v) : value(v) {}
    AttributeValue(const int& v) : value(v) {}
    AttributeValue(const unsigned long& v) : value(v) {}
    AttributeValue(const unsigned long long& v) : value(v) {}
    AttributeValue(const double& v) : value(v) {}
    template <class E, class A>
    AttributeValue(const Common::list<E, A>& v) : value(v)
    {
    }
    template <class K, class V, class A>
    AttributeValue(const Common::map<K, V, A>& v) : value(v)
    {
    }
    explicit AttributeValue(const Common::Any& v) : value(v) {}
    AttributeValue(const AttributeValue&) = default;
    AttributeValue& operator=(const AttributeValue&) = default;
    ~AttributeValue() override = default;

    // Holds the address of a constant text (an "ATTR_VALUE_" name), not a copy.
    AttributeValue& operator=(char* const& text)
    {
        value = Common::Any(static_cast<const char*>(text));
        return *this;
    }

    Common::string AsString() const { return value.toString(); }

    // AsString().empty(), without making the text of a held string.
    bool TextEmpty() const
    {
        const Common::string* held = value.get<Common::string>();
        return held != nullptr ? held->empty() : AsString().empty();
    }

    // Exact, case-sensitive comparison of the text form.
    bool EqualsText(const char* text) const
    {
        const Common::string* held = value.get<Common::string>();
        return held != nullptr ? *held == text : AsString() == text;
    }
    // The same against a string, without making the text of a held string.
    bool EqualsText(const Common::string& text) const
    {
        const Common::string* held = value.get<Common::string>();
        return held != nullptr ? *held == text : AsString() == text;
    }

    // The list this value holds; empty when it holds another type.
    Common::list<AttributeValue> ToList() const
    {
        const Common::list<AttributeValue>* held = value.get<Common::list<AttributeValue> >();
        return held ? *held : Common::list<AttributeValue>();
    }

    Common::Any value;
};

// Both hold a value of the same type, equal by that type's rule.
inline bool operator==(const AttributeValue& a, const AttributeValue& b)
{
    return a.value == b.value;
}

inline bool operator!=(const AttributeValue& a, const AttributeValue& b)
{
    return !(a == b);
}

} // namespace Core
