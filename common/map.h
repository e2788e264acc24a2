#pragma once

#include <cstddef>

#include "common/convertible.h"
#include "common/default_allocator.h"
#include "common/list.h"
#include "common/pair.h"
#include "common/string.h"

namespace Common {

// Entries kept in ascending key order in a list, searched linearly behind a
// one-entry cache: callers mostly test for a key and then read or write it.
// The cache changes on every lookup, so even readers need the owner's lock.
template <class K, class V, class Allocator = DefaultAllocator>
class map : public Convertible {
public:
    typedef pair<K, V> value_type;
    typedef list<value_type, Allocator> list_type;
    typedef typename list_type::iterator iterator;
    typedef typename list_type::const_iterator const_iterator;
    typedef typename list_type::Node Node;

    // No node is made here: most maps made (the bags of answers) stay empty
    // or small, and the list makes its sentinel on first use. The cached
    // node is only read while the cache is valid.
    map() : m_cacheValid(false), m_cachedKey(), m_cachedNode(nullptr), m_nextRetired(nullptr) {}
    map(const map& other)
        : Convertible(), m_items(other.m_items), m_cacheValid(false), m_cachedKey(), m_cachedNode(nullptr),
          m_nextRetired(nullptr)
    {
    }
    map& operator=(const map& other)
    {
        if (this != &other) {
            m_cacheValid = false;
            m_items = other.m_items;
        }
        return *this;
    }

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }

    iterator find(const K& key) { return iterator(lookup(key)); }
    const_iterator find(const K& key) const { return const_iterator(lookup(key)); }

    // (new entry, true) when the key was absent; otherwise the existing
    // entry takes the new value and keeps its place: (entry, false).
    pair<iterator, bool> insert(const value_type& entry)
    {
        Node* found = lookup(entry.first);
        if (found != m_items.end().node()) {
            found->value.second = entry.second;
            return pair<iterator, bool>(iterator(found), false);
        }
        iterator position = m_items.begin();
        while (position != m_items.end() && position->first < entry.first)
            ++position;
        iterator added = m_items.insert(position, entry);
        m_cacheValid = true;
        m_cachedKey = entry.first;
        m_cachedNode = added.node();
        return pair<iterator, bool>(added, true);
    }

    // Adds an entry whose key sorts after every key held, without the search
    // insert makes, so a map filled from entries already in key order is
    // built in linear time. False, and nothing added, when the key does not
    // sort after the last one.
    bool appendLast(const value_type& entry)
    {
        if (!m_items.empty()) {
            iterator last = m_items.end();
            --last;
            if (!(last->first < entry.first))
                return false;
        }
        m_items.push_back(entry);
        // A miss remembered for this key would now be wrong.
        m_cacheValid = false;
        return true;
    }

    // The entry of an equal key goes whole and the new one lands where
    // erase(key) and then insert(entry) would put it, found by one walk that
    // stops at the first greater key. `order(a, b)` answers below, at or
    // above 0 as a sorts before, with or after b by K's `<`.
    template <class Order>
    iterator replace(const value_type& entry, Order order)
    {
        iterator position = m_items.end();
        iterator found = m_items.end();
        for (iterator it = m_items.begin(); it != m_items.end(); ++it) {
            const int placed = order(it->first, entry.first);
            if (placed >= 0 && position == m_items.end())
                position = it;
            if (placed > 0)
                break;
            if (it->first == entry.first) {
                found = it;
                break;
            }
        }
        if (found != m_items.end()) {
            // Its place is the same: the entry takes the new value where it
            // stands, which costs no node made and freed.
            found->second = entry.second;
            m_cacheValid = true;
            m_cachedKey = entry.first;
            m_cachedNode = found.node();
            return found;
        }
        iterator added = m_items.insert(position, entry);
        m_cacheValid = true;
        m_cachedKey = entry.first;
        m_cachedNode = added.node();
        return added;
    }

    // Adds the entry before `position`, where the caller found its place in
    // key order (no equal key held). The node of an equal key let go by
    // retireAll is taken back, its value replaced only when it differs.
    // A caller with its own search asks by it again: the cache is let go
    // rather than filled with a copy of the key.
    iterator insertAt(iterator position, const value_type& entry)
    {
        iterator added = takeRetired(position, entry);
        m_cacheValid = false;
        return added;
    }

    // Empties the map as clear() does, but keeps the nodes apart (unseen by
    // any lookup, walk or count) for the keys added again after: a map
    // emptied and filled with mostly the same keys makes no node for them.
    // The nodes kept before go.
    void retireAll()
    {
        m_retired.clear();
        m_retired.spliceAll(m_items);
        m_nextRetired = m_retired.begin().node();
        m_cacheValid = false;
    }

    // replace(entry, order) of every entry from first to last in turn, in
    // one walk of this map when they come in ascending order (as another
    // map's entries do): each lands where the walk before it stopped. An
    // entry below the one before it starts the walk again. True when any
    // entry was added or took a different value.
    template <class InputIterator, class Order>
    bool replaceAll(InputIterator first, InputIterator last, Order order)
    {
        bool taken = false;
        iterator position = m_items.begin();
        const K* previous = nullptr;
        for (; first != last; ++first) {
            const value_type& entry = *first;
            if (previous != nullptr && order(*previous, entry.first) > 0)
                position = m_items.begin();
            previous = &entry.first;
            while (position != m_items.end() && order(position->first, entry.first) < 0)
                ++position;
            // Keys `order` cannot tell apart from this one, the equal one among them.
            iterator equal = position;
            while (equal != m_items.end() && order(equal->first, entry.first) == 0 && !(equal->first == entry.first))
                ++equal;
            if (equal != m_items.end() && equal->first == entry.first) {
                // An equal value stays as it is: nothing changes.
                if (!(equal->second == entry.second)) {
                    equal->second = entry.second;
                    taken = true;
                }
                position = equal;
            } else {
                position = takeRetired(position, entry);
                taken = true;
            }
        }
        if (taken)
            m_cacheValid = false;
        return taken;
    }

    V& operator[](const K& key)
    {
        Node* found = lookup(key);
        if (found != m_items.end().node())
            return found->value.second;
        return insert(value_type(key, V())).first->second;
    }

    std::size_t erase(const K& key)
    {
        Node* found = lookup(key);
        if (found == m_items.end().node())
            return 0;
        // Remember the miss, so the usual look-up right after is answered at once.
        m_cachedNode = m_items.end().node();
        m_items.erase(iterator(found));
        return 1;
    }

    // The entry at `position`, found by the caller's own search.
    void erase(iterator position)
    {
        m_cacheValid = false;
        m_items.erase(position);
    }

    void clear()
    {
        m_items.clear();
        if (!m_retired.empty())
            m_retired.clear();
        m_nextRetired = nullptr;
        m_cacheValid = false;
    }

private:
    // The entry placed before `position`: a retired node of the same key
    // when one is kept, otherwise a new one.
    iterator takeRetired(iterator position, const value_type& entry)
    {
        if (m_retired.empty())
            return m_items.insert(position, entry);
        // Keys mostly come back in the order they went: the walk starts at
        // the one after the last taken and comes round to it from the first.
        // No two retired keys are equal, so the node found is the same.
        const iterator end = m_retired.end();
        const iterator start = m_nextRetired != nullptr ? iterator(m_nextRetired) : m_retired.begin();
        iterator found = end;
        for (iterator it = start; it != end; ++it) {
            if (sameKey(it->first, entry.first)) {
                found = it;
                break;
            }
        }
        for (iterator it = m_retired.begin(); found == end && it != start; ++it) {
            if (sameKey(it->first, entry.first)) {
                found = it;
            }
        }
        if (found == m_retired.end())
            return m_items.insert(position, entry);
        iterator after = found;
        ++after;
        m_nextRetired = after.node();
        m_items.splice(position, m_retired, found);
        if (!(found->second == entry.second))
            found->second = entry.second;
        return found;
    }

    // ==, with the lengths of two strings told apart before any call.
    template <class Key>
    static bool sameKey(const Key& a, const Key& b)
    {
        return a == b;
    }
    static bool sameKey(const string& a, const string& b)
    {
        return a.length() == b.length() && a == b;
    }

    Node* lookup(const K& key) const
    {
        if (m_cacheValid && m_cachedKey == key)
            return m_cachedNode;
        Node* found = m_items.end().node();
        for (const_iterator it = m_items.begin(); it != m_items.end(); ++it) {
            if (it->first == key) {
                found = it.node();
                break;
            }
        }
        m_cacheValid = true;
        m_cachedKey = key;
        m_cachedNode = found;
        return found;
    }

    list_type m_items;
    mutable bool m_cacheValid;
    mutable K m_cachedKey;
    mutable Node* m_cachedNode;
    // The nodes retireAll let go and not yet taken back, and the one after
    // the last taken (null or the end when none).
    list_type m_retired;
    Node* m_nextRetired;
};

// Same number of entries, and every entry of the first has an entry of the
// second with an equal key and an equal value.
template <class K, class V, class A>
bool operator==(const map<K, V, A>& left, const map<K, V, A>& right)
{
    if (left.size() != right.size())
        return false;
    for (typename map<K, V, A>::const_iterator a = left.begin(); a != left.end(); ++a) {
        bool matched = false;
        for (typename map<K, V, A>::const_iterator b = right.begin(); b != right.end(); ++b) {
            if (b->first == a->first && b->second == a->second) {
                matched = true;
                break;
            }
        }
        if (!matched)
            return false;
    }
    return true;
}

} // namespace Common
