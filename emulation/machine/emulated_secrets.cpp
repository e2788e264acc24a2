/*
 * Keeps a controller's passwords and key names out of the saved machine state and out of logged
 * requests. sealSecrets walks the controllers and turns plain strings into salted verifiers
 * through makeVerifier; verifies later repeats the same digest with the stored salt, so both sides
 * must hash alike. Separately, secretRanges finds where a request carries secrets, and maskedHex
 * overwrites those places in its hexadecimal text. The calendar functions share one atomic pointer
 * that picks the clock.
 */
#include "emulation/machine/emulated_secrets.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <random>

#include "emulation/machine/kestrel/kestrel_controller.h"

namespace Emulator {

using nlohmann::json;

namespace {

const char* const kDigits = "0123456789abcdef";

// Two lower-case digits per byte, high half first: 0x0A, 0xF3 give "0af3". Byte i stands at
// characters 2 * i and 2 * i + 1, which maskedHex relies on.
std::string hexOf(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

// Two lanes of 64-bit FNV-1a over salt and secret, stirred for many rounds:
// enough that the file shows nothing of the secret; not for real secrets.
std::string digest(const std::string& salt, const std::uint8_t* bytes, std::size_t length) {
    // Different start values make the lanes run apart on the same input. These values, the round
    // count and the mixing steps are part of the stored format: after a change to one of them,
    // verifiers in existing machine files no longer match.
    std::uint64_t lanes[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    for (int lane = 0; lane < 2; ++lane) {
        std::uint64_t h = lanes[lane];
        for (int round = 0; round < 512; ++round) {
            for (const char c : salt) {
                h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
            }
            for (std::size_t i = 0; i < length; ++i) {
                h = (h ^ bytes[i]) * 0x100000001b3ull;
            }
            // The round number enters at another byte in each lane: round 0 flips bit 0 in lane 0
            // and bit 8 in lane 1.
            h ^= static_cast<std::uint64_t>(round + 1) << (lane * 8);
            // A multiplication carries only towards higher bits, so the shift first brings the
            // high bits down to where they can affect the low ones.
            h = (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ull;
        }
        lanes[lane] = h;
    }
    std::uint8_t out[16];
    for (int i = 0; i < 8; ++i) {
        // Shifting takes the lowest byte first, so the text doesn't depend on the host's byte
        // order.
        out[i] = static_cast<std::uint8_t>(lanes[0] >> (8 * i));
        out[8 + i] = static_cast<std::uint8_t>(lanes[1] >> (8 * i));
    }
    return hexOf(out, 16);
}

// The state's secret fields of a controller's "encryption" object.
const char* const kSecretFields[] = {"cryptoOfficerPassword", "userPassword", "bootPassword", "recoveryAnswer",
                                     "localMasterKey"};

// Only strings change. A verifier is an object and passes untouched, so sealing the same machine
// again doesn't hash a hash.
void sealValue(json& value) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        value = makeVerifier(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
}

void sealList(json& object, const char* name) {
    const auto list = object.find(name);
    if (list != object.end() && list->is_array()) {
        for (json& value : *list) {
            sealValue(value);
        }
    }
}

std::atomic<CalendarSource> g_calendar{nullptr};

}  // namespace

json makeVerifier(const std::uint8_t* bytes, std::size_t length) {
    static std::mt19937_64 generator{std::random_device{}()};
    std::uint8_t salt[8];
    const std::uint64_t value = generator();
    std::memcpy(salt, &value, sizeof salt);
    // The salt is hashed as this 16-digit text, not as its 8 raw bytes, because the text is what
    // verifies reads back.
    const std::string saltText = hexOf(salt, sizeof salt);
    return json{{"salt", saltText}, {"verifier", digest(saltText, bytes, length)}};
}

bool isSecretValue(const json& value) {
    if (value.is_string()) {
        return true;
    }
    // The size test refuses an object with extra members. The length and digits of the two texts
    // aren't checked.
    if (!value.is_object() || value.size() != 2) {
        return false;
    }
    const auto salt = value.find("salt");
    const auto verifier = value.find("verifier");
    return salt != value.end() && salt->is_string() && verifier != value.end() && verifier->is_string();
}

bool verifies(const json& stored, const std::uint8_t* bytes, std::size_t length) {
    if (stored.is_string()) {
        const std::string& text = stored.get_ref<const std::string&>();
        // Comparing the sizes first keeps memcmp within both buffers.
        return text.size() == length && std::memcmp(text.data(), bytes, length) == 0;
    }
    // Must come before the members are read below: indexing a constant object by a key it lacks is
    // undefined in this JSON library.
    if (!isSecretValue(stored)) {
        return false;
    }
    return digest(stored["salt"].get<std::string>(), bytes, length) == stored["verifier"].get<std::string>();
}

void sealSecrets(json& machine) {
    const auto controllers = machine.find("controllers");
    if (controllers == machine.end() || !controllers->is_array()) {
        return;
    }
    for (json& controller : *controllers) {
        if (!controller.is_object()) continue;
        const auto encryption = controller.find("encryption");
        // Missing or wrongly typed parts are passed over, here and below, so a partial machine is
        // sealed as far as it goes.
        if (encryption == controller.end() || !encryption->is_object()) continue;
        for (const char* name : kSecretFields) {
            const auto field = encryption->find(name);
            if (field != encryption->end()) sealValue(*field);
        }
        sealList(*encryption, "importedKeys");
        const auto remote = encryption->find("remoteKey");
        if (remote != encryption->end() && remote->is_object()) {
            const auto name = remote->find("name");
            if (name != remote->end()) sealValue(*name);
            sealList(*remote, "knownKeys");
        }
    }
}

namespace {

// Miniport pass-through requests: the command block and the data.
constexpr std::size_t kCdbAt = 40;
constexpr std::size_t kDataAt = 148;

struct SecretFieldSet {
    std::uint32_t subCommand;
    const char* structure;
    const char* fields[2];
};

// Each row gives a sub-command, the structure of its data and up to two secret fields, with
// nullptr for an unused slot. A sub-command without a row yields no ranges, so a new one that
// carries secrets needs its row here.
const SecretFieldSet kEncryptionSecrets[] = {
    {0x0A, "ENCRYPTION_IKEK", {"bPassword", "bIKEK"}},
    {0x0C, "ENCRYPTION_PASSWORD", {"bMyPassword", "bNewPassword"}},
    {0x0D, "ENCRYPTION_SET_MODE", {"bPassword", nullptr}},
    {0x0E, "ENCRYPTION_LOCAL_KEK_CACHE", {"bPassword", nullptr}},
    {0x10, "ENCRYPTION_REKEY", {"bPassword", nullptr}},
    {0x11, "ENCRYPTION_LOCK_FIRMWARE", {"bPassword", nullptr}},
    {0x12, "ENCRYPTION_RETURN_TO_FACTORY", {"bKEK", "bPassword"}},
    {0x13, "ENCRYPTION_LOCAL_KEK", {"bPassword", "bLocalKEK"}},
    {0x14, "ENCRYPTION_VERIFY_PASSWORD", {"bPassword", nullptr}},
    {0x15, "ENCRYPTION_PASSWORD_RECOVERY_PARAMS", {"bPassword", "bAnswer"}},
    {0x16, "ENCRYPTION_PASSWORD_RECOVERY_PARAMS_CHECK", {"bAnswer", "bNewPassword"}},
    {0x17, "ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT", {"bPassword", "bKeyName"}},
    {0x19, "ENCRYPTION_BOOT_PASSWORD", {"bPassword", "bBootPassword"}},
    {0x1A, "ENCRYPTION_UNLOCK_VOLUMES", {"bBootPassword", nullptr}},
    {0x1B, "ENCRYPTION_BOOT_PASSWORD", {"bPassword", "bBootPassword"}},
    {0x1C, "ENCRYPTION_BOOT_PASSWORD", {"bPassword", "bBootPassword"}},
    {0x1D, "ENCRYPTION_BOOT_PASSWORD", {"bPassword", "bBootPassword"}},
    {0x20, "ENCRYPTION_ROLE_SERVICES", {"bPassword", nullptr}},
    {0x21, "ENCRYPTION_ROLE_SERVICES_RESET", {"bPassword", nullptr}},
};

}  // namespace

// Offsets count from the start of the request. A range may reach past length, so the caller must
// bound it, as maskedHex does.
std::vector<std::pair<std::size_t, std::size_t>> secretRanges(const std::uint8_t* in, std::size_t length) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    // Command bytes 40 to 55 must be present before one is read; a shorter request yields no
    // ranges.
    if (in == nullptr || length < kCdbAt + 16) {
        return ranges;
    }
    const std::uint8_t* cdb = in + kCdbAt;
    if (cdb[0] == 0x86) {  // ACCESS CONTROL IN: the key in the command block
        ranges.emplace_back(kCdbAt + 2, 8);
    } else if (cdb[0] == 0x87) {  // ACCESS CONTROL OUT: the key (and a new one) in the list
        if (cdb[1] == 0x00 || cdb[1] == 0x19) {
            ranges.emplace_back(kDataAt + 4, 16);
        } else if (cdb[1] == 0x01) {
            ranges.emplace_back(kDataAt + 4, 8);
        }
    } else if (cdb[0] == 0x27 && cdb[6] == 0x1E) {
        const std::uint32_t sub = bigEndian(cdb + 2, 4);
        for (const SecretFieldSet& set : kEncryptionSecrets) {
            if (set.subCommand != sub) continue;
            for (const char* name : set.fields) {
                if (name == nullptr) continue;
                const Dictionary::FieldRecord& field = fieldOf(set.structure, name);
                ranges.emplace_back(kDataAt + field.offset, field.size);
            }
        }
    }
    return ranges;
}

// The buffer must hold at least "logged" bytes. Ranges are sought with the full length, so a
// secret is masked even if the logged part is too short to recognise the command. A secret at
// bytes 42 to 49 becomes "x" at characters 84 to 99, except that zero bytes stay "00".
std::string maskedHex(const std::uint8_t* in, std::size_t length, std::size_t logged) {
    std::string text = hexOf(in, logged);
    for (const auto& [offset, size] : secretRanges(in, length)) {
        for (std::size_t i = offset; i < offset + size && i < logged; ++i) {
            if (in[i] != 0) {
                text[2 * i] = 'x';
                text[2 * i + 1] = 'x';
            }
        }
    }
    return text;
}

void setCalendarSource(CalendarSource source) {
    g_calendar.store(source);
}

std::int64_t calendarSeconds() {
    // Loaded once, so that a source replaced between the test and the call can't turn into a null
    // call. Setting nullptr brings back the C library's time.
    const CalendarSource source = g_calendar.load();
    return source != nullptr ? source() : static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace Emulator
