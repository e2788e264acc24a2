#pragma once

#include <cstdint>

#include "common/shared_ptr.h"

namespace Core {
template <class T>
class SelfReference;
struct SelfReferenceAccess;
} // namespace Core

namespace Common {

// Every instance of the pointer template is a friend of every other, so this
// instance may build pointers that share a count cell made elsewhere.
template <>
class shared_ptr<Core::SelfReferenceAccess> {
public:
    template <class T>
    static shared_ptr<T> Share(T* object, SharedCount* count)
    {
        shared_ptr<T> result;  // null: no cell of its own to let go
        result.m_object = object;
        result.m_count = count;
        ++*count;
        return result;
    }

    // The count cell a pointer shares, for building more pointers on it.
    template <class T>
    static SharedCount* CountOf(const shared_ptr<T>& pointer)
    {
        return pointer.m_count;
    }
};

} // namespace Common

namespace Core {

// An object's own pointer with a count cell that starts at 0, so that the
// first pointer handed out becomes the first owner and every later one shares
// its count.
template <class T>
class SelfReference {
public:
    explicit SelfReference(T* object) : m_object(object), m_count(new Common::SharedCount(0)), m_shared(false) {}
    SelfReference(const SelfReference&) = delete;
    SelfReference& operator=(const SelfReference&) = delete;
    // Once shared, the count cell belongs to the pointers made from it and the
    // last of them frees it with the object; an object never shared frees it
    // here.
    ~SelfReference()
    {
        if (!m_shared)
            delete m_count;
    }

    template <class Base>
    Common::shared_ptr<Base> Share() const
    {
        m_shared = true;
        return Common::shared_ptr<Core::SelfReferenceAccess>::Share<Base>(m_object, m_count);
    }

private:
    T* m_object;
    Common::SharedCount* m_count;
    mutable bool m_shared;
};

} // namespace Core
