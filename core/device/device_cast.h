#pragma once

#include <cstddef>
#include <typeinfo>

namespace Core {

// dynamic_cast<T*>(object) for the casts a re-enumeration makes for every
// pair of siblings, every device it walks and every operation it runs. Whether the cast succeeds,
// and by which offset, depends on the object's most derived class alone
// (the tree holds each device through its one base of the source type), so
// the last class seen answers again without the search through the class
// hierarchy.
template <class T, class S>
T* DeviceCast(S* object)
{
    if (object == nullptr) {
        return nullptr;
    }
    struct Seen {
        const std::type_info* type;
        bool succeeds;
        std::ptrdiff_t offset;
    };
    thread_local Seen seen = {nullptr, false, 0};
    const std::type_info* type = &typeid(*object);
    if (type != seen.type) {
        T* cast = dynamic_cast<T*>(object);
        seen.type = type;
        seen.succeeds = cast != nullptr;
        seen.offset = cast != nullptr ? reinterpret_cast<const char*>(cast) - reinterpret_cast<const char*>(object) : 0;
        return cast;
    }
    if (!seen.succeeds) {
        return nullptr;
    }
    return reinterpret_cast<T*>(const_cast<char*>(reinterpret_cast<const char*>(object)) + seen.offset);
}

} // namespace Core
