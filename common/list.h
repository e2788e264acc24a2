#pragma once

#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>

#include "common/default_allocator.h"

namespace Common {

template <class T>
struct ListNode {
    ListNode* next;
    ListNode* prev;
    T value;
};

template <class T, class Ref, class Ptr>
class ListIterator {
public:
    typedef ListNode<T> Node;
    typedef std::bidirectional_iterator_tag iterator_category;
    typedef T value_type;
    typedef std::ptrdiff_t difference_type;
    typedef Ptr pointer;
    typedef Ref reference;

    ListIterator() : m_node(nullptr) {}
    explicit ListIterator(Node* node) : m_node(node) {}
    // A mutable iterator converts to a constant one, not the other way.
    template <class R, class P, class = typename std::enable_if<std::is_convertible<P, Ptr>::value>::type>
    ListIterator(const ListIterator<T, R, P>& other) : m_node(other.node()) {}

    Ref operator*() const { return m_node->value; }
    Ptr operator->() const { return &m_node->value; }

    ListIterator& operator++()
    {
        m_node = m_node->next;
        return *this;
    }
    ListIterator operator++(int)
    {
        ListIterator before(*this);
        m_node = m_node->next;
        return before;
    }
    ListIterator& operator--()
    {
        m_node = m_node->prev;
        return *this;
    }

    template <class R, class P>
    bool operator==(const ListIterator<T, R, P>& other) const { return m_node == other.node(); }
    template <class R, class P>
    bool operator!=(const ListIterator<T, R, P>& other) const { return m_node != other.node(); }

    Node* node() const { return m_node; }

private:
    Node* m_node;
};

// Doubly linked ring around a sentinel node. The sentinel (holding a default
// T) is made on first use, so an unused list costs no allocation. There is no
// size member: size() walks the ring.
template <class T, class Allocator = DefaultAllocator>
class list {
public:
    typedef T value_type;
    typedef ListNode<T> Node;
    typedef ListIterator<T, T&, T*> iterator;
    typedef ListIterator<T, const T&, const T*> const_iterator;

    list() : m_sentinel(nullptr), m_created(false) {}
    list(const list& other) : m_sentinel(nullptr), m_created(false)
    {
        appendAll(other);
    }
    list& operator=(const list& other)
    {
        if (this != &other) {
            clear();
            appendAll(other);
        }
        return *this;
    }
    ~list()
    {
        clear();
        destroyNode(m_sentinel);
    }

    iterator begin() { return iterator(sentinel()->next); }
    iterator end() { return iterator(sentinel()); }
    const_iterator begin() const { return const_iterator(sentinel()->next); }
    const_iterator end() const { return const_iterator(sentinel()); }

    // A list never used is empty without making its sentinel.
    bool empty() const { return !m_created || m_sentinel->next == m_sentinel; }
    std::size_t size() const
    {
        std::size_t n = 0;
        if (!m_created)
            return 0;
        for (Node* node = m_sentinel->next; node != m_sentinel; node = node->next)
            ++n;
        return n;
    }

    void push_back(const T& value) { insert(end(), value); }

    iterator insert(iterator position, const T& value)
    {
        sentinel();
        Node* before = position.node();
        Node* node = makeNode(value);
        node->next = before;
        node->prev = before->prev;
        before->prev->next = node;
        before->prev = node;
        return iterator(node);
    }

    template <class InputIterator>
    void insert(iterator position, InputIterator first, InputIterator last)
    {
        for (; first != last; ++first)
            insert(position, *first);
    }

    // Unlinks and destroys the element at the position; answers the next one.
    iterator erase(iterator position)
    {
        Node* node = position.node();
        Node* next = node->next;
        node->prev->next = next;
        next->prev = node->prev;
        destroyNode(node);
        return iterator(next);
    }

    void pop_front() { erase(begin()); }

    // Moves the element at `it` of the other list before `position`: no
    // element is made or destroyed.
    void splice(iterator position, list& other, iterator it)
    {
        sentinel();
        Node* node = it.node();
        node->prev->next = node->next;
        node->next->prev = node->prev;
        Node* before = position.node();
        node->next = before;
        node->prev = before->prev;
        before->prev->next = node;
        before->prev = node;
        (void)other;
    }

    // Moves every element of the other list to the end of this one, in order.
    void spliceAll(list& other)
    {
        if (other.empty())
            return;
        Node* head = sentinel();
        Node* first = other.sentinel()->next;
        Node* last = other.sentinel()->prev;
        first->prev = head->prev;
        head->prev->next = first;
        last->next = head;
        head->prev = last;
        other.m_sentinel->next = other.m_sentinel;
        other.m_sentinel->prev = other.m_sentinel;
    }

    void clear()
    {
        if (!m_created)
            return;  // never used: nothing to let go, and no sentinel to make
        Node* head = m_sentinel;
        Node* node = head->next;
        while (node != head) {
            Node* next = node->next;
            destroyNode(node);
            node = next;
        }
        head->next = head;
        head->prev = head;
    }

private:
    // Asked on every begin() and end(): the test stays inline, the making apart.
    Node* sentinel() const { return m_created ? m_sentinel : makeSentinel(); }

    Node* makeSentinel() const
    {
        Node* node = makeNode(T());
        node->next = node;
        node->prev = node;
        m_sentinel = node;
        m_created = true;
        return m_sentinel;
    }

    Node* makeNode(const T& value) const
    {
        void* memory = m_allocator.allocate(sizeof(Node));
        try {
            return new (memory) Node{nullptr, nullptr, value};
        } catch (...) {
            m_allocator.deallocate(memory, sizeof(Node));
            throw;
        }
    }

    void destroyNode(Node* node) const
    {
        if (node == nullptr)
            return;
        node->~Node();
        m_allocator.deallocate(node, sizeof(Node));
    }

    void appendAll(const list& other)
    {
        for (const_iterator it = other.begin(); it != other.end(); ++it)
            push_back(*it);
    }

    mutable Node* m_sentinel;
    mutable bool m_created;
    Allocator m_allocator;
};

} // namespace Common
