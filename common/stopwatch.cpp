#include "common/stopwatch.h"

#include "platform/win32_api.h"

namespace Common {

void Stopwatch::start() {
    m_start = static_cast<std::int32_t>(GetTickCount());
}

float Stopwatch::elapsedSeconds() const {
    // Unsigned difference: right across the tick count's wrap.
    const DWORD elapsed = GetTickCount() - static_cast<DWORD>(m_start);
    return static_cast<float>(elapsed) / 1000.0f;
}

}  // namespace Common
