// Encryption (BMIC 0x1E): the sense answers built from the controller's
// "encryption" object and the set sub-commands that change it. Secrets are
// compared with the verifiers the state holds and stored only as verifiers.

#include "emulation/machine/kestrel/controller_internal.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "emulation/machine/emulated_secrets.h"

namespace Emulator {

namespace Kestrel {

using nlohmann::json;

namespace {

// Also the mask of the bits a role change may touch: sub-command 0x20 refuses a word that differs
// from the held one above bit 22.
constexpr std::uint32_t kCryptoOfficerDefaultServices = 0x7FFFFFu;  // bits 0 to 22
constexpr std::uint32_t kUserDefaultServices = 0x20408u;             // set and verify password, password status

// Static, so that objectOf can hand out a reference that outlives the call; a local object would
// leave its callers with a dangling one.
const json& emptyObject() {
    static const json empty = json::object();
    return empty;
}

// A missing member and one of another type both read as an empty object, so a caller can look up
// fields in the result without a check of its own and gets their fallbacks. The reference points
// into the given object and ends with it.
const json& objectOf(const json& object, const char* name) {
    const json* member = optionalMember(object, name);
    return member != nullptr && member->is_object() ? *member : emptyObject();
}

// The fallback also covers a member that is present but is no whole number. Most callers narrow
// the result to 32 bits.
std::uint64_t number(const json& object, const char* name, std::uint64_t fallback) {
    const json* member = optionalMember(object, name);
    std::uint64_t value = 0;
    return member != nullptr && wholeNumber(*member, value) ? value : fallback;
}

// With 0 for a missing time, a lock-out without an end counts as long over, and a job without a
// start as begun at second 0.
std::int64_t signedNumber(const json& object, const char* name) {
    const json* member = optionalMember(object, name);
    return member != nullptr && member->is_number_integer() ? member->get<std::int64_t>() : 0;
}

// Missing means false here. Where missing must mean true, as for "supported", the code calls
// flagField with that fallback instead.
bool flag(const json& object, const char* name) {
    const json* member = optionalMember(object, name);
    return member != nullptr && member->is_boolean() && member->get<bool>();
}

// Tells presence, not value: a password or key counts as set as soon as its verifier is there.
bool has(const json& object, const char* name) {
    return optionalMember(object, name) != nullptr;
}

std::string text(const json& object, const char* name) {
    const json* member = optionalMember(object, name);
    return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// In these four helpers every role but 0 gives the user's field, so a role taken from a block must
// be checked against 1 before it gets here; otherwise role 7 would act on the user.
const char* attemptsField(std::uint32_t role) { return role == 0 ? "cryptoAttempts" : "userAttempts"; }
const char* lockedUntilField(std::uint32_t role) { return role == 0 ? "cryptoLockedUntil" : "userLockedUntil"; }
const char* passwordField(std::uint32_t role) { return role == 0 ? "cryptoOfficerPassword" : "userPassword"; }
const char* servicesField(std::uint32_t role) { return role == 0 ? "cryptoOfficerServices" : "userServices"; }

// Three layers: the role's own word, then the default named in the state, then the constant.
// Sub-command 0x21 relies on this, as it only erases the own words.
std::uint32_t services(const json& e, std::uint32_t role) {
    const std::uint32_t fallback =
        role == 0 ? static_cast<std::uint32_t>(number(e, "defaultCryptoOfficerServices", kCryptoOfficerDefaultServices))
                  : static_cast<std::uint32_t>(number(e, "defaultUserServices", kUserDefaultServices));
    return static_cast<std::uint32_t>(number(e, servicesField(role), fallback));
}

std::uint32_t maxAttempts(const json& e) { return static_cast<std::uint32_t>(number(e, "maxAttempts", 5)); }

// The attempts left: the maximum again once a lock-out has ended.
std::uint32_t attemptsLeft(const json& e, std::uint32_t role, std::int64_t now) {
    // No counter stored means no wrong try yet, hence the maximum.
    const std::uint32_t left = static_cast<std::uint32_t>(number(e, attemptsField(role), maxAttempts(e)));
    // The stored 0 is only read as the maximum, not rewritten. With the lock-out ending at 1000
    // and a maximum of 5, second 999 gives 0 and second 1000 gives 5; the field changes at the
    // next wrong or right password.
    if (left == 0 && now >= signedNumber(e, lockedUntilField(role))) {
        return maxAttempts(e);
    }
    return left;
}

// Works from attemptsLeft, so both values of the password status agree. With a maximum above 0, a
// result of 0 there means the end still lies ahead: an end at 1300 seen at 1100 gives 200 seconds.
std::uint32_t lockoutLeft(const json& e, std::uint32_t role, std::int64_t now) {
    if (attemptsLeft(e, role, now) != 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(signedNumber(e, lockedUntilField(role)) - now);
}

// Held to 15 because sub-command 6 of encryptionSense reports the boot attempts in four bits.
std::uint32_t maxBootAttempts(const json& e) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(number(e, "maxBootAttempts", 15), 15));
}

// The bytes of a field up to its first zero byte.
Bytes fieldBytes(const Bytes& block, const char* structure, const char* name, std::size_t limit = 0xFFFF) {
    // Stops at the field's size, the limit or the block's end, whichever comes first. "abc" padded
    // with zeros gives three bytes, a field filled to its end gives all of them, and a leading
    // zero gives an empty result, which callers take as "not given".
    const Dictionary::FieldRecord& field = fieldOf(structure, name);
    Bytes out;
    for (std::size_t i = 0; i < field.size && i < limit && field.offset + i < block.size(); ++i) {
        const std::uint8_t b = block[field.offset + i];
        if (b == 0) break;
        out.push_back(b);
    }
    return out;
}

// Little-endian, as wide as the dictionary says the field is, then narrowed to 32 bits.
std::uint32_t fieldValue(const Bytes& block, const char* structure, const char* name) {
    const Dictionary::FieldRecord& field = fieldOf(structure, name);
    return static_cast<std::uint32_t>(readLE(block, field.offset, field.size));
}

// An empty input matches nothing and a missing verifier is matched by nothing, so a role with no
// password set cannot be opened by leaving the password blank.
bool secretMatches(const json& e, const char* name, const Bytes& bytes) {
    const json* stored = optionalMember(e, name);
    return stored != nullptr && !bytes.empty() && verifies(*stored, bytes.data(), bytes.size());
}

json verifierOf(const Bytes& bytes) { return makeVerifier(bytes.data(), bytes.size()); }

bool anyEncryptedDrive(const Model& m) {
    for (const auto& [number, ld] : m.logical) {
        if (ld.entry.is_object() && flag(ld.entry, "encrypted")) return true;
    }
    return false;
}

// The answer of a refused set: sense key 5, nothing changed.
StateChange refused() {
    // Neither model nor state is filled in; refusedChanging tells a refusal by the null model.
    StateChange change;
    change.result = invalidFieldInParameters();
    return change;
}

// A set accepted: the state becomes `next`.
StateChange accepted(json next, std::size_t transferred) {
    StateChange change;
    // The whole new state is read back before it is taken. One that readModel rejects becomes a
    // refusal, so no sub-command can leave behind a state that cannot be loaded.
    try {
        change.model = readModel(next);
    } catch (const ControllerStateError&) {
        return refused();
    }
    // Only after readModel, since the move empties next.
    change.state = std::move(next);
    change.result.transferred = transferred;
    change.result.stateChanged = true;
    return change;
}

// A refusal that still changes the state (a wrong password lowers the attempts).
StateChange refusedChanging(json next) {
    // Goes through accepted to get the checked state and model, then puts the failure over the
    // result. stateChanged stays true, which marks the lowered counter as a change to keep
    // although the host sees a check condition.
    StateChange change = accepted(std::move(next), 0);
    // The new state was not readable: this is already a plain refusal with nothing to keep.
    if (change.model == nullptr) return change;
    change.result.scsiStatus = ScsiStatusCheckCondition;
    change.result.commandStatus = CommandStatus::TargetStatus;
    change.result.sense = invalidFieldInParameters().sense;
    return change;
}

// Whether the role and password of a set block open it and the role holds
// the privilege (0: none asked).
bool credentialsOpen(const json& e, std::uint32_t role, const Bytes& password, std::uint32_t privilege, std::int64_t now) {
    // The role is tested first because the field helpers take any nonzero role for the user. A
    // role that is locked out fails even with the right password. Nothing is counted here: only
    // sub-commands 0x14 and 0x16 lower the attempts.
    if (role > 1 || attemptsLeft(e, role, now) == 0 || !secretMatches(e, passwordField(role), password)) {
        return false;
    }
    // One common bit is enough. For 0x1B, whose mask is 0x12000, a role holding either 0x10000 or
    // 0x2000 passes.
    return privilege == 0 || (services(e, role) & privilege) != 0;
}

// One row for each set sub-command. The structure gives both the least length of the data and the
// layout its fields are read by.
struct SetRule {
    std::uint32_t subCommand;
    const char* structure;
    std::uint32_t privilege;  // 0: the block carries no credentials checked here
};

// A row with a privilege must name a structure that has dwRole and bPassword, as encryptionSet
// reads both before its switch. A sub-command without a row, such as 0x0F, is refused as a bad
// command field; a new row also needs its case in the switch, or the default there refuses it.
const SetRule kRules[] = {
    {0x0A, "ENCRYPTION_IKEK", 0x2},
    {0x0B, "ENCRYPTION_SERVER_NAME", 0},
    {0x0C, "ENCRYPTION_PASSWORD", 0},
    {0x0D, "ENCRYPTION_SET_MODE", 0x10},
    {0x0E, "ENCRYPTION_LOCAL_KEK_CACHE", 0x20},
    {0x10, "ENCRYPTION_REKEY", 0x40},
    {0x11, "ENCRYPTION_LOCK_FIRMWARE", 0x80},
    {0x12, "ENCRYPTION_RETURN_TO_FACTORY", 0},
    {0x13, "ENCRYPTION_LOCAL_KEK", 0x400000},
    {0x14, "ENCRYPTION_VERIFY_PASSWORD", 0},
    {0x15, "ENCRYPTION_PASSWORD_RECOVERY_PARAMS", 0x800},
    {0x16, "ENCRYPTION_PASSWORD_RECOVERY_PARAMS_CHECK", 0},
    {0x17, "ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT", 0x8000},
    {0x18, "ENCRYPTION_RESCAN_KEYS", 0},
    {0x19, "ENCRYPTION_BOOT_PASSWORD", 0x2000},
    {0x1A, "ENCRYPTION_UNLOCK_VOLUMES", 0},
    {0x1B, "ENCRYPTION_BOOT_PASSWORD", 0x10000 | 0x2000},
    {0x1C, "ENCRYPTION_BOOT_PASSWORD", 0x4000},
    {0x1D, "ENCRYPTION_BOOT_PASSWORD", 0x4000},
    {0x20, "ENCRYPTION_ROLE_SERVICES", 0x40000},
    {0x21, "ENCRYPTION_ROLE_SERVICES_RESET", 0x200000},
};

// A wrong password of the role: one attempt less, a lock-out at none left.
void lowerAttempts(json& e, std::uint32_t role, std::int64_t now) {
    // Asks attemptsLeft rather than the field, so that a lock-out which has ended starts from the
    // maximum: a stored 0 with a maximum of 5 becomes 4.
    const std::uint32_t left = attemptsLeft(e, role, now);
    // A try during the lock-out changes nothing, so it does not push the end further away either.
    if (left == 0) return;
    e[attemptsField(role)] = left - 1;
    // The last attempt is being used up, so the end must be stored along with the 0. Without it
    // attemptsLeft would find no time, or an old one, and give the full count back at once.
    if (left == 1) {
        e[lockedUntilField(role)] = now + static_cast<std::int64_t>(number(e, "lockoutSeconds", 300));
    }
}

// The old end goes with the counter, leaving no trace of an earlier lock-out. The maximum comes
// from the same object that is changed.
void restoreAttempts(json& e, std::uint32_t role) {
    e[attemptsField(role)] = maxAttempts(e);
    e.erase(lockedUntilField(role));
}


// ---------------------------------------------------------------- logical drives

const json* jobOf(const LogicalDrive& ld) {
    // Null stands for no job. A finished job is not removed from the entry by the clock, so a
    // result here does not mean that one still runs; jobBlocksLeft decides that.
    const json* job = ld.entry.is_object() ? optionalMember(ld.entry, "encryptionJob") : nullptr;
    return job != nullptr && job->is_object() ? job : nullptr;
}

// The blocks the drive's rekey or encode job has still to go; 0: none runs.
std::uint64_t jobBlocksLeft(const Model& m, const LogicalDrive& ld, std::int64_t now) {
    const json* job = jobOf(ld);
    // A rate of 0 makes every job finish the moment it starts.
    if (job == nullptr || m.encryptionJobRate == 0) return 0;
    const std::uint64_t work = ld.configuration.blocks;
    const std::int64_t started = signedNumber(*job, "started");
    // A start ahead of the clock counts as no time passed; the unsigned difference would otherwise
    // wrap to a huge value and end the job.
    const std::uint64_t elapsed = now > started ? static_cast<std::uint64_t>(now - started) : 0;
    // Tested before the product below, which keeps that product at or under the drive's size and
    // so from overflowing. With 1000 blocks at 300 a second the bound is 4: second 3 has 900 done
    // and 100 left, second 4 gives 0.
    if (elapsed >= work / m.encryptionJobRate + 1) return 0;
    const std::uint64_t done = elapsed * m.encryptionJobRate;
    // Equality is reached when the rate divides the size: 900 blocks at 300 a second are done
    // after exactly 3 seconds.
    return done >= work ? 0 : work - done;
}

bool driveEncrypted(const LogicalDrive& ld) { return ld.entry.is_object() && flag(ld.entry, "encrypted"); }

// The rekey request (0x10) by its key type: 1 rekeys every encrypted drive,
// 2 one, 4 encodes a plaintext drive keeping its data, 8 gives a drive a new
// key without its data (its held blocks are dropped, its data generation
// advances), 16 makes a drive plaintext. A drive whose job runs takes none.
StateChange rekeyRequest(const Model& m, const json& state, const Bytes& block, const char* s, std::size_t length,
                         std::int64_t now) {
    // The caller has checked the privilege and that the "encryption" object exists, which this
    // lookup in a const object needs.
    const json& e = state["encryption"];
    const std::uint32_t type = fieldValue(block, s, "dwKeyType");
    const std::uint32_t unit = fieldValue(block, s, "dwLogicalUnit");
    if (!flag(e, "enabled")) return refused();
    std::vector<std::uint16_t> targets;
    // All or nothing: a running job on any drive refuses the whole request, before the state is
    // touched. The unit in the block is not looked at.
    if (type == 1) {
        for (const auto& [unitNumber, ld] : m.logical) {
            if (jobBlocksLeft(m, ld, now) != 0) return refused();
            if (driveEncrypted(ld)) targets.push_back(unitNumber);
        }
        if (targets.empty()) return refused();
    } else {
        // Checked before the cast, which would otherwise turn unit 0x10001 into drive 1.
        const LogicalDrive* ld = unit <= 0xFFFF ? findLogical(m, static_cast<std::uint16_t>(unit)) : nullptr;
        if (ld == nullptr || jobBlocksLeft(m, *ld, now) != 0) return refused();
        const bool encrypted = driveEncrypted(*ld);
        // Type 2 needs an encrypted drive, 4 a plaintext one, and 16 a controller that allows
        // mixed volumes. Type 8 takes either kind of drive.
        if ((type == 2 && !encrypted) || (type == 4 && encrypted) || (type == 16 && !flag(e, "mixedVolumes")) ||
            (type != 2 && type != 4 && type != 8 && type != 16)) {
            return refused();
        }
        targets.push_back(ld->number);
    }
    json next = state;
    for (const std::uint16_t target : targets) {
        // Read anew for each target, because the pass before has rewritten the state; a model from
        // before the loop would not hold those changes.
        const std::unique_ptr<Model> current = readModel(next);
        // A copy, as the model is const. Targets come from the drives of the model, so the lookup
        // finds one.
        LogicalDrive drive = *findLogical(*current, target);
        if (!drive.entry.is_object()) drive.entry = json::object();
        json& entry = drive.entry;
        // Any job still recorded has ended by now, as a running one was refused above. Types 8 and
        // 16 leave the drive without a job.
        entry.erase("encryptionJob");
        switch (type) {
        case 1:
        case 2:
            // Only the start is stored. Progress is worked out from the clock each time it is
            // asked for, so nothing has to update the entry while the job runs.
            entry["encryptionJob"] = json{{"kind", "rekey"}, {"started", now}};
            break;
        case 4:
            // Set at the start, not at the end, of the encoding. While the job runs
            // reportEncryption shows the migration flag in its place.
            entry["encrypted"] = true;
            entry["encryptionJob"] = json{{"kind", "encode"}, {"started", now}};
            break;
        case 8:
            entry["encrypted"] = true;
            entry["dataGeneration"] = number(entry, "dataGeneration", 0) + 1;
            drive.blocks.clear();
            break;
        default:
            entry["encrypted"] = false;
            break;
        }
        next = rewriteState(next, *current, target, &drive, current->nextIdentifier);
    }
    return accepted(std::move(next), length);
}
}  // namespace

// Must hold before state["encryption"] is read from a const state: nlohmann's const operator[]
// does not allow a missing key.
bool encryptionPresent(const json& state) {
    const json* e = optionalMember(state, "encryption");
    return e != nullptr && e->is_object();
}

void readEncryption(const json& state, Model& m) {
    const json* member = optionalMember(state, "encryption");
    // Without the object the model keeps the encryption values it came with.
    if (member == nullptr) return;
    if (!member->is_object()) stateError("encryption", "must be an object");
    const json& e = *member;
    // Each secret may be written as plain text or as a verifier; anything else is a state error.
    for (const char* name : {"cryptoOfficerPassword", "userPassword", "bootPassword", "recoveryAnswer", "localMasterKey"}) {
        if (const json* secret = optionalMember(e, name); secret != nullptr && !isSecretValue(*secret)) {
            stateError(std::string("encryption.") + name, "must be a text or a verifier");
        }
    }
    for (const char* name : {"enabled", "standalone", "mixedVolumes", "selfTestFailed", "busy", "firmwareLocked",
                             "bootPasswordSuspended", "locked", "supported"}) {
        // Called for its check alone, the value is dropped. The fallback of false thus has no
        // effect on "supported", which is read with true further down.
        flagField(e, name, "encryption.", false);
    }
    for (const char* name : {"maxAttempts", "lockoutSeconds", "cryptoAttempts", "userAttempts", "maxBootAttempts",
                             "bootAttempts", "cryptoOfficerServices", "userServices", "defaultCryptoOfficerServices",
                             "defaultUserServices"}) {
        // Also only a check. The upper bound is the largest 32-bit value, which fits the 32-bit
        // casts made where these fields are used.
        unsignedField(e, name, "encryption.", 0, 0, 0xFFFFFFFFu);
    }
    // An "encryption" object that does not mention "supported" counts as supporting it; only an
    // explicit false turns the set sub-commands away.
    m.encryption = flagField(e, "supported", "encryption.", true);
    m.encryptionJobRate = unsignedField(e, "jobRate", "encryption.", 0, 0, 0xFFFFFFFFFFFFull);
    const json& remote = objectOf(e, "remoteKey");
    const json& cache = objectOf(e, "keyCache");
    // Built once for each reading of the state. Enabled with a local master key and nothing else
    // gives bits 0 and 17, 0x20001; enabled without any key gives bits 0 and 24, 0x1000001.
    // encryptionOfWrittenDrive later tests bit 0.
    std::uint32_t status = 0;
    const auto bit = [&status](unsigned n, bool on) { if (on) status |= 1u << n; };
    bit(0, flag(e, "enabled"));
    bit(2, flag(e, "standalone"));
    bit(3, flag(e, "selfTestFailed"));
    bit(9, flag(e, "busy"));
    bit(10, flag(cache, "enabled"));
    // This bit and bits 12, 16 and 17 tell only that a secret is set.
    bit(11, has(e, "cryptoOfficerPassword"));
    bit(12, has(e, "userPassword"));
    bit(14, flag(e, "firmwareLocked"));
    bit(16, has(e, "recoveryAnswer"));
    bit(17, has(e, "localMasterKey"));
    bit(19, flag(e, "mixedVolumes"));
    // Volumes can be created only once the enabled controller has a key.
    bit(24, flag(e, "enabled") && !has(e, "localMasterKey") && !flag(remote, "set"));
    bit(27, flag(remote, "set"));
    m.encryptionStatus = status;
}

Bytes encryptionSense(const Model& m, const json& state, std::uint32_t sub) {
    // Sub-commands 6, 7, 8 and 10 write into these zeros; 1, 2, 3 and 9 return a block of their
    // structure instead. A controller without encryption and an unknown sub-command both answer
    // with the zeros as they are.
    Bytes bytes(512, 0);
    if (!encryptionPresent(state)) {
        return bytes;
    }
    (void)m;
    const json& e = state["encryption"];
    // One reading of the clock for the whole answer, so that attempts and lock-out seconds belong
    // to the same moment.
    const std::int64_t now = calendarSeconds();
    switch (sub) {
    case 1: {
        // The fallbacks for the limits, 1 to 10 attempts and an interval of 1 to 60, are repeated
        // in sub-command 0x0E of encryptionSet. Change both together, or the controller reports
        // limits it does not enforce.
        const json& cache = objectOf(e, "keyCache");
        Block b("ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES", 0);
        b.set("dwSupportedBits", flagField(cache, "supported", "encryption.keyCache.", true) ? 7 : 0);
        b.set("wMinRetryAttempts", number(cache, "minRetryAttempts", 1));
        b.set("wMaxRetryAttempts", number(cache, "maxRetryAttempts", 10));
        b.set("wCurrentRetryAttempts", number(cache, "retryAttempts", 3));
        b.set("wMinRetryInterval", number(cache, "minRetryInterval", 1));
        b.set("wMaxRetryInterval", number(cache, "maxRetryInterval", 60));
        b.set("wCurrentRetryInterval", number(cache, "retryInterval", 10));
        b.set("dwFlags", flag(cache, "enabled") ? 1 : 0);
        return b.bytes();
    }
    case 2: {
        Block b("ENCRYPTION_ROLE_ATTRIBUTES", 0);
        b.set("dwNumberOfROles", 2);
        b.set("bRoleValue0", 0);
        b.text("bRoleType0", "Crypto Officer", '\0');
        b.set("dwSupportedDetailField0", services(e, 0));
        b.set("bRoleValue1", 1);
        b.text("bRoleType1", "User", '\0');
        b.set("dwSupportedDetailField1", services(e, 1));
        return b.bytes();
    }
    case 3: {
        Block b("ENCRYPTION_PASSWORD_RECOVERY", 0);
        b.text("bQuestion", text(e, "recoveryQuestion"), '\0');
        return b.bytes();
    }
    case 6: {
        // Bit 0 a boot password, bit 1 locked, bit 2 suspended, bits 12 to 15 the attempts left.
        // Password set, locked and 14 attempts left gives 0xE003.
        std::uint32_t word = 0;
        if (has(e, "bootPassword")) word |= 1;
        if (flag(e, "locked")) word |= 2;
        if (flag(e, "bootPasswordSuspended")) word |= 4;
        word |= std::min<std::uint32_t>(static_cast<std::uint32_t>(number(e, "bootAttempts", maxBootAttempts(e))), 15) << 12;
        writeLE(bytes, 0, 2, word);
        return bytes;
    }
    case 7: {
        const json& remote = objectOf(e, "remoteKey");
        const json* polls = optionalMember(remote, "ikekPolls");
        json poll = json::object();
        if (polls != nullptr && polls->is_array() && !polls->empty()) {
            // Counted from the last key set on; before any, the last answer.
            const std::size_t read = static_cast<std::size_t>(number(remote, "pollsRead", polls->size() - 1));
            // The index is held to the last entry, so a counter past the end repeats that one.
            // This only reads the counter; encryptionPoll moves it.
            poll = (*polls)[std::min(read, polls->size() - 1)];
        } else if (has(remote, "name")) {
            const bool found = flag(remote, "set");
            // With no listed answers they follow from the last key set. A key found while
            // replacing another gives 3, 3, 3; an unknown first key gives 4, 0, 0.
            poll = json{{"ikek", found ? 3 : 4}, {"reset", flag(remote, "replacing") ? (found ? 3 : 4) : 0},
                        {"controllerKey", found ? 3 : 0}};
        }
        bytes[0] = static_cast<std::uint8_t>(number(poll, "ikek", 0));
        bytes[1] = static_cast<std::uint8_t>(number(poll, "reset", 0));
        bytes[2] = static_cast<std::uint8_t>(number(poll, "controllerKey", 0));
        return bytes;
    }
    case 8:
        writeLE(bytes, 0, 4, 1);
        writeLE(bytes, 4, 4, flag(e, "locked") ? 0x8 : 0);
        return bytes;
    case 9: {
        Block b("ENCRYPTION_PASSWORD_STATUS", 0);
        b.set("dwNumberOfRoles", 2);
        b.set("dwCryptoAttemptsRemaining", attemptsLeft(e, 0, now));
        b.set("dwCryptoLockoutSecondsRemaining", lockoutLeft(e, 0, now));
        b.set("dwUserAttemptsRemaining", attemptsLeft(e, 1, now));
        b.set("dwUserLockoutSecondsRemaining", lockoutLeft(e, 1, now));
        return b.bytes();
    }
    case 10: {
        const json& remote = objectOf(e, "remoteKey");
        bytes[0] = static_cast<std::uint8_t>(number(remote, "retrievalStatus", 0));
        bytes[1] = static_cast<std::uint8_t>(number(remote, "connectionStatus", 0));
        return bytes;
    }
    default:
        return bytes;
    }
}

// Steps the counter that picks the answer of sense sub-command 7, which encryptionSense cannot do
// itself as it gets the state const. With three answers it goes 0, 1, 2 and then stays. The state
// must hold an "encryption" object.
StateChange encryptionPoll(const json& state) {
    StateChange change;
    const json& remote = objectOf(state["encryption"], "remoteKey");
    const json* polls = optionalMember(remote, "ikekPolls");
    if (polls == nullptr || !polls->is_array() || polls->empty() || !has(remote, "pollsRead")) {
        return change;  // no key set to retrieve, or answers that never move: nothing to count
    }
    json next = state;
    json& counted = next["encryption"]["remoteKey"];
    const std::uint64_t read = number(counted, "pollsRead", 0);
    if (read + 1 >= polls->size()) {
        return change;  // on the last answer already, which repeats
    }
    counted["pollsRead"] = read + 1;
    change.state = std::move(next);
    // Read from change.state, since next has just been moved from.
    change.model = readModel(change.state);
    change.result.stateChanged = true;
    return change;
}

// The checks run from the outside in: data direction, sub-command, length, credentials, then the
// fields of the block. Every case works on a copy of the state, so a refusal only has to drop it,
// and the changes meet again in accepted.
StateChange encryptionSet(const Model& m, const json& state, const BmicCommand& bmic, const ScsiRequest& request) {
    if (request.direction != DataDirection::ToDevice || request.data == nullptr) {
        StateChange change;
        change.result = parameterListLength();
        return change;
    }
    const SetRule* rule = nullptr;
    for (const SetRule& r : kRules) {
        // The block number of the command carries the sub-command.
        if (r.subCommand == bmic.block) rule = &r;
    }
    // The fault lies in the command itself here, so the sense names the CDB and not the
    // parameters.
    if (!encryptionPresent(state) || !m.encryption || rule == nullptr) {
        StateChange change;
        change.result = invalidFieldInCdb();
        return change;
    }
    // The shorter of what the command announces and what the host supplied. Data beyond the
    // structure is not read, but it counts as transferred.
    const std::size_t length = std::min(bmic.asked, request.dataLength);
    if (length < sizeOf(rule->structure)) {
        StateChange change;
        change.result = parameterListLength();
        return change;
    }
    const Bytes block(request.data, request.data + sizeOf(rule->structure));
    const char* s = rule->structure;
    // Checks read e, the state as it was; changes go to ne, inside the copy. Both references hold
    // only while their states stay in place, so ne must not be used once next has been moved.
    const json& e = state["encryption"];
    const std::int64_t now = calendarSeconds();
    json next = state;
    json& ne = next["encryption"];

    // Rows with privilege 0 skip this: 0x0C, 0x12, 0x14, 0x16 and 0x1A test a password, key or
    // answer in their own case.
    if (rule->privilege != 0) {
        const std::uint32_t role = fieldValue(block, s, "dwRole");
        // The limit of 16 is the same wherever a role's password is set or compared. Were it to
        // differ, a long password could be stored that no later input matches.
        if (!credentialsOpen(e, role, fieldBytes(block, s, "bPassword", 16), rule->privilege, now)) {
            return refused();
        }
    }
    switch (rule->subCommand) {
    case 0x0A: {  // the remote key-encryption key
        const Bytes name = fieldBytes(block, s, "bIKEK");
        if (name.empty()) return refused();
        json& remote = ne["remoteKey"];
        // The lookup above creates a null member where there was none.
        if (!remote.is_object()) remote = json::object();
        bool known = false;
        if (const json* keys = optionalMember(remote, "knownKeys"); keys != nullptr && keys->is_array()) {
            // Known keys are those the emulated key server would find; the name is compared with
            // each entry, as it cannot be looked up in verifiers.
            for (const json& key : *keys) known = known || verifies(key, name.data(), name.size());
        }
        // Must come before "set" is overwritten, since it records whether the key before this one
        // had been found.
        remote["replacing"] = flag(remote, "set");
        remote["name"] = verifierOf(name);
        remote["set"] = known;
        // Starts the listed answers from the first again, and lets encryptionPoll count at all.
        remote["pollsRead"] = 0;
        break;
    }
    case 0x0B:
    {
        const Bytes name = fieldBytes(block, s, "bServerName");
        // Kept as plain text. An empty name is accepted and clears the old one.
        ne["serverName"] = std::string(name.begin(), name.end());
        break;
    }
    case 0x0C: {
        const std::uint32_t myRole = fieldValue(block, s, "dwMyRole");
        const std::uint32_t toChange = fieldValue(block, s, "dwRoleToChange");
        const Bytes mine = fieldBytes(block, s, "bMyPassword", 16);
        const Bytes fresh = fieldBytes(block, s, "bNewPassword", 16);
        if (toChange > 1 || fresh.empty()) return refused();
        if (!has(e, "cryptoOfficerPassword")) {
            // The first set-up: the crypto officer, with no password yet, sets its own.
            if (myRole != 0 || toChange != 0 || !mine.empty()) return refused();
        } else if (!credentialsOpen(e, myRole, mine, toChange == 0 ? 0x80000 : 0x100000, now)) {
            return refused();
        }
        ne[passwordField(toChange)] = verifierOf(fresh);
        // A new password also ends a lock-out of the role that gets it.
        restoreAttempts(ne, toChange);
        break;
    }
    case 0x0D: {
        if (flag(e, "selfTestFailed")) return refused();
        const std::uint32_t action = fieldValue(block, s, "dwAction");
        // Bits above 2 are refused, not ignored. The three settings are replaced together: action
        // 5 enables encryption with mixed volumes and turns standalone off.
        if ((action & ~7u) != 0) return refused();
        ne["enabled"] = (action & 1) != 0;
        ne["standalone"] = (action & 2) != 0;
        ne["mixedVolumes"] = (action & 4) != 0;
        break;
    }
    case 0x0E: {
        json& cache = ne["keyCache"];
        if (!cache.is_object()) cache = json::object();
        if (!flagField(cache, "supported", "encryption.keyCache.", true)) return refused();
        const std::uint32_t control = fieldValue(block, s, "dwControl");
        const std::uint32_t attempts = fieldValue(block, s, "wRetryAttempts");
        const std::uint32_t interval = fieldValue(block, s, "wRetryInterval");
        // The limits apply even when the cache is being turned off, so with the defaults a control
        // of 0 with 0 attempts is refused.
        if (control > 1 || attempts < number(cache, "minRetryAttempts", 1) || attempts > number(cache, "maxRetryAttempts", 10) ||
            interval < number(cache, "minRetryInterval", 1) || interval > number(cache, "maxRetryInterval", 60)) {
            return refused();
        }
        cache["enabled"] = control == 1;
        cache["retryAttempts"] = attempts;
        cache["retryInterval"] = interval;
        break;
    }
    case 0x10:
        // Builds its own copy of the state; next is dropped.
        return rekeyRequest(m, state, block, s, length, now);
    case 0x11: {
        const std::uint32_t action = fieldValue(block, s, "dwAction");
        if (action > 1) return refused();
        // Reversed from what one might expect: action 0 locks, 1 unlocks.
        ne["firmwareLocked"] = action == 0;
        break;
    }
    case 0x12: {
        if (fieldValue(block, s, "dwAction") != 1) return refused();
        // Encrypted drives leave only with their master key named: a local
        // key by the first 32 bytes it was set with, a remote one whole.
        const Bytes named = fieldBytes(block, s, "bKEK");
        const Bytes local = fieldBytes(block, s, "bKEK", 32);
        // Either key is enough, and none is asked when no drive is encrypted.
        if (anyEncryptedDrive(m) && !secretMatches(e, "localMasterKey", local) &&
            !secretMatches(objectOf(e, "remoteKey"), "name", named)) {
            return refused();
        }
        // Built up from nothing, so a member not copied below is gone, the passwords, attempt
        // counters and keys among them. A new setting that should outlast the reset has to be
        // added to the list.
        json factory = json::object();
        for (const char* kept : {"supported", "maxAttempts", "lockoutSeconds", "maxBootAttempts", "defaultCryptoOfficerServices",
                                 "defaultUserServices", "selfTestFailed", "busy"}) {
            if (has(e, kept)) factory[kept] = e[kept];
        }
        if (has(e, "keyCache")) {
            json cache = objectOf(e, "keyCache");
            // The limits stay, the cache itself is off.
            cache.erase("enabled");
            factory["keyCache"] = cache;
        }
        if (has(e, "remoteKey")) {
            json remote = objectOf(e, "remoteKey");
            // The key in use is forgotten, while the known keys and the listed answers remain for
            // the next set-up.
            for (const char* gone : {"name", "set", "replacing", "pollsRead"}) remote.erase(gone);
            factory["remoteKey"] = remote;
        }
        ne = factory;
        for (json& array : next["arrays"]) {
            for (json& ld : array["logicalDrives"]) {
                // With the keys gone an encrypted drive's data cannot be read any more.
                const auto encrypted = ld.find("encrypted");
                if (encrypted != ld.end() && encrypted->is_boolean() && encrypted->get<bool>()) {
                    ld.erase("blocks");
                    // Advanced together with the dropped blocks, as key type 8 of the rekey
                    // request does.
                    ld["dataGeneration"] = number(ld, "dataGeneration", 0) + 1;
                }
                ld.erase("encrypted");
            }
        }
        break;
    }
    case 0x13: {
        const Bytes name = fieldBytes(block, s, "bLocalKEK");
        if (name.empty()) return refused();
        ne["localMasterKey"] = verifierOf(name);
        break;
    }
    case 0x14: {
        const std::uint32_t role = fieldValue(block, s, "dwRole");
        // A role with no password is refused without counting, as there is nothing to guess.
        if (role > 1 || !has(e, passwordField(role))) return refused();
        if (attemptsLeft(e, role, now) == 0) return refused();  // locked out: not even the right one
        if (!secretMatches(e, passwordField(role), fieldBytes(block, s, "bPassword", 16))) {
            // With a maximum of 5, wrong passwords store 4, 3, 2, 1 and 0, the last with the end
            // of the lock-out. The refusal has to carry the state along, or the count would be
            // lost.
            lowerAttempts(ne, role, now);
            return refusedChanging(std::move(next));
        }
        restoreAttempts(ne, role);
        break;
    }
    case 0x15: {
        const Bytes answer = fieldBytes(block, s, "bAnswer");
        if (answer.empty()) return refused();
        const Bytes question = fieldBytes(block, s, "bQuestion");
        // The question is kept readable because sense sub-command 3 shows it; only the answer
        // becomes a verifier. An empty question is accepted.
        ne["recoveryQuestion"] = std::string(question.begin(), question.end());
        ne["recoveryAnswer"] = verifierOf(answer);
        break;
    }
    case 0x16: {
        const Bytes fresh = fieldBytes(block, s, "bNewPassword", 16);
        // Wrong answers use up the crypto officer's password attempts, so a lock-out from either
        // one closes both ways in.
        if (!has(e, "recoveryAnswer") || fresh.empty() || attemptsLeft(e, 0, now) == 0) return refused();
        if (!secretMatches(e, "recoveryAnswer", fieldBytes(block, s, "bAnswer"))) {
            lowerAttempts(ne, 0, now);
            return refusedChanging(std::move(next));
        }
        ne["cryptoOfficerPassword"] = verifierOf(fresh);
        restoreAttempts(ne, 0);
        break;
    }
    case 0x17: {
        const Bytes name = fieldBytes(block, s, "bKeyName");
        if (name.empty()) return refused();
        // Indexing creates the member as null when it is missing, which this turns into a list. A
        // key imported twice is listed twice.
        if (!ne["importedKeys"].is_array()) ne["importedKeys"] = json::array();
        ne["importedKeys"].push_back(verifierOf(name));
        break;
    }
    case 0x18:
        if (!has(e, "remoteKey") || !objectOf(e, "remoteKey").contains("name")) {
            StateChange nothing;  // no remote key to look for again
            nothing.result.transferred = length;
            return nothing;
        }
        // The search begins anew: sense sub-command 7 goes back to the first listed answer.
        ne["remoteKey"]["pollsRead"] = 0;
        break;
    case 0x19: {
        const Bytes boot = fieldBytes(block, s, "bBootPassword");
        if (boot.empty()) return refused();
        ne["bootPassword"] = verifierOf(boot);
        ne["bootPasswordSuspended"] = false;
        // Besides the factory reset, this is what brings boot attempts back once they have run
        // out.
        ne["bootAttempts"] = maxBootAttempts(e);
        break;
    }
    case 0x1A: {
        if (block[0] != 1 || !has(e, "bootPassword")) return refused();
        // Boot attempts have no lock-out time: at 0 even the right password is refused, however
        // long one waits.
        const std::uint32_t left = static_cast<std::uint32_t>(number(e, "bootAttempts", maxBootAttempts(e)));
        if (left == 0) return refused();
        if (!secretMatches(e, "bootPassword", fieldBytes(block, s, "bBootPassword", 128))) {
            ne["bootAttempts"] = left - 1;
            return refusedChanging(std::move(next));
        }
        ne["locked"] = false;
        ne["bootAttempts"] = maxBootAttempts(e);
        break;
    }
    case 0x1B:
        if (!has(e, "bootPassword")) return refused();
        ne.erase("bootPassword");
        ne["bootPasswordSuspended"] = false;
        // Unlocked as well, because 0x1A refuses to unlock once there is no boot password.
        ne["locked"] = false;
        break;
    case 0x1C:
    case 0x1D:
        if (!has(e, "bootPassword")) return refused();
        // 0x1C suspends the password and 0x1D puts it back in force; the verifier stays in both.
        ne["bootPasswordSuspended"] = rule->subCommand == 0x1C;
        break;
    case 0x20: {
        const std::uint32_t role = fieldValue(block, s, "dwRoleToModify");
        const std::uint32_t caps = fieldValue(block, s, "dwNewCaps");
        // Bits 23 to 31 name no service: a change must write back the ones the record holds.
        if (role > 1 || ((caps ^ services(e, role)) & ~kCryptoOfficerDefaultServices) != 0) return refused();
        ne[servicesField(role)] = caps;
        break;
    }
    case 0x21:
        // Erased and not overwritten, so that services falls back to the defaults. Both roles are
        // reset.
        ne.erase("cryptoOfficerServices");
        ne.erase("userServices");
        break;
    default:
        return refused();
    }
    return accepted(std::move(next), length);
}


// A drive written again keeps its own encryption state, even where encryption was turned on since;
// only a new drive takes it from the controller.
void encryptionOfWrittenDrive(const Model& m, const LogicalDrive* existing, json& entry) {
    if (existing != nullptr) {
        for (const char* kept : {"encrypted", "dataGeneration", "encryptionJob"}) {
            if (existing->entry.is_object() && existing->entry.contains(kept)) entry[kept] = existing->entry[kept];
        }
    } else if (m.encryption && (m.encryptionStatus & 1u) != 0) {
        entry["encrypted"] = true;
    }
}

void reportEncryption(const Model& m, const LogicalDrive& ld, Bytes& status) {
    std::uint8_t flags = driveEncrypted(ld) ? 0x01 : 0x00;
    const std::uint64_t left = jobBlocksLeft(m, ld, calendarSeconds());
    const std::size_t unitStatus = offsetOf("LOGICAL_DRIVE_STATUS", "bUnitStatus");
    if (left != 0) {
        // Blocks left imply a job, so the pointer is not null here.
        const bool encode = text(*jobOf(ld), "kind") == "encode";
        // An encode runs on a drive not yet encrypted; a rekey on one that is.
        flags = encode ? 0x20 : 0x09;
        // Only a status of 0 gives way, so another condition already reported for the drive is not
        // hidden.
        if (status.at(unitStatus) == 0) status.at(unitStatus) = encode ? 22 : 23;  // encryption migration, rekeying
        // The 32-bit field stops at 0xFFFFFFFF for larger drives; the 64-bit one below has the
        // full count.
        writeLE(status, offsetOf("LOGICAL_DRIVE_STATUS", "dwBlocksLeftToRecover"), 4,
                std::min<std::uint64_t>(left, 0xFFFFFFFFu));
        writeLE(status, offsetOf("LOGICAL_DRIVE_STATUS", "qwBigBlocksLeftToRecover"), 8, left);
    }
    status.at(offsetOf("LOGICAL_DRIVE_STATUS", "bEncryptionFlags")) = flags;
}

}  // namespace Kestrel

}  // namespace Emulator
