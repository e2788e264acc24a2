#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "common/block_cache.h"
#include "common/default_allocator.h"
#include "common/list.h"
#include "common/map.h"
#include "common/string.h"

namespace Common {

// How an element of a held list is matched against the elements of another
// list when two held lists are compared. Element types whose equality for
// this purpose is not their operator== specialise it.
template <class E>
struct AnyElementMatch {
    static bool match(const E& a, const E& b) { return a == b; }
};

// Text form and equality of each member of the held-type family. Only the
// types given a specialisation here can be held.
template <class T>
struct AnyTraits;

template <>
struct AnyTraits<string> {
    static string text(const string& v) { return v; }
    static bool equal(const string& a, const string& b) { return a == b; }
};

string AnyNumberText(unsigned int v);
string AnyNumberText(int v);
string AnyNumberText(unsigned long v);
string AnyNumberText(unsigned long long v);
string AnyNumberText(double v);

#define ZRN_ANY_NUMBER(T, AS)                                            \
    template <>                                                          \
    struct AnyTraits<T> {                                                \
        static string text(const T& v) { return AnyNumberText(AS(v)); }  \
        static bool equal(const T& a, const T& b) { return a == b; }     \
    };
ZRN_ANY_NUMBER(unsigned char, static_cast<unsigned int>)
ZRN_ANY_NUMBER(unsigned short, static_cast<unsigned int>)
ZRN_ANY_NUMBER(unsigned int, static_cast<unsigned int>)
ZRN_ANY_NUMBER(int, static_cast<int>)
ZRN_ANY_NUMBER(unsigned long, static_cast<unsigned long>)
ZRN_ANY_NUMBER(unsigned long long, static_cast<unsigned long long>)
ZRN_ANY_NUMBER(double, static_cast<double>) // NaN equals nothing
#undef ZRN_ANY_NUMBER

// The address of a constant text: the text reads through the pointer, but two
// values are equal only when they hold the same address.
template <>
struct AnyTraits<const char*> {
    static string text(const char* const& v) { return string(v); }
    static bool equal(const char* const& a, const char* const& b) { return a == b; }
};

// The address of an object the caller keeps alive (a command object it built
// for a raw command operation): no text; equal only at the same address.
template <class T>
struct AnyTraits<T*> {
    static string text(T* const&) { return string(); }
    static bool equal(T* const& a, T* const& b) { return a == b; }
};

// Elements read as the plain empty text of the conversion slot, so a list of
// n elements reads as n - 1 spaces.
template <class E, class A>
struct AnyTraits<list<E, A> > {
    static string text(const list<E, A>& v)
    {
        string out;
        std::size_t n = v.size();
        std::size_t i = 1;
        for (typename list<E, A>::const_iterator it = v.begin(); it != v.end(); ++it, ++i) {
            out += it->Convertible::toString();
            if (i < n)
                out += " ";
        }
        return out;
    }
    static bool equal(const list<E, A>& a, const list<E, A>& b)
    {
        if (a.size() != b.size())
            return false;
        for (typename list<E, A>::const_iterator x = a.begin(); x != a.end(); ++x) {
            bool found = false;
            for (typename list<E, A>::const_iterator y = b.begin(); y != b.end() && !found; ++y)
                found = AnyElementMatch<E>::match(*x, *y);
            if (!found)
                return false;
        }
        return true;
    }
};

template <class V, class A>
struct AnyTraits<map<string, V, A> > {
    static string text(const map<string, V, A>&) { return string(); }
    static bool equal(const map<string, V, A>& a, const map<string, V, A>& b) { return a == b; }
};

// Equal only to the very same holder: a clone is not equal to its source.
template <class A>
struct AnyTraits<map<unsigned short, unsigned short, A> > {
    static string text(const map<unsigned short, unsigned short, A>&) { return string(); }
    static bool equal(const map<unsigned short, unsigned short, A>& a,
                      const map<unsigned short, unsigned short, A>& b)
    {
        return &a == &b;
    }
};

// Whether copies of an Any may share one holder of a T rather than each
// clone it. A held value never changes, but lists and maps change their
// inner caches on reads, which the owners' locks guard: each copy keeps its
// own. A clone of a map of numbers is also told apart from its source.
template <class T>
struct AnyShared {
    static const bool value = true;
};
template <class E, class A>
struct AnyShared<list<E, A> > {
    static const bool value = false;
};
template <class K, class V, class A>
struct AnyShared<map<K, V, A> > {
    static const bool value = false;
};

// One value of the held-type family behind an abstract holder, or nothing.
class Any {
public:
    class ValueInterface {
    public:
        virtual ~ValueInterface() = default;
        virtual const std::type_info& type() const = 0;
        virtual ValueInterface* clone() const = 0;
        virtual string toString() const = 0;
        virtual bool equals(const ValueInterface& other) const = 0;

        // The copies holding this holder, when it is shared (see AnyShared).
        // Values are made and dropped with every attribute published.
        static void* operator new(std::size_t size) { return AllocateSmallBlock(size); }
        static void operator delete(void* pointer, std::size_t size) { FreeSmallBlock(pointer, size); }

        std::atomic<std::int32_t> holders{1};
        bool shared = false;
    };

    template <class T>
    class Value : public ValueInterface {
    public:
        explicit Value(const T& v) : held(v) { this->shared = AnyShared<T>::value; }
        const std::type_info& type() const override { return typeid(T); }
        ValueInterface* clone() const override { return new Value(held); }
        string toString() const override { return AnyTraits<T>::text(held); }
        // Only a Value<T> answers typeid(T): the type test stands in for a
        // cast through the class tree, which costs far more on every read.
        bool equals(const ValueInterface& other) const override
        {
            return other.type() == typeid(T) && AnyTraits<T>::equal(held, static_cast<const Value&>(other).held);
        }

        T held;
    };

    Any() : m_holder(nullptr) {}
    Any(const string& v) : m_holder(textTag()) { new (&m_text) string(v); }
    Any(const unsigned char& v) : m_holder(new Value<unsigned char>(v)) {}
    Any(const unsigned short& v) : m_holder(new Value<unsigned short>(v)) {}
    Any(const unsigned int& v) : m_holder(new Value<unsigned int>(v)) {}
    Any(const int& v) : m_holder(new Value<int>(v)) {}
    Any(const unsigned long& v) : m_holder(new Value<unsigned long>(v)) {}
    Any(const unsigned long long& v) : m_holder(new Value<unsigned long long>(v)) {}
    Any(const double& v) : m_holder(new Value<double>(v)) {}
    // Holds the address, not a copy of the text: only for texts that outlive the value.
    Any(const char* const& v) : m_holder(new Value<const char*>(v)) {}
    template <class E, class A>
    Any(const list<E, A>& v) : m_holder(new Value<list<E, A> >(v))
    {
    }
    template <class K, class V, class A>
    Any(const map<K, V, A>& v) : m_holder(new Value<map<K, V, A> >(v))
    {
    }

    // Holds exactly the pointer type given: a derived object's address
    // passed as its own type is not held as its base's.
    template <class T>
    static Any Pointer(T* pointer)
    {
        Any any;
        any.m_holder = new Value<T*>(pointer);
        return any;
    }

    Any(const Any& other) : m_holder(nullptr) { copyFrom(other); }
    Any& operator=(const Any& other)
    {
        if (this == &other)
            return *this;
        // The copy is made before the old value goes: the old value may own
        // the other (a list holding it).
        if (other.holdsText()) {
            if (holdsText()) {
                m_text = other.m_text;
            } else {
                ValueInterface* old = m_holder;
                new (&m_text) string(other.m_text);
                m_holder = textTag();
                release(old);
            }
        } else {
            ValueInterface* copy = copyOf(other.m_holder);
            clear();
            m_holder = copy;
        }
        return *this;
    }
    Any& operator=(const string& v)
    {
        if (holdsText()) {
            m_text = v;
        } else {
            ValueInterface* old = m_holder;
            new (&m_text) string(v);
            m_holder = textTag();
            release(old);
        }
        return *this;
    }
    ~Any() { clear(); }

    // The empty text, which every empty string shares.
    static Any EmptyText() { return Any(string()); }

    string toString() const
    {
        if (holdsText())
            return m_text;
        return m_holder ? m_holder->toString() : string();
    }
    bool empty() const { return m_holder == nullptr; }
    // The held type, or void when empty.
    const std::type_info& type() const
    {
        if (holdsText())
            return typeid(string);
        return m_holder ? m_holder->type() : typeid(void);
    }

    // The held value when it is a T, else null.
    template <class T>
    const T* get() const
    {
        if (holdsText())
            return textAs<T>();
        if (m_holder == nullptr || m_holder->type() != typeid(T))
            return nullptr;
        return &static_cast<const Value<T>*>(m_holder)->held;
    }

    // Both hold a value, of the same type, equal by that type's rule. An
    // empty value equals nothing, not even another empty one.
    bool operator==(const Any& other) const
    {
        if (holdsText() || other.holdsText()) {
            const string* mine = get<string>();
            const string* theirs = other.get<string>();
            return mine != nullptr && theirs != nullptr && AnyTraits<string>::equal(*mine, *theirs);
        }
        return m_holder != nullptr && other.m_holder != nullptr && m_holder->type() == other.m_holder->type() &&
               m_holder->equals(*other.m_holder);
    }
    bool operator!=(const Any& other) const { return !(*this == other); }

private:
    // A text is held in place rather than behind a holder: nearly every
    // attribute value is one, made and dropped by the million, and copies of
    // a string already share its characters.
    static ValueInterface* textTag() { return reinterpret_cast<ValueInterface*>(static_cast<std::uintptr_t>(1)); }
    bool holdsText() const { return m_holder == textTag(); }

    template <class T>
    const T* textAs() const
    {
        if constexpr (std::is_same<T, string>::value)
            return &m_text;
        else
            return nullptr;
    }

    void clear()
    {
        if (holdsText())
            m_text.~string();
        else
            release(m_holder);
        m_holder = nullptr;
    }
    // Into an empty Any.
    void copyFrom(const Any& other)
    {
        if (other.holdsText()) {
            new (&m_text) string(other.m_text);
            m_holder = textTag();
        } else {
            m_holder = copyOf(other.m_holder);
        }
    }
    static ValueInterface* copyOf(ValueInterface* holder)
    {
        if (holder == nullptr)
            return nullptr;
        if (!holder->shared)
            return holder->clone();
        ++holder->holders;
        return holder;
    }
    static void release(ValueInterface* holder)
    {
        if (holder != nullptr && (!holder->shared || --holder->holders == 0))
            delete holder;
    }

    // The holder, null when empty, or textTag() when m_text holds the value.
    ValueInterface* m_holder;
    union {
        string m_text;
    };
};

} // namespace Common
