#pragma once

#include "common/string.h"

namespace Common {

// The text-conversion slot shared by containers and values. Only a few types
// override it; the rest answer an empty string.
class Convertible {
public:
    virtual ~Convertible() = default;
    virtual string toString() const { return string(); }
};

} // namespace Common
