#pragma once

#include <atomic>
#include <cstdint>

namespace Common {

// A count cell. Atomic, so that the event threads that hold copies of a
// tree's pointers may copy and release them while other threads do the same;
// the objects themselves still need their owners' locks.
typedef std::atomic<std::int32_t> SharedCount;

// Reference-counted owning pointer. A value made null owns no count cell:
// the tree's walks make and drop millions of them. One made from a pointer
// owns a cell, a null pointer included.
template <class T>
class shared_ptr {
public:
    shared_ptr() : m_object(nullptr), m_count(nullptr) {}
    explicit shared_ptr(T* object) : m_object(object), m_count(nullptr)
    {
        try {
            m_count = new SharedCount(1);
        } catch (...) {
            delete object;
            throw;
        }
    }
    shared_ptr(const shared_ptr& other) : m_object(other.m_object), m_count(other.m_count)
    {
        if (m_count != nullptr)
            ++*m_count;
    }
    // A pointer to a derived class shares its object and count as a base.
    template <class U>
    shared_ptr(const shared_ptr<U>& other) : m_object(other.m_object), m_count(other.m_count)
    {
        if (m_count != nullptr)
            ++*m_count;
    }
    ~shared_ptr() { release(); }

    shared_ptr& operator=(const shared_ptr& other)
    {
        share(other.m_object, other.m_count);
        return *this;
    }
    template <class U>
    shared_ptr& operator=(const shared_ptr<U>& other)
    {
        share(other.m_object, other.m_count);
        return *this;
    }

    void swap(shared_ptr& other)
    {
        shared_ptr held(*this);
        *this = other;
        other = held;
    }

    T* get() const { return m_object; }
    T& operator*() const { return *m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    template <class U>
    friend class shared_ptr;

    void share(T* object, SharedCount* count)
    {
        if (count == m_count)
            return;
        if (count != nullptr)
            ++*count;
        release();
        m_object = object;
        m_count = count;
    }

    void release()
    {
        if (m_count != nullptr && --*m_count == 0) {
            delete m_object;
            delete m_count;
        }
    }

    T* m_object;
    SharedCount* m_count;
};

template <class T, class U>
bool operator==(const shared_ptr<T>& left, const shared_ptr<U>& right)
{
    return left.get() == right.get();
}

template <class T, class U>
bool operator!=(const shared_ptr<T>& left, const shared_ptr<U>& right)
{
    return left.get() != right.get();
}

} // namespace Common
