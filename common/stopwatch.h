#pragma once

#include <cstdint>

namespace Common {

// Elapsed wall-clock seconds, read from the platform tick count so that it
// measures time passed (not processor time) and follows a virtual clock.
class Stopwatch {
public:
    Stopwatch() : m_start(0) {}
    void start();
    float elapsedSeconds() const;

private:
    std::int32_t m_start;
};

}  // namespace Common
