/*
 * Holds two values side by side; the default constructor value-initialises both, so a pair of ints
 * starts as zeros.
 */
#pragma once

#include "common/convertible.h"

namespace Common {

template <class A, class B>
class pair : public Convertible {
public:
    pair() : first(), second() {}
    pair(const A& a, const B& b) : first(a), second(b) {}
    pair(const pair&) = default;
    pair& operator=(const pair&) = default;
    ~pair() override = default;

    A first;
    B second;
};

} // namespace Common
