#pragma once

namespace Common {

// Base of classes that own a system resource and must not be copied.
class NonCopyable {
public:
    NonCopyable() = default;
    virtual ~NonCopyable() = default;

    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

}  // namespace Common
