#pragma once

// One emulated Kestrel array controller: the answers to the SCSI and
// BMIC-over-SCSI requests the library sends to the controller itself, built
// from the controller's JSON state with the layouts of the structure
// dictionary. A configuration write changes the JSON state in place and says
// so in its result, so that the machine can save it.
//
// State schema (one entry of the machine file's "controllers"; every field is
// optional and has the default given):
//
//   "slot"               number   PCI slot reported by the option ROM (255 = unknown)
//   "serialNumber"       string   controller serial, at most 32 characters ("")
//   "boardId"            number   32-bit board identification (from "pci" subsystemId and
//                                 subsystemVendorId when given, else 0x53037A31)
//   "productId"          string   inquiry product identification, at most 16 ("ZX KESTREL")
//   "firmwareVersion"    string   firmware revision, at most 4 characters ("1.00")
//   "firmware"           object   its ROM banks, background activity and soft reset
//                                 (see controller_firmware.h)
//   "cacheModule", "nvram"  object  its cache module's firmware and its NVRAM devices,
//                                 with the drives' "carrierVersion", "flashMilliseconds"
//                                 and "deferredUpdate" (see controller_module_firmware.cpp)
//   "sas"                bool     SAS generation: physical drives addressed by
//                                 their own number, not 0x80 | n (false)
//   "maxLogicalDrives"   number   32; above 32 only on a SAS controller (at most 1024)
//   "maxPhysicalDrives"  number   128; above 128 (extended maps) only on a SAS
//                                 controller (at most 1024)
//   "drivesPerBus"       number   1 to 255 (16)
//   "maxDrivesPerArray"  number   1 to maxPhysicalDrives: the drives an array may hold,
//                                 wMaximumPhysicalDrivesPerLogicalUnit of 0x11
//                                 (maxPhysicalDrives)
//   "cache"              object   {"totalMemoryMiB": 1024, "readPercent": 25,
//                                 "disableFlag": false, "disabledMap": "",
//                                 "present": true, "batteries": 0,
//                                 "batteryStatus": "charged", "configured": false}:
//                                 the cache status 0xC1
//                                 answers; "disableFlag" and "disabledMap" as the
//                                 cache-status write (0xC0, parameter 0) left them: the
//                                 flag turns the cache off for every logical drive, the
//                                 map (hex, one bit per logical drive, at most
//                                 (maxLogicalDrives + 7) / 8 bytes) for the drives whose
//                                 bit is set; "present" the cache board (bBoardPresent),
//                                 "batteries" (0 to 16, none without a board) its battery
//                                 packs (wBatteryCount, a bit each in wInstalledBatteries)
//                                 and "batteryStatus" their charge: "charged" (a bit
//                                 each in wBatteryStatus), "charging" (one bit short) or
//                                 "failed" (the first in wFailedBatteries); "configured"
//                                 the cache reports itself configured (dwCacheFlags
//                                 bit 0), else its status reads as not configured. A
//                                 charged battery-backed cache is the library's
//                                 transformation cache
//   "features"           object   controller features, each false unless given (the
//                                 identify answer 0x11; pbFeaturesSupported is byte n
//                                 of the feature bytes at 118):
//       "raid6"              bZFRSupport 0xC0: dual parity (RAID 6)
//       "parityGroups"       bit 4 of the flags at 184 and feature byte 1 bit 2:
//                            multiple parity groups (RAID 50), with "raid6" byte 1
//                            bit 4 as well (RAID 60)
//       "adm"                feature byte 5 bit 1: RAID 1ADM and 10ADM (the library
//                            offers them where maxRaid01StripeSize is not 0)
//       "ace"                feature byte 0 bit 4: arrays move and shrink
//       "moveLogicalDrive"   feature byte 4 bit 2: a logical drive moves from any
//                            place of its array, not only the last
//       "reorder"            bit 2 of the flags at 184: logical drives are renumbered
//                            (the older generation always is)
//       "splitMirror"        feature byte 0 bit 6: mirrors split and re-join
//       "onlineSplitMirror"  feature byte 4 bit 6: also while online
//       "rollback"           bit 22 of the flags at 268: split-mirror backups
//       "largePhysicalDrives" bit 9 at 268: drives beyond 2 TiB, logical drives
//                            starting beyond block 2^32
//       "roamingSpares"      bit 18 at 268: spares that replace and stay
//       "predictiveSpareRebuild" bit 15 at 268: the predictive spare activation mode
//       "rapidParityInitialization" bit 16 at 268
//       "ioBypass"           bit 17 at 268: the I/O bypass of SSD arrays
//       "ssdCaching"         feature byte 6 bit 0: SSD caching arrays
//       "driveErase"         feature byte 0 bit 0: drives are erased
//       "noBatteryWriteCache" bit 27 of the flags at 184: the write cache may be on
//                            without a battery
//       "vod"                feature byte 0 bit 2: the advanced parameters (MNP
//                            delay, performance profile, elevator sort, queue depth)
//       "rapidRebuild"       bit 29 at 268: the rapid rebuild priorities
//       "enhancedRpi"        bit 23 at 268: rapid parity initialisation on any
//                            drives, also of an array with logical drives
//       "nwayMirroring"      feature byte 5 bit 0: mirrors of three copies split
//                            and re-join
//       "expansionCacheMiB"  number  the expansion ability's memory (0x59
//                            dwExpansionMemorySize), which with bit 22 of the
//                            flags at 184 is the transformation cache in place of
//                            the battery-backed cache (0: none)
//                            The flags at 268 count only beside a nonzero word at
//                            184: with any of them bit 9 there is set as well.
//                            The "0x11" and "0x59" answer patches are laid over all
//                            of these.
//   "maxRaid01StripeSize", "maxRaid45StripeSize", "maxRaid6StripeSize"  number  the
//                                 largest stripes the identify answer (0x11) reports,
//                                 in blocks (0)
//   "largeLogicalDrives" bool     logical drives beyond 2^32 - 1 blocks are supported
//                                 (bit 7 of the identify answer's bMoreControllerFlags;
//                                 false: a larger one is refused)
//   "controllerFlagBit6" bool     bit 6 of bMoreControllerFlags (false)
//   "mirrorGroupInfo"    bool     bit 4 of bMoreControllerFlags: the controller
//                                 answers its drive pairing, 0x5D (false)
//   the periphery's fields ("redundancy", "identifyPeriod", ...): see
//   controller_periphery.h
//   "nextVolumeIdentifier" number counter behind the identifiers of new logical drives
//   "answers"            object   byte patches over the controller's answers, for the
//                                 facts no other field describes (cache, batteries,
//                                 redundancy, encryption, feature flags): a key names the
//                                 answer ("0x11", "0x50", "0x59", "0x64", "0x66", "0x70",
//                                 "0x72", "0x82", "0xC1", "0xC1/1" for parameter 1, "0x1E/n"
//                                 for encryption sub-command n = 1, 3, 6, 7, 8, 9, 10,
//                                 "0x50/n", "0x12/n" and "0x5D/n" for logical drive n alone ("0x92/n" the
//                                 special inquiry of physical drive n), laid
//                                 over the "0x50" patches; "0x50" also covers 0x55), its
//                                 value is an array of {"offset": n, "hex": "0A0B"}, each
//                                 wholly inside the answer ({}); 0x59, 0x70, 0x72, 0x82 and
//                                 0x1E answer zeros unless patched
//   "encryption"         object   the controller encrypts (absent: it does not, and the
//                                 0x1E senses answer zeros unless patched). The identify
//                                 answer's dwEncryptionStatus (bits 0, 2, 3, 9-12, 14, 16,
//                                 17, 19, 24, 27) and senses 1, 2, 3, 6-10 come from it, the
//                                 "answers" patches laid over; every set sub-command acts
//                                 on it (0x10 while "enabled": key types 1 and 2 start rekey
//                                 jobs of the encrypted drives, 4 an encode job of a plaintext
//                                 one keeping its data, 8 a new key without the data at once,
//                                 16 makes a drive plaintext while "mixedVolumes" is on; a
//                                 drive whose job runs takes none; jobs move "jobRate" blocks
//                                 a second of the calendar, done at once without it), a refusal is a check condition
//                                 (sense key 5) that changes nothing, except that a wrong
//                                 password (0x14, 0x16) or boot password (0x1A) costs an
//                                 attempt. Secrets (marked *) are held as verifiers
//                                 {"salt", "verifier"}; a fixture may give one as text,
//                                 which becomes a verifier at the next save.
//       "supported"      bool     reported in the identify answer's features (true)
//       "cryptoOfficerPassword", "userPassword"  *  the roles' passwords (absent: not set)
//       "cryptoOfficerServices", "userServices"  number  role services words (the defaults)
//       "defaultCryptoOfficerServices" number  (0x7FFFFF: bits 0 to 22), "defaultUserServices"
//                                 number (0x20408), restored by 0x21 and return to factory
//                                 (0x20 refuses a change of bits 23 to 31, which name no service)
//       "maxAttempts"    number   password attempts per role (5); "lockoutSeconds" (300)
//       "cryptoAttempts", "userAttempts"  number  attempts left (maxAttempts)
//       "cryptoLockedUntil", "userLockedUntil" number  calendar second a lock-out ends
//       "enabled", "standalone", "mixedVolumes"  bool  the mode flags (false)
//       "localMasterKey" *        the local master key name (absent: none)
//       "remoteKey"      object   {"name" *, "knownKeys": [*] the key manager's names,
//                                 "retrievalStatus" 0-3, "connectionStatus" 0-5 (0),
//                                 "set" bool, "ikekPolls": [{"ikek", "reset",
//                                 "controllerKey"}] one per initial-key status read (the
//                                 last repeats; without it: 3s for a known name, 4 else),
//                                 "pollsRead" number}
//       "bootPassword" *; "bootPasswordSuspended", "locked" bool; "maxBootAttempts" (15),
//                                 "bootAttempts" number
//       "recoveryQuestion" string; "recoveryAnswer" *
//       "firmwareLocked" bool; "serverName" string; "importedKeys" [*]
//       "keyCache"       object   {"supported" (true), "enabled", "retryAttempts" (3),
//                                 "retryInterval" (10), "minRetryAttempts" (1),
//                                 "maxRetryAttempts" (10), "minRetryInterval" (1),
//                                 "maxRetryInterval" (60)}
//       "selfTestFailed", "busy"  bool  (false); a failed self-test refuses 0x0D
//   "ports"              array of {"name": port name, at most 2 characters,
//                                 "external": bool (false), "sasAddress": 16 hex digits
//                                 (zero)}: the ports SenseSubsystemInformation (0x66)
//                                 lists, at most 8 internal and 8 external ([])
//   "enclosures"         array of drive enclosures; SenseBusParameters (0x65) answers
//                                 enclosure n on bus n, box index 0, with the drives
//                                 whose "port" and "box" are the enclosure's; the SAS
//                                 generation counts them in the identify answer's
//                                 enclosure count, the older one in its bus count.
//                                 Without this field 0x65 reports every drive and no
//                                 enclosure, whatever the bus.
//       "vendor"         string   inquiry vendor, at most 8 ("ZX")
//       "product"        string   inquiry product, at most 16 ("NORVEXAL CG" and the
//                                 bay count as one hexadecimal digit)
//       "revision"       string   at most 4 ("0100")
//       "serialNumber"   string   chassis serial, at most 24 ("")
//       "port", "box"    the port name ("1I") and box number (position + 1)
//       "bays"           number   drive bays (8)
//       "external"       bool     cabled outside the server (false)
//       "alarmStatus", "temperatureStatus", "validAlarmBits"  alarm bytes (0)
//   "physicalDrives"     array of
//       "number"         number   controller drive number (the entry's position)
//       "bay"            number   bay (position + 1)
//       "serialNumber"   string   at most 40 characters ("")
//       "model"          string   at most 40 characters ("ZX DISK")
//       "firmware"       string   at most 8 characters ("ZD01")
//       "blocks"         number   512-byte blocks (0)
//       "type"           string   "sas", "sata" or "tape" ("sas")
//       "bootMode"       string   a tape's boot mode: "enabled" (the special inquiry
//                                 0x92 answers device type 5) or "disabled" (type 1), both
//                                 marked "DR-" in the inquiry; absent: none
//       "port"           string   port name, at most 2 characters ("1I")
//       "box"            number   box (1)
//       "rpm"            number   rotational speed (0)
//       "ssd"            bool     solid state: speed 1 and the SSD flag (false)
//       "failed"         bool     reported not usable (false)
//       "failureReason"  number   last failure reason code (0)
//       "predictiveFailure" bool  predictive-failure bits raised (false)
//       "eraseState"     number   16-bit erase word, reported by BMIC 0xE5 on
//                                 controllers beyond 128 drives (0: no erase):
//                                 bits 0-2 the state (1 queued, 2 erasing, 3
//                                 completed, 5 aborted), bits 5-7 the pattern.
//                                 EraseDrive (0xE4) starts an erase by a word
//                                 whose low bits are 1 (refused for a drive of a
//                                 logical drive, or one not yet returned to
//                                 service) and ends one by 2: a running erase is
//                                 aborted, a finished one cleared
//       "powerOnHours"   number   an SSD's power-on hours (0)
//       "enduranceUsed"  number   an SSD's endurance used, hundredths of a percent,
//                                 0 to 32767 (0); 10000 or more trips its wear-out
//       "wearLogFull"    bool     an SSD's wear log is full (false)
//       "powerCycles"    number   power cycles in the drive's log (0)
//                                 An SSD reports its wear in the identify answer, in
//                                 log page 0x36 (SAS) and in log 0xB6 (SATA).
//       "identify"       object   further BMIC 0x15 answer fields by their
//                                 PHYSICAL_DRIVE_STATUS name, as numbers ({})
//       "statistics"     object   BMIC 0xA0 answer fields by their
//                                 SENSE_MNP_STATISTICS name, as numbers ({})
//   "eraseHold"          bool     a started erase keeps running (erasing, later
//                                 ones queued) rather than completing at once (false)
//   "transformation"     object   "hold": true keeps every configuration change
//                                 under way (false); "rate": blocks a second the
//                                 running change moves on the program's calendar
//                                 (virtual time included), one change at a time
//                                 in the order they came, 0x12 counting down its
//                                 blocks left; without either a change is done by
//                                 the next request
//   "arrays"             array of
//       "physicalDrives" array    positions in "physicalDrives" of the data drives
//       "spares"         array    positions of spare drives ([])
//       "logicalDrives"  array of
//           "number"         number  logical drive number (first free number)
//           "raid"           string  "0", "1", "10", "1ADM", "10ADM", "4", "5", "6"
//                                    (also "50", "60", "51" with a configuration)
//           "blocksPerDrive" number  blocks used on each data drive
//           "dataOffset"     number  first block on each drive (after the
//                                    logical drives before it in the array)
//           "configuration"  string  the configuration record exactly as the
//                                    library wrote it, in hexadecimal; when present
//                                    it decides and "raid", "blocksPerDrive" and
//                                    "dataOffset" are only its summary
//           "identifier"     string  16-byte unique identifier, 32 hex digits
//                                    (derived from serial and number)
//           "activeSpares"   array   positions of the array's spares that stand in
//                                    for a failed drive of this logical drive ([])
//           "encrypted"      bool    bit 0 of bEncryptionFlags in 0x12 (false)
//           "dataGeneration" number  counts the key changes that dropped its data (0);
//                                    a return to factory state (0x1E set sub-command
//                                    0x12) drops the data of every encrypted drive
//           "encryptionJob"  object  its rekey or encode: "kind" "rekey" or "encode",
//                                    "started" the calendar second; 0x12 reports it
//                                    (status 23 or 22, flags, blocks left) until done
//           "originalDrives" array   positions of the data drives before a
//                                    transformation under way: the configuration
//                                    answer flags it and 0x55 reports these drives
//                                    (absent: no transformation)
//           "transformation" object  a configuration change (BMIC 0x54) under way:
//                                    "original" the record it started from (hex),
//                                    "queued" it waits behind another (false),
//                                    "order" its place among those under way,
//                                    "started" the calendar second it began to
//                                    run; kept while the controller's hold is on
//                                    or, at a rate, until its blocks are moved
//           A join (0x5E with bBreakUpFlags 2) sent for a logical drive whose
//           record names another (wOtherVolumeDriveNumber) at the same offset and
//           size on other drives, with the drives of both and a mirrored mode,
//           absorbs the other: its array's drives, spares and other logical
//           drives join the carrier's array. Other kinds of 0x5E are refused.
//           "eraseState"     number  its erase word (0xE5 beyond 32 logical drives),
//                                    as a physical drive's with bit 15 set; while
//                                    it is not 0 the status (0x12) flags the erase,
//                                    and a completed erase leaves no host blocks
//           Other fields of an entry (the operating system's "volumes") are kept
//           as they are through configuration writes.
//           "blocks"         object  host blocks of the volume: decimal block number to
//                                    1024 hex digits ({}); blocks not held read as zeros.
//                                    BMIC 0x20 reads and 0x30 writes one block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictionary/structure_table.h"

namespace Emulator {

// A controller state that does not follow the schema above; the message
// names the field, which field() and reason() give apart.
class ControllerStateError : public std::runtime_error {
public:
    ControllerStateError(const std::string& field, const std::string& reason)
        : std::runtime_error("controller state: field \"" + field + "\" " + reason), field_(field), reason_(reason) {}
    const std::string& field() const { return field_; }
    const std::string& reason() const { return reason_; }

private:
    std::string field_;
    std::string reason_;
};

// The controller's command status word (CISS).
namespace CommandStatus {
constexpr std::uint16_t Success = 0;
constexpr std::uint16_t TargetStatus = 1;  // SCSI status and sense tell why
constexpr std::uint16_t DataUnderrun = 2;  // fewer bytes than asked for
constexpr std::uint16_t InvalidCommand = 4;
}  // namespace CommandStatus

constexpr std::uint8_t ScsiStatusGood = 0x00;
constexpr std::uint8_t ScsiStatusCheckCondition = 0x02;

enum class DataDirection { None, FromDevice, ToDevice };

struct ScsiRequest {
    const std::uint8_t* cdb = nullptr;
    std::size_t cdbLength = 0;
    DataDirection direction = DataDirection::None;
    std::uint8_t* data = nullptr;  // read into (FromDevice) or taken from (ToDevice)
    std::size_t dataLength = 0;
    std::array<std::uint8_t, 8> lun{};  // all zero: the controller itself
};

struct ScsiResult {
    std::uint8_t scsiStatus = ScsiStatusGood;
    std::uint16_t commandStatus = CommandStatus::Success;
    std::vector<std::uint8_t> sense;  // fixed format (18 bytes) with a check condition, else empty
    std::size_t transferred = 0;      // bytes written into or taken from the data buffer
    bool stateChanged = false;        // the JSON state was changed and must be saved
};

class KestrelController {
public:
    // Validates the state; throws ControllerStateError naming the first bad
    // field. The state must outlive the controller.
    explicit KestrelController(nlohmann::json& state);
    // Over a state it may not change: answers every read; a request that
    // would change the state is a fault of the caller (std::logic_error).
    explicit KestrelController(const nlohmann::json& state);
    ~KestrelController();
    KestrelController(const KestrelController&) = delete;
    KestrelController& operator=(const KestrelController&) = delete;

    // One SCSI request to the controller. Never reads or writes outside the
    // CDB and data buffers of the request; a refused request changes nothing.
    // Not synchronised: the caller holds the machine's lock.
    ScsiResult execute(const ScsiRequest& request);

    struct Model;

    // What the controller reads of a state before it answers (validating it;
    // throws ControllerStateError). The machine reads it once per loaded
    // state and hands it to every controller over that state.
    static std::shared_ptr<const Model> readModelOf(const nlohmann::json& state);
    // Over a state it may not change and the model read of it by readModelOf.
    KestrelController(const nlohmann::json& state, std::shared_ptr<const Model> model);
    // Over a state it may change and the model read of it as it is now.
    KestrelController(nlohmann::json& state, std::shared_ptr<const Model> model);

    // The model of the state a write of this controller left, when the write
    // read it of that state; null when nothing was written, or the state was
    // changed some other way.
    std::shared_ptr<const Model> writtenModel() const { return written_ ? model_ : nullptr; }
    // Whether `model` is what readModelOf gives for `state`, known because it
    // was read of that very state: a save may take it instead of reading the
    // state again. The builds with assertions compare the two states.
    static bool readOf(const Model& model, const nlohmann::json& state);

private:
    nlohmann::json& writableState();

    const nlohmann::json& state_;
    nlohmann::json* writable_;
    // Shared with every controller over the same loaded state: reading the
    // model costs more than most requests, and a machine asks thousands of them.
    std::shared_ptr<const Model> model_;
    bool written_ = false;  // model_ is that of the state a write left
};

// A structure's field and size from the structure dictionary; a name it does
// not hold is a fault of the emulator's own code (std::logic_error).
const Dictionary::FieldRecord& fieldOf(const char* structure, const char* name);
std::size_t sizeOf(const char* structure);

// Big-endian numbers of `width` bytes (SCSI command blocks and answers); the
// writer throws std::out_of_range past the end of `bytes`.
std::uint32_t bigEndian(const std::uint8_t* bytes, std::size_t width);
void putBigEndian(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width, std::uint64_t value);

// Hex digits (either case, two per byte) into bytes; false for an odd count
// or a character that is not a hex digit.
bool parseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes);

}  // namespace Emulator
