/*
 * Keeps strings in the order they were added and, unless duplicates are allowed, silently drops
 * one already present.
 */
#pragma once

#include "common/list.h"
#include "common/string.h"

namespace Common {

// A list of strings that can refuse duplicates (exact, case-sensitive match).
class UniqueStringList {
public:
    typedef list<string>::const_iterator const_iterator;

    explicit UniqueStringList(bool allowDuplicates = false) : m_allowDuplicates(allowDuplicates) {}

    void add(const string& text)
    {
        // Adding "a", "b", "a" keeps two items, or three with duplicates allowed. The search walks
        // the list, so each refusing add costs time in proportion to its size.
        if (m_allowDuplicates || !contains(text))
            m_items.push_back(text);
    }

    bool contains(const string& text) const
    {
        for (const_iterator it = m_items.begin(); it != m_items.end(); ++it) {
            if (*it == text)
                return true;
        }
        return false;
    }

    void clear() { m_items.clear(); }

    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

private:
    list<string> m_items;
    bool m_allowDuplicates;
};

} // namespace Common
