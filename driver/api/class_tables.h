#pragma once

#include <cstdint>
#include <vector>

// One child class of a relation list, with the expected number of objects.
struct ClassRelation {
    std::uint32_t childClass;
    std::uint32_t sizeHint;
};

// The children a class may have (class types: every class anywhere below;
// device classes: their direct children). Null for a class with no entry.
const std::vector<ClassRelation>* relationList(std::uint32_t parentClass);

// True when `target` is in `from`'s list or reachable from one of its
// children (the RemoteDevice self-reference skipped).
bool isReachable(std::uint32_t target, std::uint32_t from);

// Display name of a class code; the empty text for a code without one.
const char* className(std::uint32_t classCode);
