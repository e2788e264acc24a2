#pragma once

#include <cstddef>

namespace Common {
}  // namespace Common
