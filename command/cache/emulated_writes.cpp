/*
 * Plays configuration writes on cached read answers, so that later reads see a change that nothing
 * here sends to a controller. emulateControllerWrite takes one BMIC request, records it in the
 * state's bmicWrite map and then edits the answers in bmicRead that the write would have altered.
 * Most edits go through a bounds-checked view, Bytes, at offsets looked up by name in the
 * structure dictionary at compile time. A new logical-drive configuration goes furthest: its block
 * counts are recomputed in the request buffer, the drives it gains or loses are found by comparing
 * it with the cached configuration, and the identity answers follow. Answers that are not cached
 * are never created here.
 */
#include "command/cache/emulated_writes.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "command/bmic/traits.h"
#include "common/convert.h"
#include "dictionary/structure_table.h"

namespace CommandCache {

namespace {

// Stands for an offset the dictionary does not know. The static_asserts below compare against it,
// so a renamed structure or field stops the build instead of yielding a wild offset.
constexpr std::uint32_t kMissing = 0xFFFFFFFFu;

// Layouts come from the structure dictionary, resolved at compile time.
struct FieldPlace {
    std::uint32_t offset;
    std::uint32_t size;
};

// Walks the catalogue linearly and takes the first field whose structure and field names both
// match. An unknown name gives kMissing and size 0 rather than an error, so each new constant
// needs a check of its own.
constexpr FieldPlace findField(std::string_view structure, std::string_view field) {
    for (const Dictionary::StructureRecord& record : Dictionary::Catalogue) {
        if (structure == record.name) {
            for (const Dictionary::FieldRecord& entry : record) {
                if (field == entry.name) {
                    return FieldPlace{entry.offset, entry.size};
                }
            }
        }
    }
    return FieldPlace{kMissing, 0};
}

constexpr std::uint32_t fieldOffset(std::string_view structure, std::string_view field) {
    return findField(structure, field).offset;
}

constexpr std::uint32_t fieldSize(std::string_view structure, std::string_view field) {
    return findField(structure, field).size;
}

// LOGICAL_DRIVE_CONFIG
constexpr std::uint32_t kLdcDistributionMode = fieldOffset("LOGICAL_DRIVE_CONFIG", "bDataDistributionMode");
constexpr std::uint32_t kLdcAssignedDrives = fieldOffset("LOGICAL_DRIVE_CONFIG", "wAssignedDrives");
constexpr std::uint32_t kLdcFaultTolerance = fieldOffset("LOGICAL_DRIVE_CONFIG", "wFaultToleranceMode");
constexpr std::uint32_t kLdcBigBlocks = fieldOffset("LOGICAL_DRIVE_CONFIG", "qwBigBlocksInLogicalDrive");
constexpr std::uint32_t kLdcParityGroups = fieldOffset("LOGICAL_DRIVE_CONFIG", "bNumberOfParityGroups");
constexpr std::uint32_t kLdcParamTable = fieldOffset("LOGICAL_DRIVE_CONFIG", "logicalDriveParamTable");
constexpr std::uint32_t kParamTableSize = fieldSize("LOGICAL_DRIVE_CONFIG", "logicalDriveParamTable");
// Offsets inside DRIVE_PARAM_TABLE count from the start of that table, so the table's own place in
// the configuration is added to reach the field from the start of the buffer.
constexpr std::uint32_t kLdcMaxCylinders = kLdcParamTable + fieldOffset("DRIVE_PARAM_TABLE", "wMaxCylinders");
constexpr std::uint32_t kLdcMaxHeads = kLdcParamTable + fieldOffset("DRIVE_PARAM_TABLE", "bMaxHeads");
constexpr std::uint32_t kLdcSectorsPerTrack = kLdcParamTable + fieldOffset("DRIVE_PARAM_TABLE", "bSectorsPerTrack");
constexpr std::uint32_t kLdcDistribution = fieldOffset("LOGICAL_DRIVE_CONFIG", "wDistribution");
constexpr std::uint32_t kLdcBlocksOnVolume = fieldOffset("LOGICAL_DRIVE_CONFIG", "dwBlocksOnVolume");
constexpr std::uint32_t kLdcBlocksPerDrive = fieldOffset("LOGICAL_DRIVE_CONFIG", "dwBlocksPerDrive");
constexpr std::uint32_t kLdcDriveMap = fieldOffset("LOGICAL_DRIVE_CONFIG", "pbBigDriveAssignmentMap");
constexpr std::uint32_t kLdcSpareMap = fieldOffset("LOGICAL_DRIVE_CONFIG", "pbBigSpareAssignmentMap");
constexpr std::uint32_t kLdcMapSize = fieldSize("LOGICAL_DRIVE_CONFIG", "pbBigDriveAssignmentMap");
constexpr std::uint32_t kLdcExtendedDriveMap =
    fieldOffset("LOGICAL_DRIVE_CONFIG", "wOffsetToExtendedDriveAssignmentMap");
constexpr std::uint32_t kLdcExtendedSpareMap =
    fieldOffset("LOGICAL_DRIVE_CONFIG", "wOffsetToExtendedSpareAssignmentMap");
constexpr std::uint32_t kLdcMaxPhysical = fieldOffset("LOGICAL_DRIVE_CONFIG", "wMaximumPhysicalDevicesSupported");

// IDENTIFY_LOGICAL_DRIVE
constexpr std::uint32_t kIldBlocksOnVolume = fieldOffset("IDENTIFY_LOGICAL_DRIVE", "dwBlocksOnVolume");
constexpr std::uint32_t kIldParamTable = fieldOffset("IDENTIFY_LOGICAL_DRIVE", "logicalDriveParamTable");
constexpr std::uint32_t kIldFaultTolerance = fieldOffset("IDENTIFY_LOGICAL_DRIVE", "bFaultToleranceMode");
constexpr std::uint32_t kIldVolumeIdentifier = fieldOffset("IDENTIFY_LOGICAL_DRIVE", "dwVolumeIdentifier");
constexpr std::uint32_t kIldVolumeLabel = fieldOffset("IDENTIFY_LOGICAL_DRIVE", "sVolumeLabel");
constexpr std::uint32_t kIldBigBlocks = fieldOffset("IDENTIFY_LOGICAL_DRIVE", "qwBigBlocksInLogicalDrive");

// LABEL_LOGICAL_DRIVE
constexpr std::uint32_t kLabelIdentifier = fieldOffset("LABEL_LOGICAL_DRIVE", "dwLogicalDriveIdentifier");
constexpr std::uint32_t kLabelText = fieldOffset("LABEL_LOGICAL_DRIVE", "pbLogicalDriveLabel");
constexpr std::uint32_t kLabelSize = fieldSize("LABEL_LOGICAL_DRIVE", "pbLogicalDriveLabel");

constexpr std::uint32_t kUnitStatus = fieldOffset("LOGICAL_DRIVE_STATUS", "bUnitStatus");
constexpr std::uint32_t kMoreDeviceFlags = fieldOffset("PHYSICAL_DRIVE_STATUS", "bMoreDeviceFlags");
constexpr std::uint32_t kMoreControllerFlags = fieldOffset("IDENTIFY_CONTROLLER", "bMoreControllerFlags");
constexpr std::uint32_t kDelay = fieldOffset("SURFACE_DELAY", "wDelay");
constexpr std::uint32_t kSurfaceDelay = fieldOffset("SURFACE_STATUS", "wSurfaceDelay");
constexpr std::uint32_t kMnpDelay = fieldOffset("MNP_STATUS", "wMNPDelay");

// CACHE_CONFIG_STATUS
constexpr std::uint32_t kReadCacheSize = fieldOffset("CACHE_CONFIG_STATUS", "wReadCacheSize");
constexpr std::uint32_t kWriteCacheSize = fieldOffset("CACHE_CONFIG_STATUS", "wWriteCacheSize");
constexpr std::uint32_t kTotalMemorySize = fieldOffset("CACHE_CONFIG_STATUS", "wTotalMemorySize");
constexpr std::uint32_t kMemoryShift = fieldOffset("CACHE_CONFIG_STATUS", "bMemorySizeShiftFactor");
constexpr std::uint32_t kPercentRead = fieldOffset("CACHE_CONFIG_STATUS", "bPercentReadCache");
constexpr std::uint32_t kPercentWrite = fieldOffset("CACHE_CONFIG_STATUS", "bPercentWriteCache");

// Checked at compile time because the offsets are used below without any test for kMissing.
static_assert(kLdcDistributionMode != kMissing && kLdcAssignedDrives != kMissing && kLdcFaultTolerance != kMissing &&
                  kLdcBigBlocks != kMissing && kLdcParityGroups != kMissing && kLdcParamTable != kMissing &&
                  kLdcDistribution != kMissing && kLdcBlocksOnVolume != kMissing && kLdcBlocksPerDrive != kMissing &&
                  kLdcDriveMap != kMissing && kLdcSpareMap != kMissing && kLdcExtendedDriveMap != kMissing &&
                  kLdcExtendedSpareMap != kMissing && kLdcMaxPhysical != kMissing,
              "logical-drive configuration layout");
static_assert(kIldBlocksOnVolume != kMissing && kIldParamTable != kMissing && kIldFaultTolerance != kMissing &&
                  kIldVolumeIdentifier != kMissing && kIldVolumeLabel != kMissing && kIldBigBlocks != kMissing,
              "logical-drive identity layout");
static_assert(kLabelIdentifier != kMissing && kLabelText != kMissing && kUnitStatus != kMissing &&
                  kMoreDeviceFlags != kMissing && kMoreControllerFlags != kMissing && kDelay != kMissing &&
                  kSurfaceDelay != kMissing && kMnpDelay != kMissing,
              "status layouts");
static_assert(kReadCacheSize != kMissing && kWriteCacheSize != kMissing && kTotalMemorySize != kMissing &&
                  kMemoryShift != kMissing && kPercentRead != kMissing && kPercentWrite != kMissing,
              "cache status layout");
// These widths are relied on as numbers: the parameter table and the label are copied between two
// structures using one structure's width for both, and a 16-byte map covers exactly 128 drives,
// the limit above which the extended maps are consulted.
static_assert(kParamTableSize == 16 && kLdcMapSize == 16 && kLabelSize == 64, "field widths");

// The command bytes the emulations write and the reads whose answers they edit.
constexpr std::uint8_t kWriteLogicalDrive = WriteLogicalDriveTrait::command;
constexpr std::uint8_t kReadLogicalDrive = ReadLogicalDriveTrait::command;
constexpr std::uint8_t kBypassVolumeState = BypassVolumeStateTrait::command;
constexpr std::uint8_t kSenseLogicalDriveStatus = SenseLogicalDriveStatusTrait::command;
constexpr std::uint8_t kChangeLogicalDriveConfiguration = ChangeLogicalDriveConfigurationTrait::command;
constexpr std::uint8_t kSenseLogicalDriveConfiguration = SenseLogicalDriveConfigurationTrait::command;
constexpr std::uint8_t kIdentifyLogicalDrive = IdentifyLogicalDriveTrait::command;
constexpr std::uint8_t kIdentifyController = IdentifyControllerTrait::command;
constexpr std::uint8_t kIdentifyPhysicalDrive = IdentifyPhysicalDriveTrait::command;
constexpr std::uint8_t kLabelLogicalDrive = LabelLogicalDriveTrait::command;
constexpr std::uint8_t kSetSurfaceDelay = SetSurfaceAnalysisDelayTrait::command;
constexpr std::uint8_t kSenseSurfaceStatus = SenseSurfaceStatusTrait::command;
constexpr std::uint8_t kSetMnpDelay = SetMNPDelayTrait::command;
constexpr std::uint8_t kSenseMnpStatus = SenseMNPStatusTrait::command;
constexpr std::uint8_t kSetControllerParameters = SetControllerParametersTrait::command;
constexpr std::uint8_t kSenseControllerParameters = SenseControllerParametersTrait::command;
constexpr std::uint8_t kSetRedundantParameter = SetRedundantParameterTrait::command;
constexpr std::uint8_t kSenseRedundantParameter = SenseRedundantParameterTrait::command;
constexpr std::uint8_t kSetCacheConfigStatus = SetControllerCacheConfigStatusTrait::command;
constexpr std::uint8_t kSenseCacheConfigStatus = SenseControllerCacheConfigStatusTrait::command;
constexpr std::uint8_t kWriteServerName = WriteServerNameTrait::command;
constexpr std::uint8_t kReadServerName = ReadServerNameTrait::command;
constexpr std::uint8_t kAcceptMediaExchange = AcceptMediaExchangeTrait::command;
// The switches below see only the command byte, so these writes cannot be told apart from their
// namesakes and must be content with the same emulation.
static_assert(SetSurfaceStatusTrait::command == kSetSurfaceDelay && SetSSDCacheLUNTrait::command == kSetCacheConfigStatus,
              "writes that share a command byte share its emulation");

// Bits of bMoreDeviceFlags in a physical drive's identity; updatePhysicalDriveAssignments rewrites
// both together.
constexpr std::uint8_t kDriveAssigned = 0x20;
constexpr std::uint8_t kDriveSpare = 0x40;
// Bit of bMoreControllerFlags; when it is clear in a cached controller identity, drive numbers
// start at 128 instead of 0.
constexpr std::uint8_t kControllerFlagLowDrives = 0x20;

// A bounded little-endian view of a byte buffer: a field that does not lie
// wholly inside the buffer reads as absent and is never written.
class Bytes {
public:
    // A null buffer gets length 0 whatever length was claimed, so holds then refuses every field
    // of nonzero width. The view does not own the bytes, which must outlive it.
    Bytes(std::uint8_t* data, std::uint32_t length) : data_(data), length_(data == nullptr ? 0 : length) {}

    bool holds(std::uint32_t offset, std::uint32_t width) const {
        // The offset is compared first so that the subtraction cannot wrap. With length 10, offset
        // 8 and width 4 fail because 4 > 2, and offset 12 fails before 10 - 12 is computed.
        return offset <= length_ && width <= length_ - offset;
    }
    // Reads from the highest byte down, so the bytes 34 12 (hex) give 0x1234. Neither get nor put
    // checks bounds: call holds first, and keep the width at 8 or less.
    std::uint64_t get(std::uint32_t offset, std::uint32_t width) const {
        std::uint64_t value = 0;
        for (std::uint32_t i = width; i-- > 0;) {
            value = (value << 8) | data_[offset + i];
        }
        return value;
    }
    // Stores only the low width bytes of the value; higher bits are dropped without notice.
    void put(std::uint32_t offset, std::uint32_t width, std::uint64_t value) {
        for (std::uint32_t i = 0; i < width; ++i) {
            data_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    std::uint8_t* at(std::uint32_t offset) { return data_ + offset; }
    const std::uint8_t* at(std::uint32_t offset) const { return data_ + offset; }
    std::uint32_t length() const { return length_; }

private:
    std::uint8_t* data_;
    std::uint32_t length_;
};

std::vector<std::uint8_t> toVector(const Common::string& bytes) {
    const std::uint8_t* first = reinterpret_cast<const std::uint8_t*>(bytes.c_str());
    return std::vector<std::uint8_t>(first, first + bytes.length());
}

Common::string toString(const std::vector<std::uint8_t>& bytes) {
    return bytesOf(bytes.empty() ? nullptr : bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Drive-level writes and the reads they affect address the drive with the same block field and
// unit number. Passing the read's command byte with the write's request therefore finds the
// matching cached answer.
std::uint64_t requestKey(std::uint8_t command, const _DEXMO_BMIC_REQUEST& request) {
    return bmicKey(command, request.blockField, request.unitNumber);
}

// For commands that concern the whole controller: block and unit are fixed at 0, so whatever the
// request carries in those fields does not influence the lookup.
std::uint64_t controllerKey(std::uint8_t command) {
    return bmicKey(command, 0, 0);
}

Common::string requestData(const _DEXMO_BMIC_REQUEST& request) {
    return bytesOf(request.dataBuffer, request.dataLength);
}

// Keeps the transfer length beside the bytes because the write is to be sent later, when the
// caller's request is no longer at hand. Call it before any helper that changes the request
// buffer.
void record(_CACHE_STATE& state, std::uint64_t key, const _DEXMO_BMIC_REQUEST& request) {
    _BMIC_WRITE_CACHE entry;
    entry.data = requestData(request);
    entry.transferLength = request.transferLength;
    state.bmicWrite.insert(BmicWriteMap::value_type(key, entry));
}

// Edits the cached answer under the key, when there is one, on a private copy
// of its bytes that then replaces them.
template <class Edit>
void editCached(_CACHE_STATE& state, std::uint64_t key, Edit edit) {
    // Lookup uses find, never operator[], so that an edit cannot create an empty entry that would
    // pass for a real answer.
    BmicReadMap::iterator found = state.bmicRead.find(key);
    if (found == state.bmicRead.end()) {
        return;
    }
    std::vector<std::uint8_t> bytes = toVector(found->second.data);
    Bytes view(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The edit runs at once and can change bytes but not the length, which is why lambdas may
    // capture locals by reference and must test holds on answers that were cached short.
    edit(view);
    found->second.data = toString(bytes);
}

// For reads that return just what the write sent: the whole buffer becomes the answer, so the
// cached length becomes the write's length too.
void replaceCached(_CACHE_STATE& state, std::uint64_t key, const _DEXMO_BMIC_REQUEST& request) {
    BmicReadMap::iterator found = state.bmicRead.find(key);
    if (found != state.bmicRead.end()) {
        found->second.data = requestData(request);
    }
}

// Only the status byte is zeroed; the rest of the cached logical-drive status keeps its old
// values.
void clearUnitStatus(_CACHE_STATE& state, const _DEXMO_BMIC_REQUEST& request) {
    editCached(state, requestKey(kSenseLogicalDriveStatus, request), [](Bytes& answer) {
        if (answer.holds(kUnitStatus, 1)) {
            answer.put(kUnitStatus, 1, 0);
        }
    });
}

// Copies a field from the written data into a cached answer when both hold it.
void copyField(Bytes& to, std::uint32_t toOffset, const Bytes& from, std::uint32_t fromOffset, std::uint32_t width) {
    if (to.holds(toOffset, width) && from.holds(fromOffset, width)) {
        std::memcpy(to.at(toOffset), from.at(fromOffset), width);
    }
}

// Shared by the surface and MNP delay writes. Both carry the delay as a 16-bit word at the
// SURFACE_DELAY offset, while the offset argument says where the particular status answer keeps
// it. A written buffer too short for the word leaves the answer alone.
void setFirstWord(_CACHE_STATE& state, std::uint8_t readCommand, std::uint32_t offset,
                  const _DEXMO_BMIC_REQUEST& request) {
    Bytes written(static_cast<std::uint8_t*>(request.dataBuffer), request.dataLength);
    if (!written.holds(kDelay, 2)) {
        return;
    }
    const std::uint64_t delay = written.get(kDelay, 2);
    editCached(state, controllerKey(readCommand), [offset, delay](Bytes& answer) {
        if (answer.holds(offset, 2)) {
            answer.put(offset, 2, delay);
        }
    });
}

// The two fields are copied independently, so a buffer that ends after the identifier still
// updates the identifier and leaves the cached label as it was.
void labelLogicalDrive(_CACHE_STATE& state, const _DEXMO_BMIC_REQUEST& request) {
    Bytes written(static_cast<std::uint8_t*>(request.dataBuffer), request.dataLength);
    editCached(state, requestKey(kIdentifyLogicalDrive, request), [&written](Bytes& answer) {
        copyField(answer, kIldVolumeIdentifier, written, kLabelIdentifier, 4);
        copyField(answer, kIldVolumeLabel, written, kLabelText, kLabelSize);
    });
}

// Needs the cached configuration as the "before" side of the comparison; without one, neither the
// drive flags nor the logical-drive identity is edited. The request is not const because the
// fix-up writes the computed sizes into the caller's buffer.
void changeLogicalDriveConfiguration(_CACHE_STATE& state, _DEXMO_BMIC_REQUEST& request) {
    BmicReadMap::iterator cached = state.bmicRead.find(requestKey(kSenseLogicalDriveConfiguration, request));
    if (cached == state.bmicRead.end() || request.dataBuffer == nullptr) {
        return;
    }
    std::uint8_t* config = static_cast<std::uint8_t*>(request.dataBuffer);
    // Must come first: both the cached configuration and the identity copied from it below are to
    // show the computed block counts, not the ones the caller happened to pass.
    fixUpLogicalDriveConfiguration(config, request.dataLength);
    // Must run before the next line overwrites the old configuration, or old and new would be
    // equal and no drive would change. The iterator stays usable because this call edits values in
    // bmicRead but neither inserts nor erases.
    updatePhysicalDriveAssignments(state, cached->second.data, config, request.dataLength);
    cached->second.data = requestData(request);

    Bytes written(config, request.dataLength);
    editCached(state, requestKey(kIdentifyLogicalDrive, request), [&written](Bytes& answer) {
        copyField(answer, kIldBlocksOnVolume, written, kLdcBlocksOnVolume, 4);
        copyField(answer, kIldParamTable, written, kLdcParamTable, kParamTableSize);
        // The configuration holds this mode in two bytes and the identity in one. As the layout is
        // little-endian, copying one byte takes the low half.
        copyField(answer, kIldFaultTolerance, written, kLdcFaultTolerance, 1);
        copyField(answer, kIldBigBlocks, written, kLdcBigBlocks, 8);
    });
}

// Derives the read and write percentages from the sizes and writes them into the request buffer,
// which then becomes the cached answer. When a field is absent the percentages are left as passed,
// but the answer is still replaced.
void setCacheConfigStatus(_CACHE_STATE& state, _DEXMO_BMIC_REQUEST& request) {
    const std::uint64_t key = controllerKey(kSenseCacheConfigStatus);
    if (state.bmicRead.find(key) == state.bmicRead.end()) {
        return;
    }
    Bytes data(static_cast<std::uint8_t*>(request.dataBuffer), request.dataLength);
    if (data.holds(kReadCacheSize, 2) && data.holds(kWriteCacheSize, 2) && data.holds(kTotalMemorySize, 2) &&
        data.holds(kMemoryShift, 1) && data.holds(kPercentRead, 1) && data.holds(kPercentWrite, 1)) {
        // Shifting a 32-bit value by 32 or more is undefined in C++, so the factor is reduced to
        // the range 0 to 31.
        const std::uint32_t shift = static_cast<std::uint32_t>(data.get(kMemoryShift, 1) % 32);
        const std::uint32_t readSize = static_cast<std::uint32_t>(data.get(kReadCacheSize, 2)) << shift;
        const std::uint32_t writeSize = static_cast<std::uint32_t>(data.get(kWriteCacheSize, 2)) << shift;
        const std::uint32_t total = static_cast<std::uint32_t>(data.get(kTotalMemorySize, 2)) << shift;
        // Without a memory size there are no percentages to derive.
        if (total != 0) {
            // Widened to 64 bits before multiplying by 100, which could overflow 32 bits. With
            // sizes 256 and 768, total 1024 and shift 0, the results before rounding are 25 and
            // 75.
            const std::uint64_t readPercent = static_cast<std::uint64_t>(readSize) * 100 / total;
            const std::uint64_t writePercent = static_cast<std::uint64_t>(writeSize) * 100 / total;
            data.put(kPercentRead, 1, RoundToMultipleOf5(static_cast<unsigned char>(readPercent % 256)));
            data.put(kPercentWrite, 1, RoundToMultipleOf5(static_cast<unsigned char>(writePercent % 256)));
        }
    }
    replaceCached(state, key, request);
}

// m bytes of a drive map at an offset the configuration carries; a map that
// would reach past the configuration is not read.
void copyMap(std::vector<std::uint8_t>& map, const Bytes& config, std::uint32_t offset) {
    // Offset 0 means that the configuration has no such map. In that case, or when the map does
    // not fit, the destination keeps its zeros and so lists no drives.
    if (offset != 0 && config.holds(offset, static_cast<std::uint32_t>(map.size()))) {
        std::copy(config.at(offset), config.at(offset) + map.size(), map.begin());
    }
}

void orBigMap(std::vector<std::uint8_t>& map, const Bytes& config, std::uint32_t offset) {
    // The destination is shorter than the fixed map when the controller supports fewer than 121
    // drives: 64 devices need 8 bytes, so only 8 of the 16 are merged. Longer destinations receive
    // only their first 16 bytes from here.
    const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(map.size()), kLdcMapSize);
    if (!config.holds(offset, count)) {
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        map[i] |= config.at(offset)[i];
    }
}

// Drive n is bit n % 8 of byte n / 8, so drive 10 is bit 2 of byte 1. The bit must be below 8
// times the map size; nothing checks it.
bool bitSet(const std::vector<std::uint8_t>& map, std::uint32_t bit) {
    return (map[bit / 8] >> (bit % 8)) & 1;
}

// An absent field reads as 0, which the callers treat as "not given": 0 devices falls back to 128
// and map offset 0 means no map.
std::uint32_t readField(const Bytes& config, std::uint32_t offset, std::uint32_t width) {
    return config.holds(offset, width) ? static_cast<std::uint32_t>(config.get(offset, width)) : 0;
}

}  // namespace

// Must list the same commands as the switch in emulateControllerWrite. A command named here but
// not there would be accepted and yet neither recorded nor played on the cache.
bool isEmulatedWrite(std::uint8_t command) {
    switch (command) {
    case kWriteLogicalDrive:
    case kBypassVolumeState:
    case kChangeLogicalDriveConfiguration:
    case kLabelLogicalDrive:
    case kSetSurfaceDelay:
    case kSetMnpDelay:
    case kSetControllerParameters:
    case kSetRedundantParameter:
    case kSetCacheConfigStatus:
    case kWriteServerName:
    case kAcceptMediaExchange:
        return true;
    default:
        return false;
    }
}

// Each case records the write first and edits the cache second, so the record is taken from the
// caller's bytes before an emulation rewrites them. The result is true even for a command without
// a case, so it does not tell whether anything was done; isEmulatedWrite does.
bool emulateControllerWrite(_CACHE_STATE& state, _DEXMO_BMIC_REQUEST& request) {
    const std::uint8_t command = request.command;
    switch (command) {
    case kWriteLogicalDrive:
        record(state, requestKey(command, request), request);
        replaceCached(state, requestKey(kReadLogicalDrive, request), request);
        break;
    case kBypassVolumeState:
    // Treated like the bypass write: both are recorded under their own command byte and have the
    // same effect on the cached status.
    case kAcceptMediaExchange:
        record(state, requestKey(command, request), request);
        clearUnitStatus(state, request);
        break;
    case kChangeLogicalDriveConfiguration:
        record(state, requestKey(command, request), request);
        changeLogicalDriveConfiguration(state, request);
        break;
    case kLabelLogicalDrive:
        record(state, requestKey(command, request), request);
        labelLogicalDrive(state, request);
        break;
    // From here on the writes address the controller as a whole, except where a case uses
    // requestKey, so repeated writes share one key whatever block or unit they carry.
    case kSetSurfaceDelay:
        record(state, controllerKey(command), request);
        setFirstWord(state, kSenseSurfaceStatus, kSurfaceDelay, request);
        break;
    case kSetMnpDelay:
        record(state, controllerKey(command), request);
        setFirstWord(state, kSenseMnpStatus, kMnpDelay, request);
        break;
    case kSetControllerParameters:
        record(state, controllerKey(command), request);
        replaceCached(state, controllerKey(kSenseControllerParameters), request);
        break;
    case kSetRedundantParameter:
        record(state, controllerKey(command), request);
        replaceCached(state, controllerKey(kSenseRedundantParameter), request);
        break;
    case kSetCacheConfigStatus:
        record(state, controllerKey(command), request);
        setCacheConfigStatus(state, request);
        break;
    case kWriteServerName:
        record(state, controllerKey(command), request);
        replaceCached(state, controllerKey(kReadServerName), request);
        break;
    default:
        break;
    }
    return true;
}

// Recomputes the volume's block counts and the blocks used on each drive, in place. A buffer too
// short for the checked fields is left untouched, but a later early return keeps the volume counts
// already written and only skips the per-drive count.
void fixUpLogicalDriveConfiguration(std::uint8_t* config, std::uint32_t length) {
    Bytes view(config, length);
    // Every field the size computation touches ends before the block counts do.
    if (!view.holds(kLdcBlocksPerDrive, 4) || !view.holds(kLdcSectorsPerTrack, 1) ||
        !view.holds(kLdcDistribution, 2) || !view.holds(kLdcBlocksOnVolume, 4) || !view.holds(kLdcBigBlocks, 8)) {
        return;
    }

    std::uint64_t total = 0;
    const std::uint32_t cylinders = static_cast<std::uint32_t>(view.get(kLdcMaxCylinders, 2));
    // A cylinder count of 0xFFFF marks a volume whose size is in the 64-bit field; otherwise the
    // size is the product of the geometry, and 1000 cylinders, 255 heads and 63 sectors give
    // 16,065,000 blocks. The product fits 32 bits even at 65534 * 255 * 255.
    if (cylinders != 0xFFFF) {
        const std::uint32_t product = cylinders * static_cast<std::uint32_t>(view.get(kLdcMaxHeads, 1)) *
                                      static_cast<std::uint32_t>(view.get(kLdcSectorsPerTrack, 1));
        total = product;
        view.put(kLdcBigBlocks, 8, 0);
        view.put(kLdcBlocksOnVolume, 4, product);
    } else {
        total = view.get(kLdcBigBlocks, 8);
        // The 32-bit count is saturated to show that the 64-bit one holds the size.
        view.put(kLdcBlocksOnVolume, 4, 0xFFFFFFFFu);
    }

    const std::uint16_t drives = static_cast<std::uint16_t>(view.get(kLdcAssignedDrives, 2));
    const std::uint16_t groups = static_cast<std::uint16_t>(view.get(kLdcParityGroups, 1));
    const bool distributed = view.get(kLdcDistributionMode, 1) == 2;
    // Starts as all assigned drives; the modes below subtract the share that does not hold data,
    // and any other mode uses every drive.
    std::uint16_t dataDrives = drives;
    switch (view.get(kLdcFaultTolerance, 2)) {
    case 5:
        // groups is a divisor only when the drives are not distributed, so a zero there ends the
        // computation instead of dividing by zero.
        if (!distributed && groups == 0) {
            return;
        }
        dataDrives = static_cast<std::uint16_t>(distributed ? drives - 2 : drives - 2 * (drives / groups));
        break;
    case 4:
        dataDrives = static_cast<std::uint16_t>(drives / 2 - 1);
        break;
    case 3:
        if (!distributed && groups == 0) {
            return;
        }
        dataDrives = static_cast<std::uint16_t>(distributed ? drives - 1 : drives - drives / groups);
        break;
    case 2:
        dataDrives = static_cast<std::uint16_t>(drives / 2);
        break;
    case 1:
        dataDrives = static_cast<std::uint16_t>(drives - 1);
        break;
    default:
        break;
    }

    const std::uint32_t stripe = static_cast<std::uint32_t>(view.get(kLdcDistribution, 2));
    // Both values become divisors below. A data count of 0 does occur, for instance with mode 1
    // and a single drive, or mode 2 with one drive.
    if (stripe == 0 || dataDrives == 0) {
        return;
    }
    // Cannot overflow: both factors come from 16-bit values, and 65535 * 65535 is below 2^32.
    const std::uint32_t row = stripe * dataDrives;
    std::uint64_t perDrive = 0;
    // If the full stripes fill whole rows, the remainder lands on one drive and sets the largest
    // use; otherwise the last row is counted in full. With stripe 128 and 3 data drives, 800
    // blocks are 6 stripes, giving 2 * 128 + 32 = 288, while 1000 blocks are 7 stripes, giving (2
    // + 1) * 128 = 384.
    if ((total / stripe) % dataDrives == 0) {
        perDrive = (total / row) * stripe + total % stripe;
    } else {
        perDrive = (total / row + 1) * stripe;
    }
    view.put(kLdcBlocksPerDrive, 4, static_cast<std::uint32_t>(perDrive));
}

// Builds an assigned map and a spare map for each configuration, compares them bit by bit, and
// rewrites the flags in the cached identity of each drive whose state differs. It works on copies,
// so neither configuration is changed.
void updatePhysicalDriveAssignments(_CACHE_STATE& state, const Common::string& oldConfig,
                                    const std::uint8_t* newConfig, std::uint32_t newLength) {
    std::vector<std::uint8_t> oldCopy = toVector(oldConfig);
    std::vector<std::uint8_t> newCopy(newConfig, newConfig + (newConfig == nullptr ? 0 : newLength));
    const Bytes older(oldCopy.data(), static_cast<std::uint32_t>(oldCopy.size()));
    const Bytes newer(newCopy.data(), static_cast<std::uint32_t>(newCopy.size()));

    std::uint32_t devices = readField(newer, kLdcMaxPhysical, 2);
    if (devices == 0) {
        devices = 128;
    }
    // Rounded up to whole bytes: 130 devices need 17 bytes, and the loop below then scans 136
    // bits. Old maps use the new configuration's size so that all four can be compared.
    const std::uint32_t mapBytes = (devices + 7) / 8;
    std::vector<std::uint8_t> newAssigned(mapBytes, 0);
    std::vector<std::uint8_t> newSpare(mapBytes, 0);
    std::vector<std::uint8_t> oldAssigned(mapBytes, 0);
    std::vector<std::uint8_t> oldSpare(mapBytes, 0);

    const std::uint32_t newDriveOffset = readField(newer, kLdcExtendedDriveMap, 2);
    const std::uint32_t newSpareOffset = readField(newer, kLdcExtendedSpareMap, 2);
    // The extended maps are used only when the new configuration has both. The old ones are read
    // at the old configuration's own offsets, which may differ, and stay empty if it has none.
    if (devices > 128 && newDriveOffset != 0 && newSpareOffset != 0) {
        copyMap(newAssigned, newer, newDriveOffset);
        copyMap(newSpare, newer, newSpareOffset);
        copyMap(oldAssigned, older, readField(older, kLdcExtendedDriveMap, 2));
        copyMap(oldSpare, older, readField(older, kLdcExtendedSpareMap, 2));
    }
    // The fixed maps are merged in every case, so drives listed in either place count.
    orBigMap(newAssigned, newer, kLdcDriveMap);
    orBigMap(newSpare, newer, kLdcSpareMap);
    orBigMap(oldAssigned, older, kLdcDriveMap);
    orBigMap(oldSpare, older, kLdcSpareMap);

    // Controllers that number their drives from 128 say so in their identity.
    std::uint32_t numberBase = 0;
    BmicReadMap::iterator identity = state.bmicRead.find(controllerKey(kIdentifyController));
    // Without a cached controller identity, or with one too short to hold the flag byte, numbering
    // starts at 0.
    if (identity != state.bmicRead.end() && identity->second.data.length() > kMoreControllerFlags &&
        (static_cast<std::uint8_t>(identity->second.data[kMoreControllerFlags]) & kControllerFlagLowDrives) == 0) {
        numberBase = 128;
    }
    // Only the presence of this cached entry matters, not its content: it decides which end of the
    // block field holds the drive number in the keys built below.
    const bool lowByteInBlock =
        state.dxRead.find(static_cast<std::int32_t>(DX_READ_REMOTE_DEVICE_INFO)) != state.dxRead.end();

    for (std::uint32_t bit = 0; bit < 8 * mapBytes; ++bit) {
        const bool assigned = bitSet(newAssigned, bit);
        const bool spare = bitSet(newSpare, bit);
        // Unchanged drives are skipped, which leaves their cached flags exactly as they were read.
        if (assigned == bitSet(oldAssigned, bit) && spare == bitSet(oldSpare, bit)) {
            continue;
        }
        const std::uint32_t drive = bit + numberBase;
        // The low byte of the drive number goes into the block field and the next byte into the
        // high half of the unit. Drive 300 (0x12C) gives low byte 0x2C and unit 0x0100; the block
        // is 0x2C or 0x2C000000. This must match how the identify reads were keyed, or the edit
        // finds nothing.
        const std::uint32_t low = drive & 0xFF;
        const std::uint32_t block = lowByteInBlock ? low : low << 24;
        const std::uint16_t unit = static_cast<std::uint16_t>(((drive >> 8) & 0xFF) << 8);
        editCached(state, bmicKey(kIdentifyPhysicalDrive, block, unit), [assigned, spare](Bytes& answer) {
            if (!answer.holds(kMoreDeviceFlags, 1)) {
                return;
            }
            std::uint8_t flags = static_cast<std::uint8_t>(answer.get(kMoreDeviceFlags, 1));
            // Both bits are cleared before either is set, so a drive that left the configuration
            // loses both and one that turned from assigned to spare does not keep the old bit:
            // 0x21 becomes 0x01, then 0x41. Other flags survive.
            flags = static_cast<std::uint8_t>(flags & ~(kDriveAssigned | kDriveSpare));
            if (assigned) {
                flags |= kDriveAssigned;
            }
            if (spare) {
                flags |= kDriveSpare;
            }
            answer.put(kMoreDeviceFlags, 1, flags);
        });
    }
}

}  // namespace CommandCache
