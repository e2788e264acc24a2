#pragma once

// What the files of the emulated controller share: the controller's model as
// read from its machine-file state, the layout helpers its answers are built
// with, and one entry per command family. Each family keeps its own file:
//
//   controller_layout.cpp         structures, byte orders, sense answers
//   controller_records.cpp        RAID rules and configuration records
//   controller_model.cpp          reading the state into a model, writing it back
//   controller_status.cpp         BMIC identify and status answers
//   controller_scsi.cpp           the controller's own SCSI answers
//   controller_drives.cpp         commands to the drives behind the controller
//   controller_volume_blocks.cpp  host blocks of a logical drive
//   controller_configuration.cpp  configuration writes
//   controller_firmware.cpp       firmware banks, background activity, image download, soft reset
//   controller_module_firmware.cpp  cache module, carriers, NVRAM, drive firmware, deferred updates
//   kestrel_controller.cpp        the controller and its command dispatch
//
// Not part of the emulator's interface: only the controller's files and the
// storage box, which answers as its controllers do, include it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/kestrel_controller.h"

namespace Emulator {

namespace Kestrel {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- layouts

std::size_t offsetOf(const char* structure, const char* name);
std::uint64_t readLE(const Bytes& bytes, std::size_t offset, std::size_t width);
// Throws std::logic_error past the end of `bytes`.
void writeLE(Bytes& bytes, std::size_t offset, std::size_t width, std::uint64_t value);
// Sets bit `bit` of the bit map of `length` bytes at `offset`; a bit outside
// the map or the bytes is ignored.
void setBit(Bytes& bytes, std::size_t offset, std::size_t length, unsigned bit);
std::set<std::uint16_t> readMap(const Bytes& bytes, std::size_t offset, std::size_t length);

// multi-byte values little-endian, texts cut to the field and padded.
class Block {
public:
    Block(const char* structure, std::size_t extra) : structure_(structure), bytes_(sizeOf(structure) + extra, 0) {}
    Block(const char* structure, Bytes bytes) : structure_(structure), bytes_(std::move(bytes)) {}

    std::size_t offset(const char* name) const { return offsetOf(structure_, name); }
    std::uint64_t get(const char* name) const {
        const auto& field = fieldOf(structure_, name);
        return readLE(bytes_, field.offset, field.size);
    }
    void set(const char* name, std::uint64_t value) {
        const auto& field = fieldOf(structure_, name);
        if (field.size != 1 && field.size != 2 && field.size != 4 && field.size != 8) {
            throw std::logic_error(std::string("not a number field: ") + name);
        }
        writeLE(bytes_, field.offset, field.size, value);
    }
    void text(const char* name, const std::string& value, char pad) { textAt(fieldOf(structure_, name), 0, value, pad); }
    // A text field of a structure nested at `base`.
    void textAt(const Dictionary::FieldRecord& field, std::size_t base, const std::string& value, char pad) {
        const std::size_t at = base + field.offset;
        for (std::size_t i = 0; i < field.size; ++i) {
            bytes_.at(at + i) = static_cast<std::uint8_t>(i < value.size() ? value[i] : pad);
        }
    }
    void setBitIn(const char* name, unsigned bit) {
        const auto& field = fieldOf(structure_, name);
        setBit(bytes_, field.offset, field.size, bit);
    }
    void clear(const char* name) {
        const auto& field = fieldOf(structure_, name);
        std::fill_n(bytes_.begin() + field.offset, field.size, 0);
    }
    Bytes& bytes() { return bytes_; }

private:
    const char* structure_;
    Bytes bytes_;
};

// ---------------------------------------------------------------- texts

std::uint64_t fnv1a(const std::string& text);
std::string toHex(const std::uint8_t* bytes, std::size_t length);
// An invented 8-byte world-wide name for a device serial.
std::uint64_t worldWideName(const std::string& serial, std::uint16_t number);

inline constexpr const char* VendorId = "ZX";

// ---------------------------------------------------------------- results

ScsiResult checkCondition(std::uint8_t key, std::uint8_t code, std::uint8_t qualifier);
inline constexpr std::uint8_t IllegalRequest = 0x05;
ScsiResult invalidOpcode();
ScsiResult invalidFieldInCdb();
ScsiResult invalidFieldInParameters();
ScsiResult parameterListLength();
// The command status of a BMIC command the controller does not know.
ScsiResult invalidBmicCommand();
// Copies min(answer, asked for, buffer) bytes; fewer than asked is an underrun.
ScsiResult answer(const ScsiRequest& request, const Bytes& bytes, std::size_t asked);

// ---------------------------------------------------------------- model

enum class DriveType { Sas, Sata, Tape };

struct PhysicalDrive {
    std::size_t position = 0;
    std::uint16_t number = 0;
    std::uint32_t bay = 0;
    std::string serial;
    std::string model;
    std::string firmware;
    std::uint64_t blocks = 0;
    DriveType type = DriveType::Sas;
    // What the identify, statistics and erase-progress answers report.
    std::string port = "1I";
    std::uint32_t box = 1;
    std::uint32_t rpm = 0;
    bool ssd = false;
    bool failed = false;
    std::uint32_t failureReason = 0;
    bool predictiveFailure = false;
    std::uint32_t eraseState = 0;
    // Wear of a solid-state drive, as its gauge and its own logs report it.
    std::uint32_t powerOnHours = 0;
    std::uint32_t enduranceUsed = 0;  // hundredths of a percent
    bool wearLogFull = false;
    std::uint32_t powerCycles = 0;
    // A tape's boot mode: "" (none), "enabled" (it answers as a CD-ROM) or "disabled".
    std::string bootMode;
    // Its carrier's firmware version, its not-ready time after a firmware
    // download and the controller's deferred-update record of it
    // (controller_module_firmware.cpp).
    std::uint32_t carrierVersion = 0;
    std::uint64_t flashMilliseconds = 3000;
    std::vector<std::uint8_t> deferredUpdate;
    // Raw fields by their dictionary name, applied last.
    std::vector<std::pair<std::string, std::uint64_t>> identify;
    std::vector<std::pair<std::string, std::uint64_t>> statistics;
};

// What a configuration record says, once checked.
struct Configuration {
    Bytes record;  // as written
    std::set<std::uint16_t> data;
    std::set<std::uint16_t> spares;
    std::string raid;
    std::uint64_t blocks = 0;          // volume size
    std::uint64_t blocksPerDrive = 0;  // derived as the controller derives it
    std::uint64_t dataOffset = 0;
};

struct LogicalDrive {
    std::uint16_t number = 0;
    Configuration configuration;
    std::array<std::uint8_t, 16> identifier{};
    std::size_t array = 0;  // position in the state's "arrays"
    std::map<std::uint32_t, Bytes> blocks;  // host blocks held, 512 bytes each; others read as zeros
    std::set<std::uint16_t> activeSpares;   // spares standing in for a failed drive
    bool transforming = false;              // an original configuration exists
    std::set<std::uint16_t> originalData;   // its data drives before the transformation
    Configuration original;                 // its whole configuration before, when the controller changed it
    bool queued = false;                    // the change waits behind another transformation
    std::uint64_t order = 0;                // when the change came, among those under way
    std::int64_t started = 0;               // the calendar second it began to run (at a rate)
    std::uint64_t blocksLeft = 0;           // of its new volume, still to be moved
    nlohmann::json entry;                   // the state's entry, for the fields only others read
    std::uint16_t eraseState = 0;           // its erase word (0xE5), from the entry's "eraseState"
};

// A drive enclosure cabled to the controller, as SenseBusParameters reports it.
struct Enclosure {
    std::string vendor = "ZX";
    std::string product;
    std::string revision = "0100";
    std::string serial;
    std::string port = "1I";
    std::uint32_t box = 1;
    std::uint32_t bays = 8;
    bool external = false;
    std::uint8_t alarmStatus = 0;
    std::uint8_t temperatureStatus = 0;
    std::uint8_t validAlarmBits = 0;
};

// A port of the controller, as SenseSubsystemInformation reports it.
struct Port {
    std::string name;
    bool external = false;
    std::uint64_t sasAddress = 0;
};

// The controller features its identify (0x11) and expansion-ability (0x59)
// answers report, from the state's "features" object; each is off unless
// the state turns it on.
struct Features {
    bool raid6 = false;
    bool parityGroups = false;
    bool adm = false;
    bool ace = false;
    bool moveLogicalDrive = false;
    bool reorder = false;
    bool splitMirror = false;
    bool onlineSplitMirror = false;
    bool rollback = false;
    bool largePhysicalDrives = false;
    bool roamingSpares = false;
    bool predictiveSpareRebuild = false;
    bool ioBypass = false;
    bool ssdCaching = false;
    bool rapidParityInitialization = false;
    bool driveErase = false;
    bool noBatteryWriteCache = false;
    bool vod = false;
    bool rapidRebuild = false;
    bool enhancedRpi = false;
    bool nwayMirroring = false;
    std::uint32_t expansionCacheMiB = 0;
};

// The charge of the cache's batteries as the cache status (0xC1) reports it.
enum class BatteryStatus { Charged, Charging, Failed };

// The controller's firmware banks and background activity
// (controller_firmware.cpp).
struct FirmwareBank {
    std::string version;
    std::string target;
    bool intact = true;
};

struct ControllerFirmware {
    std::array<FirmwareBank, 2> banks;
    unsigned runningBank = 0;
    unsigned bootBank = 0;
    bool recoveryRom = true;
    bool paused = false;
    unsigned hotPlugFlag = 0;
    std::uint64_t resetMilliseconds = 5000;
};

// Set on the model readModel returns, and on no copy of it: a copy is what a
// write changes, so it is no longer known to be what the state reads as.
struct ReadMark {
    ReadMark() = default;
    ReadMark(const ReadMark&) {}
    ReadMark& operator=(const ReadMark&) {
        *this = ReadMark();
        return *this;
    }
    ReadMark(ReadMark&&) = default;
    ReadMark& operator=(ReadMark&&) = default;

    bool fresh = false;
#ifndef NDEBUG
    std::string text;  // the state it was read of, as dumped
#endif
};

}  // namespace Kestrel

struct KestrelController::Model {
    using PhysicalDrive = Kestrel::PhysicalDrive;
    using LogicalDrive = Kestrel::LogicalDrive;
    using Enclosure = Kestrel::Enclosure;
    using Port = Kestrel::Port;
    using Bytes = Kestrel::Bytes;

    std::uint8_t slot = 255;
    std::string serial;
    std::uint32_t boardId = 0x53037A31;
    std::string product = "ZX KESTREL";
    std::string firmware = "1.00";
    bool sas = false;
    std::uint16_t maxLogical = 32;
    std::uint16_t maxPhysical = 128;
    std::uint8_t drivesPerBus = 16;
    std::uint16_t cacheMiB = 1024;
    std::uint8_t readPercent = 25;
    // The cache board and its batteries ("cache.present", "cache.batteries",
    // "cache.batteryStatus"): batteries make it a battery-backed cache;
    // "cache.configured" whether it reports itself configured.
    bool cacheBoardPresent = true;
    bool cacheConfigured = false;
    std::uint16_t cacheBatteries = 0;
    Kestrel::BatteryStatus batteryStatus = Kestrel::BatteryStatus::Charged;
    // The cache-disabled map and flag as the last cache-status write left
    // them: one bit per logical drive, set when its cache is off.
    Bytes cacheDisabledMap;
    bool cacheDisableFlag = false;
    // Identify facts: the largest stripes, the drives an array may hold
    // (0: maxPhysical), the feature bits.
    std::uint16_t maxRaid01Stripe = 0;
    std::uint16_t maxRaid45Stripe = 0;
    std::uint16_t maxRaid6Stripe = 0;
    bool largeLogicalDrives = false;
    bool controllerFlagBit6 = false;
    bool mirrorGroupInfo = false;
    std::uint16_t maxDrivesPerArray = 0;
    Kestrel::Features features;
    std::uint64_t nextIdentifier = 1;
    std::vector<PhysicalDrive> drives;
    std::map<std::uint16_t, std::size_t> byNumber;
    bool hasEnclosures = false;
    std::vector<Enclosure> enclosures;
    std::vector<Port> ports;
    std::map<std::uint16_t, LogicalDrive> logical;
    // "encryption": the controller encrypts, and the identify answer's
    // encryption status word its state gives.
    bool encryption = false;
    std::uint32_t encryptionStatus = 0;
    std::uint64_t encryptionJobRate = 0;  // blocks a second of a rekey or encode job; 0: done at once
    // "answers": byte patches laid over an answer, by answer key.
    std::map<std::string, std::vector<std::pair<std::size_t, Bytes>>> patches;
    // The settings the controller keeps (controller_settings.cpp): the
    // parameter block last written (empty: derived), the cache split last
    // written (absent: from readPercent), the surface-analysis status.
    Bytes parameters;
    bool cacheSplit = false;
    std::uint16_t cacheReadSize = 0;
    std::uint16_t cacheWriteSize = 0;
    std::uint8_t cacheConfigurationFlags = 0;
    bool cacheDisabled = false;
    std::uint32_t surfaceSettingsOffset = 0;
    Bytes surfaceStatus;
    bool mnpDelaySet = false;
    std::uint16_t mnpDelay = 0;
    // The firmware banks (controller_firmware.cpp).
    Kestrel::ControllerFirmware firmwareBanks;
    // The cache module's firmware and the NVRAM devices by I2C id
    // (controller_module_firmware.cpp).
    std::string cacheModuleVersion = "1.00";
    std::map<std::uint8_t, Bytes> nvram;
    Kestrel::ReadMark read;

    bool extendedPhysical() const { return maxPhysical > 128; }
    bool extendedLogical() const { return maxLogical > 32; }
    std::size_t physicalMapBytes() const { return extendedPhysical() ? (maxPhysical + 7u) / 8u : 16u; }
    std::size_t logicalMapBytes() const { return (maxLogical + 7u) / 8u; }

    const PhysicalDrive* drive(std::uint16_t number) const {
        const auto found = byNumber.find(number);
        return found == byNumber.end() ? nullptr : &drives[found->second];
    }
};

namespace Kestrel {

using Model = KestrelController::Model;

// ---------------------------------------------------------------- RAID rules and records

inline constexpr const char* Config = "LOGICAL_DRIVE_CONFIG";

// Data drives of a level over n drives in g parity groups; false when the
// count is impossible for the level.
bool dataDriveCount(const std::string& level, unsigned n, unsigned g, unsigned& data);

struct RaidForm {
    std::uint8_t faultTolerance;
    std::uint8_t distribution;
    // drives consumed for fault tolerance, from the drive count
    std::uint16_t (*consumed)(unsigned n);
};

// The levels a state may name without a configuration record.
bool raidForm(const std::string& level, RaidForm& form);

// Reads and checks a configuration record against the controller's drives.
// Answers the reason for refusing it, or "" with `out` filled. A record with
// no assigned-drive count deletes, whatever its drive map still names (the
// library sends the record it read back with the count cleared); `isDelete`
// says so.
std::string decodeRecord(const Model& model, const Bytes& record, Configuration& out, bool& isDelete);
// Why a configuration cannot sit beside the other logical drives ("" when it can).
// `array`: the array it belongs to, whose logical drives may differ in drives.
std::string conflictWith(const Model& model, const Configuration& c, std::uint16_t number,
                         std::size_t array = static_cast<std::size_t>(-1));
// A record for a logical drive that the state gives by its summary.
Bytes synthesizeRecord(const Model& model, const RaidForm& form, const std::set<std::uint16_t>& data,
                       const std::set<std::uint16_t>& spares, unsigned dataDrives, std::uint64_t blocksPerDrive,
                       std::uint64_t dataOffset, std::uint16_t number);
std::array<std::uint8_t, 16> derivedIdentifier(const Model& model, std::uint16_t number);
std::array<std::uint8_t, 16> countedIdentifier(const Model& model, std::uint64_t counter);

// ---------------------------------------------------------------- state

// Field readers of the state; each throws ControllerStateError naming the
// field (`path` + `name`) when the value breaks the rule.
[[noreturn]] void stateError(const std::string& field, const std::string& what);
// A whole number of 0 or more, however the document holds it.
bool wholeNumber(const nlohmann::json& value, std::uint64_t& out);
const nlohmann::json* optionalMember(const nlohmann::json& object, const char* name);
std::uint64_t unsignedField(const nlohmann::json& object, const char* name, const std::string& path,
                            std::uint64_t fallback, std::uint64_t low, std::uint64_t high);
std::string textField(const nlohmann::json& object, const char* name, const std::string& path,
                      const std::string& fallback, std::size_t longest);
bool flagField(const nlohmann::json& object, const char* name, const std::string& path, bool fallback);
const nlohmann::json& arrayField(const nlohmann::json& object, const char* name, const std::string& path);

// The size of the answer an "answers" key patches; 0 for a key that names none.
std::size_t patchableAnswerSize(const std::string& key);
// An answer with the state's patches laid over it.
Bytes patched(const Model& m, const std::string& key, Bytes bytes);
// A logical-drive answer with the patches of every unit ("0x50") and then
// those of this unit ("0x50/3").
Bytes perUnit(const Model& m, const std::string& key, std::uint16_t unit, Bytes bytes);
Bytes zeroAnswer(const char* structure);

// Throws ControllerStateError naming the first bad field.
std::unique_ptr<Model> readModel(const nlohmann::json& state);
// The state after logical drive `number` became `written` (nullptr: deleted).
nlohmann::json rewriteState(const nlohmann::json& state, const Model& model, std::uint16_t number,
                            const LogicalDrive* written, std::uint64_t nextIdentifier);
// Only the members of that state it changes ("arrays", "nextVolumeIdentifier"),
// as StateChange::members: the rest of the state is neither copied nor let go.
nlohmann::json rewrittenMembers(const nlohmann::json& state, const Model& model, std::uint16_t number,
                                const LogicalDrive* written, std::uint64_t nextIdentifier);
// The model of `state` with its settings members replaced by `settings`,
// `model` being that of `state`: the settings are what readCache and
// readSettings read ("cache", "parameters", "surface", "mnpDelay"), and the
// model is `model` with those read again. Throws
// ControllerStateError as readModel does for them. Null when `model` is not
// known to be read of the state before, or while a transformation is under
// way, whose model is not the state's alone: the state is to be read whole.
// `settings` holds the state's settings members as they are to be (see
// StateChange::members), over `state` as it is.
std::unique_ptr<Model> readSettingsOver(const Model& model, const nlohmann::json& state,
                                        const nlohmann::json& settings);
// The same for a state that differs only in its logical drives ("arrays",
// "nextVolumeIdentifier") and what readModel does not read (the event log).
std::unique_ptr<Model> readLogicalDrivesOver(const Model& model, const nlohmann::json& state);
// After `state` was given its members `members` (rewrittenMembers, writing
// and deleting no logical drive, with the model's own next identifier) from
// `model` alone, makes `model` what readModel gives for it: the entries it
// keeps become the state's. The caller asks only for a model copied from one
// read of the state it came from. False, the model left unmarked, while a
// transformation is under way, whose model is not the state's alone.
bool takeRewrittenMembers(Model& model, const nlohmann::json& state, const nlohmann::json& members);

const LogicalDrive* findLogical(const Model& m, std::uint16_t number);

// The logical drive's mirror pairing as MirrorDrivePairInfo (0x5D) reports it
// before any answer patch: a partner or mirror-group number per drive, 0xFFFF
// for the drives it does not mirror (controller_periphery.cpp).
Bytes drivePairing(const Model& m, const LogicalDrive& drive);
// The logical drive's configuration as the controller reports it (BMIC 0x50),
// the answer patches laid over it (controller_status.cpp).
Bytes reportedConfiguration(const Model& m, std::uint16_t number);

// ---------------------------------------------------------------- command families

// The fields of a BMIC command block (BMIC read 0x26, BMIC write 0x27).
struct BmicCommand {
    std::uint16_t unit = 0;    // logical drive, bytes 1 and 9
    std::uint32_t block = 0;   // bytes 2 to 5, big-endian
    std::uint8_t command = 0;  // byte 6
    std::size_t asked = 0;     // bytes 7 and 8: the transfer length
};

// A write's answer and, when it changes the controller, the state and its
// model after it; the controller saves both.
struct StateChange {
    ScsiResult result;
    std::shared_ptr<const Model> model;  // null: nothing changes
    nlohmann::json state;
    // `state` holds only the members that replace the state's own (a
    // settings or volume-block write): the rest stays where it is, neither
    // copied nor let go.
    bool members = false;
};

// The controller's own SCSI commands: INQUIRY, REPORT LOGICAL / PHYSICAL LUNS.
ScsiResult controllerInquiry(const Model& m, const ScsiRequest& request);
ScsiResult reportLuns(const Model& m, const nlohmann::json& state, const ScsiRequest& request);

// The drive number a physical-drive BMIC request names (its block field and byte 9).
bool physicalDriveNumber(const Model& m, std::uint32_t block, std::uint8_t high, std::uint16_t& number);

// The controller's generation and features in an identify answer (0x11): the
// feature bytes, the dual-parity byte and the flag words at 184 and 268
// (controller_status.cpp).
void reportFeatures(const Model& m, Block& identify);
// The facts of the identify answer the controller's own rules read: the
// features with the "0x11" patches over them; the expansion ability (0x59) and
// the cache status (0xC1) as the controller answers them.
Bytes identifyFacts(const Model& m);
Bytes expansionAbility(const Model& m);
Bytes reportedCacheStatus(const Model& m);

// Every BMIC read: the identify and status answers, and the host blocks (0x20).
ScsiResult answerBmicRead(const Model& m, const BmicCommand& bmic, const ScsiRequest& request);

// A command to a drive behind the controller, by its CISS physical address.
const PhysicalDrive* addressedDrive(const Model& m, const std::array<std::uint8_t, 8>& lun);
// The drive number bytes 6 and 7 of a drive's or tape's address give: on a
// SAS-generation controller the number's low byte and its high byte plus one;
// on an older one the target (the number's low four bits) and the bus plus
// one (the next three), or on bus 0 the whole number. False for none.
bool unitDriveNumber(const Model& m, const std::array<std::uint8_t, 8>& lun, std::uint16_t& number);
ScsiResult driveCommand(const PhysicalDrive& d, const ScsiRequest& request);

// Host blocks of a logical drive: BMIC read 0x20 and write 0x30.
ScsiResult readVolumeBlock(const Model& m, const BmicCommand& bmic, const ScsiRequest& request);
StateChange writeVolumeBlock(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                             const ScsiRequest& request);

// Configuration writes: BMIC write 0x51, and 0xC0 by its parameter: the
// cache status, the SSD-cache create and destroy.
StateChange writeConfiguration(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                               const ScsiRequest& request);
StateChange writeCacheCommand(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                              const ScsiRequest& request);

// SenseBusParameters (0x65) for a parameter (bus | box index << 8), and the
// enclosure it names (null: none), controller_status.cpp.
const Enclosure* probedEnclosure(const Model& m, std::uint32_t parameter);
Bytes senseBusParameters(const Model& m, std::uint32_t parameter);

// The controller's settings (controller_settings.cpp): the parameter block
// (0x63, answered by 0x64), the cache split (0xC0), the surface-analysis
// status and delay (0x60, answered by 0x70), the MNP delay (0x62, answered by
// 0x72), the cache flush or disable (0xC2) and clearing the configuration (0x6E).
void readSettings(const nlohmann::json& state, Model& m);
Bytes controllerParameters(const Model& m);
Bytes surfaceStatus(const Model& m);
StateChange writeControllerParameters(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                                      const ScsiRequest& request);
// `also` (when given) changes the split state further before it is read: the
// cache status keeps its disable map with the split, read once.
StateChange writeCacheSplit(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                            const ScsiRequest& request,
                            const std::function<void(nlohmann::json&)>& also = std::function<void(nlohmann::json&)>());
StateChange writeSurface(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                         const ScsiRequest& request);
StateChange writeMnpDelay(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                          const ScsiRequest& request);
StateChange flushDisableCache(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                              const ScsiRequest& request);
StateChange clearConfiguration(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                               const ScsiRequest& request);

// Encryption (0x1E), from the state's "encryption" object.
bool encryptionPresent(const nlohmann::json& state);
// Checks the object (ControllerStateError) and fills the model's summary.
void readEncryption(const nlohmann::json& state, Model& m);
// The 512-byte answer of sense sub-command `sub`, before the answer patches.
Bytes encryptionSense(const Model& m, const nlohmann::json& state, std::uint32_t sub);
// The count of initial-key status reads moved on by one (nothing when the
// answer would not change).
StateChange encryptionPoll(const nlohmann::json& state);
// A set sub-command; a refusal is a check condition (sense key 5).
StateChange encryptionSet(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                          const ScsiRequest& request);
// A written logical drive's encryption state: a changed one keeps its own, a
// new one starts encrypted while the controller's encryption is enabled.
void encryptionOfWrittenDrive(const Model& m, const LogicalDrive* existing, nlohmann::json& entry);
// The drive's encryption flags in its 0x12 answer, with its job's status and
// blocks left while one runs.
void reportEncryption(const Model& m, const LogicalDrive& ld, Bytes& status);

// Firmware (controller_firmware.cpp): the banks and background activity of
// the state's "firmware" object, checked (ControllerStateError); whether the
// controller is still not ready after a soft reset; and the commands 0x98,
// 0x99, 0xD2, 0xD3, 0xF7, 0xFC and 0x40.
void readFirmware(const nlohmann::json& state, Model& m);
bool controllerNotReady(const Model& m);
StateChange firmwareCommand(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                            const ScsiRequest& request);
// The firmware clock, in milliseconds (controller_firmware.cpp).
std::uint64_t controllerClock();

// The cache module, the drive carriers, the NVRAM devices, the drives' own
// firmware and the deferred-update records (controller_module_firmware.cpp):
// the state's fields, checked (ControllerStateError); the writes 0x46 and
// 0x6C; the reads 0x46 and 0x27 (nothing for another command); and a
// command to a drive that is its firmware download or comes while the drive
// activates new firmware (nothing for any other).
void readModuleFirmware(const nlohmann::json& state, Model& m);
void readDriveFirmware(const nlohmann::json& entry, const std::string& path, PhysicalDrive& d);
StateChange moduleFirmwareWrite(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                                const ScsiRequest& request);
bool moduleFirmwareRead(const Model& m, const BmicCommand& bmic, const ScsiRequest& request, ScsiResult& result);
bool driveFirmwareCommand(const Model& m, const nlohmann::json& state, const PhysicalDrive& d,
                          const ScsiRequest& request, StateChange& change);

// Transformations (controller_transform.cpp): the configuration changed in
// place (0x54), the state entry of one that is under way (false when the
// entry has none), why a configuration write must wait for one to end (""
// when it need not), and the status a transforming drive reports (0x12).
// The record a configuration write (0x51, 0x54) carries, or the refusal of
// a request without data or beyond the controller's logical units.
bool receivedRecord(const Model& m, const BmicCommand& bmic, const ScsiRequest& request, Bytes& record,
                    StateChange& change);
// JoinSplitLogicalDrive (0x5E): the kind its record's bBreakUpFlags asks for
// (0 when the record is too short to say), the split (kind 1) of a mirrored
// logical drive (controller_split.cpp) and the join (kind 2) of the halves of
// a split mirror (controller_join.cpp).
std::uint8_t breakUpKind(const BmicCommand& bmic, const ScsiRequest& request);
StateChange splitMirroredDrive(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                               const ScsiRequest& request);
StateChange changeConfiguration(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                                const ScsiRequest& request);
bool readTransformation(const nlohmann::json& state, const nlohmann::json& entry, const std::string& path,
                        const Model& m, LogicalDrive& ld);
std::string refusedDuringTransformation(const Model& m, std::uint16_t unit, const Configuration* written);
void reportTransformation(const LogicalDrive& ld, Bytes& status);
// At a rate, the transformations move on with the calendar: those whose
// blocks are all moved are done, the next in order starts where the one
// before it ended.
void advanceTransformations(const nlohmann::json& state, Model& m);
// The state entry of a logical drive.
nlohmann::json logicalDriveEntry(const LogicalDrive& ld);

StateChange joinSplitLogicalDrive(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                                  const ScsiRequest& request);
// Whether the join the request asks (flag 2 or 14) fits the two drives
// (controller_split_mirror.cpp).
bool splitMirrorJoinAllowed(const Model& m, const LogicalDrive& carrier, const LogicalDrive& partner,
                            const Bytes& request);
// A volume split off another starts with that one's array-accelerator setting.
void inheritCacheSetting(nlohmann::json& state, std::uint16_t from, std::uint16_t to);

// Drive erases (controller_erase.cpp): the erase state 0xE5 answers, and
// EraseDrive (0xE4), which starts an erase by a drive's word (low bits 1) or
// ends one (2). The state's "eraseHold" keeps a started erase running.
Bytes eraseProgress(const Model& m);
StateChange writeEraseState(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                            const ScsiRequest& request);

// Failed drives (controller_heal.cpp): whether a logical drive lost its data
// to them; its status and failure map by its level's fault tolerance (0x12);
// a change in place (0x54) that leaves every failed drive marks the
// transformation a rebuild; the state after a configuration write over a
// lost logical drive, which stays in its array.
bool lostToFailedDrives(const Model& m, const LogicalDrive& ld);
void reportDriveFailures(const Model& m, const LogicalDrive& ld, Bytes& status);
void markRebuild(const Model& m, const LogicalDrive& before, const Configuration& after, nlohmann::json& transformation);
// A logical drive moved in place onto unassigned drives only, off an array
// that keeps others, goes to a new array appended to `arrays` (its index is
// answered); any other keeps `target` (controller_move.cpp).
std::size_t arrayForMovedDrive(const Model& m, const LogicalDrive& ld, const Configuration& c, std::size_t target,
                               nlohmann::json& arrays);
nlohmann::json rewriteLostDrive(const nlohmann::json& state, const Model& m, const LogicalDrive& written,
                                std::uint64_t nextIdentifier);

}  // namespace Kestrel

}  // namespace Emulator
