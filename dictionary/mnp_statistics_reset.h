#pragma once

// The guard text a reset of a drive's MNP statistics carries from offset 0
// of its 512-byte block, NUL at offset 80: the controller resets the
// counters only when the block holds exactly this text. The library sends
// it and the emulated controller checks it, from this one definition.

#include <cstddef>

namespace MnpStatistics {

inline constexpr char kResetGuardText[] = "THE MNP STATISTICS OF THIS DRIVE ARE RESET TO ZERO; ITS IDENTITY FIELDS ARE KEPT";
inline constexpr std::size_t kResetGuardLength = sizeof kResetGuardText - 1;
static_assert(kResetGuardLength == 80, "the guard text fills 80 bytes before its NUL");

} // namespace MnpStatistics
