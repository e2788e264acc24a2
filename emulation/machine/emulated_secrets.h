#pragma once

// The secrets of the emulated machine: a controller's passwords, boot
// password, recovery answer and key names are kept in the machine file only
// as verifiers (our own salted hash), never in clear; and the command log
// writes every non-zero byte of a secret field of a logged request as "xx".
//
// A verifier is {"salt": 16 hexadecimal digits, "verifier": 32 hexadecimal
// digits}. A fixture may give a secret as plain text: it is compared as it is
// and becomes a verifier at the machine's next save.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Emulator {

// A verifier of the bytes, with a fresh salt.
nlohmann::json makeVerifier(const std::uint8_t* bytes, std::size_t length);
// Whether the stored secret (a verifier or a fixture's plain text) is these bytes.
bool verifies(const nlohmann::json& stored, const std::uint8_t* bytes, std::size_t length);
// Whether the value is a secret as the state may hold it.
bool isSecretValue(const nlohmann::json& value);

// Replaces every plain-text secret of the machine's controllers by its verifier.
void sealSecrets(nlohmann::json& machine);

// The byte ranges {offset, length} of the secrets a miniport request to a
// controller carries: the secret fields of an encryption set block, the
// host-access key of an access-control command.
std::vector<std::pair<std::size_t, std::size_t>> secretRanges(const std::uint8_t* in, std::size_t length);
// The request in hexadecimal as the command log writes it, secrets masked.
std::string maskedHex(const std::uint8_t* in, std::size_t length, std::size_t logged);

// The calendar of the emulated machine in whole seconds since 1970: the
// platform stand-in installs its own, so that the controller's lock-outs
// follow the same clock as the program; the C library's time until then.
typedef std::int64_t (*CalendarSource)();
void setCalendarSource(CalendarSource source);
std::int64_t calendarSeconds();

}  // namespace Emulator
