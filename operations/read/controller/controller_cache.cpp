/*
 * Turns a controller's cache-configuration-status and Identify answers into published cache
 * attributes: status, state, batteries, sizes and read/write ratio. ReadCacheStatus clears the old
 * values, works out status and state, then calls ReadCacheSizes, which in turn calls
 * ReadCacheRatio for a local controller. The passes also share state through the device itself:
 * ReadCacheSizes reads back the board and battery attributes that ReadCacheStatus has just
 * published, so that order must be kept. The Identify answer supplies the feature bits that decide
 * which fields are used.
 */
#include <cstdlib>

#include "command/bmic/controller_commands.h"
#include "common/convert.h"
#include "operations/read/controller/controller_read_passes.h"

namespace Operations {

namespace {

// Cache-configuration-status answer.
enum : std::size_t {
    // Byte offsets into the answer. The width is not recorded here but chosen by the accessor at
    // each use: the flags are read as a DWord, the sizes and counts as Words, the percentages as
    // Bytes.
    kReadCacheSize = 4,
    kWriteCacheSize = 6,
    kCacheConfigurationFlags = 15,
    kCacheFlags = 32,
    kCacheDisableCode = 36,
    kTotalMemorySize = 38,
    kBatteryCount = 40,
    kBatteryStatus = 42,
    kParityReadErrors = 44,
    kParityWriteErrors = 46,
    kFailedBatteries = 208,
    kBoardPresent = 210,
    kShiftFactor = 217,
    kNonBatteryBackedSize = 218,
    kCacheAutoRev = 221,
    kPercentRead = 224,
    kPercentWrite = 225,
    kDefaultPercentRead = 226,
    kDefaultPercentWrite = 227,
    kCacheSupportFlags = 230,
    kGlimwardStatusByte2 = 250
};

// Identify answer.
enum : std::size_t { kControllerFlags = 41, kFeatures3 = 121, kYetMoreFlags = 184, kEvenMoreFlags = 268 };

const char* const kLocation = "ATTR_NAME_LOCATION";
const char* const kLocal = "ATTR_VALUE_LOCATION_LOCAL";
const char* const kRemote = "ATTR_VALUE_LOCATION_REMOTE";
const char* const kName = "ATTR_NAME_CONTROLLER_NAME";

// One row per known disable code: state is the suffix given to CacheState, and problem says
// whether the code also marks the controller as not OK.
struct DisableCode {
    std::uint16_t code;
    const char* state;
    bool problem;
};

// The codes have gaps, for example 9, 11 and 19; a code without a row is reported as
// DISABLED_RUN_PMX. Each code appears once, so the order of the rows does not matter.
const DisableCode kDisableCodes[] = {
    {0, "DISABLED_WRONG_BOARD", true},
    {1, "DISABLED_LOW_BATTERIES", false},
    {2, "DISABLED_REQUIRES_REBOOT", false},
    {3, "DISABLED_LOW_RESOURCES", false},
    {4, "DISABLED_ACCEL_BOARD_NOT_ATTACHED", false},
    {5, "DISABLED_EXPAND_IN_PROGRESS", false},
    {6, "DISABLED_SNAPSHOT_IN_PROGRESS", false},
    {7, "DISABLED_LOW_BATTERIES_ON_REDUNDANT_CONTROLLER", false},
    {8, "DISABLED_CACHE_SIZE_MISMATCH", false},
    {10, "DISABLED_ZFR_ENABLER_MISSING", false},
    {12, "DISABLED_GLIMWARD_CAPACITOR_CHARGE_IS_LOW", false},
    {13, "DISABLED_GLIMWARD_FLASH_MEMORY_ERASING", false},
    {17, "DISABLED_READ_ERROR", true},
    {18, "DISABLED_WRITE_ERROR", true},
    {20, "DISABLED_EXCESSIVE_ECC_ERRORS", true},
    {21, "DISABLED_EXCESSIVE_ECC_ERRORS_AT_POST", true},
    {22, "DISABLED_BATTERY_WAS_HOT_REMOVED", true},
    {23, "DISABLED_NOT_ENOUGH_BATTERIES", true},
    {24, "DISABLED_MODULE_NOT_SUPPORTED_BY_FIRMWARE", true},
    {25, "DISABLED_UNSUPPORTED_BATTERIES", true},
    {26, "DISABLED_GLIMWARD_CAPACITOR_NOT_ATTACHED", true},
    {27, "DISABLED_GLIMWARD_BACKUP_OPERATION_FAILED", true},
    {28, "DISABLED_GLIMWARD_RESTORE_OPERATION_FAILED", true},
    {29, "DISABLED_GLIMWARD_HARDWARE_FAILURE", true},
    {30, "DISABLED_GLIMWARD_CAPACITOR_CHARGE_FAILED", true},
    {31, "DISABLED_INCOMPATIBLE_CACHE_MODULE", true},
    {32, "DISABLED_CHARGER_FAILED", true},
};

Common::string CacheState(const char* suffix)
{
    return Common::string("ATTR_VALUE_CACHE_STATE_") + suffix;
}

// (field << shift) as unsigned 32-bit.
std::uint32_t Shifted(const AnswerView& cache, std::size_t offset)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such a factor yields 0. The
    // field is widened before the shift so that its upper bits are kept: a field of 256 with
    // factor 4 gives 4096.
    const unsigned shift = cache.Byte(kShiftFactor);
    return shift >= 32 ? 0u : static_cast<std::uint32_t>(cache.Word(offset)) << shift;
}

// Each unit counts as two blocks, so 4096 units become the text 8192. The product is held to 32
// bits.
Common::string Blocks(std::uint32_t units)
{
    return Unsigned(static_cast<std::uint32_t>(units * 2u));
}

// Each round clears the lowest set bit, so the loop runs once per set bit: binary 1011 goes to
// 1010, 1000 and 0, which counts 3.
unsigned CountBits(std::uint32_t value)
{
    unsigned count = 0;
    for (; value != 0; value &= value - 1) {
        ++count;
    }
    return count;
}

// The names are listed without their common prefix, which is added here before an exact
// comparison.
bool NameIn(const Common::string& name, const char* const* names, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (name == (Common::string("ATTR_VALUE_CONTROLLER_NAME_") + names[i])) {
            return true;
        }
    }
    return false;
}

// Zero stands both for a device without a BMIC face and for a command that failed, so callers
// cannot tell these from an answer that holds 0.
std::uint32_t TransformationCacheFromExpansion(Core::Device& device)
{
    BMICDevice* face = dynamic_cast<BMICDevice*>(&device);
    if (face == nullptr) {
        return 0;
    }
    SenseControllerCommand<SenseExpansionAbilityTrait> expansion;
    if (!expansion.execute(*face)) {
        return 0;
    }
    return AnswerView(expansion.getBuffer()).DWord(4);
}

// The read share comes first: 25 and 75 give ATTR_VALUE_CACHE_RATIO_25_75.
Common::string RatioText(unsigned read, unsigned write)
{
    return Common::string("ATTR_VALUE_CACHE_RATIO_") + Unsigned(read) + "_" + Unsigned(write);
}

} // namespace

// Works only from the answer passed in, so ReadCacheSizes can also use it on the partner's answer.
// The result is empty when there are no batteries or no board.
Common::string GetBatteryStatus(Core::Device&, const AnswerView& cache)
{
    const std::uint16_t count = cache.Word(kBatteryCount);
    if (count == 0 || cache.Byte(kBoardPresent) == 0) {
        return Common::string();
    }
    // One failed battery decides the result, however many others are charged.
    if (cache.Word(kFailedBatteries) != 0) {
        return "ATTR_VALUE_BATTERY_STATUS_FAILED";
    }
    // The status word has to hold as many set bits as there are batteries: with two batteries,
    // binary 11 is OK and binary 01 is not fully charged.
    return CountBits(cache.Word(kBatteryStatus)) == count ? "ATTR_VALUE_BATTERY_STATUS_OK"
                                                          : "ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED";
}

// Builds status and state in local variables and publishes them once. The state tests run from
// weakest to strongest and each match overwrites the one before, so their order is their priority;
// moving one changes what is reported.
void ReadCacheStatus(Core::Device& device, const AnswerView& cache, const AnswerView& identify)
{
    static const char* const kFirst[] = {"ATTR_NAME_CACHE_STATUS", "ATTR_NAME_CACHE_STATE",
                                         "ATTR_NAME_WAIT_FOR_CACHE_ROOM"};
    // Removed first because some are published only under a condition, and a value from an earlier
    // read would otherwise remain. The count has to match the array.
    RemoveAttributes(device, kFirst, 3);
    Common::string status = "ATTR_VALUE_CACHE_STATUS_OK";
    Common::string state;
    bool dirty = false;

    const std::uint8_t features3 = identify.Byte(kFeatures3);
    // Both bits are required; one alone skips the block and leaves dirty false.
    if ((features3 & 0x06) == 0x06) {
        PublishText(device, "ATTR_NAME_CACHE_AUTO_REVISION", Unsigned(cache.Byte(kCacheAutoRev)));
        // The status bit counts as dirty only when the device has logical drives, so the drive
        // count must already be published when this runs.
        if ((cache.Byte(kGlimwardStatusByte2) & 1) != 0 && device.HasAttribute("ATTR_NAME_LOGICAL_DRIVE_COUNT")) {
            // Signed decimal, as the text layer parses it (not linked here).
            const long long count =
                std::strtoll(device.GetAttributeString("ATTR_NAME_LOGICAL_DRIVE_COUNT").c_str(), nullptr, 10);
            dirty = count != 0;
        }
    }

    const std::uint32_t flags = cache.DWord(kCacheFlags);
    PublishFlag(device, "ATTR_NAME_CACHE_DISABLED", (flags & 0x6) != 0);
    // Bit 0 set leaves the status at OK. When it is clear, bits 1 and 2 refine the result and bit
    // 2 wins: flags of 0x6 give permanently disabled, 0x2 temporarily disabled, 0x0 not
    // configured.
    if ((flags & 1) == 0) {
        status = "ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED";
        if ((flags & 0x6) != 0) {
            status = (flags & 0x4) != 0 ? "ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED"
                                        : "ATTR_VALUE_CACHE_STATUS_TEMPORARILY_DISABLED";
            const std::uint16_t code = cache.Word(kCacheDisableCode);
            const DisableCode* found = nullptr;
            for (const DisableCode& row : kDisableCodes) {
                if (row.code == code) {
                    found = &row;
                }
            }
            // With code 0 and a dirty cache neither the wrong-board state nor the controller
            // problem is reported; the dirty state set further down takes its place.
            if (found == nullptr) {
                state = CacheState("DISABLED_RUN_PMX");
            } else if (!(code == 0 && dirty)) {
                state = CacheState(found->state);
                if (found->problem) {
                    PublishNotOk(device, "ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM");
                }
            }
        }
    }

    if ((flags & (1u << 3)) != 0) {
        state = CacheState("VALID_DATA_FOUND_IN_CACHE");
    }
    if ((flags & (1u << 4)) != 0) {
        state = CacheState("ERROR_POSSIBLE_DATA_LOSS_FROM_LOW_BATT");
    }
    // The mask covers bits 0 to 4, 12, 16, 17 and 19. A flag outside it, such as 0x20, gives the
    // general error state, while 0x10018 does not.
    if ((flags & ~0xB101Fu) != 0) {
        state = CacheState("ERROR_DETECTED_RUN_PMX");
    }
    // Placed after the general test so that this specific state replaces it.
    if ((flags & (1u << 19)) != 0) {
        state = CacheState("DISABLED_INCOMPATIBLE_CACHE_MODULE");
        PublishNotOk(device, "ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED");
    }
    if ((flags & (1u << 17)) != 0) {
        PublishText(device, "ATTR_NAME_FLASH_MEMORY_DETACHED", "ATTR_VALUE_FLASH_MEMORY_DETACHED_TRUE");
    }

    // The wait setting is published only when the firmware reports support, so for other
    // controllers the attribute stays absent after the removal above.
    const bool canWait = (cache.Byte(kCacheSupportFlags) & 0x4) != 0;
    PublishPrivateFlag(device, "ATTR_NAME_FIRMWARE_CAN_WAIT_FOR_CACHE_ROOM", canWait);
    if (canWait) {
        PublishFlag(device, "ATTR_NAME_WAIT_FOR_CACHE_ROOM", (cache.Byte(kCacheConfigurationFlags) & 0x4) != 0);
    }
    const bool glimward = (identify.DWord(kYetMoreFlags) & (1u << 31)) != 0;
    PublishPrivateFlag(device, "ATTR_NAME_GLIMWARD_SUPPORTED", glimward);
    if (glimward) {
        PublishFlag(device, "ATTR_NAME_GLIMWARD_INSTALLED", (flags & (1u << 16)) != 0);
    }

    // Outranks the states derived from the flags and the disable code; only the failsafe-speed
    // state below comes after it.
    if (dirty) {
        state = CacheState("DISABLED_DIRTY_QUORVEL_CACHE");
    }
    const std::uint32_t evenMore = identify.DWord(kEvenMoreFlags);
    if ((evenMore & (1u << 27)) != 0) {
        state = CacheState("DEGRADED_MODULE_RUNNING_AT_FAILSAFE_SPEED");
    }
    PublishText(device, "ATTR_NAME_CACHE_STATUS", status);
    PublishText(device, "ATTR_NAME_CACHE_STATE", state);

    static const char* const kSizes[] = {
        "ATTR_NAME_CACHE_SIZE_READ",       "ATTR_NAME_CACHE_SIZE_WRITE",          "ATTR_NAME_CACHE_SIZE_TOTAL",
        "ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC", "ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC", "ATTR_NAME_CACHE_RATIO",
        "ATTR_NAME_BATTERY_PACK_COUNT",    "ATTR_NAME_BATTERY_STATUS",            "ATTR_NAME_BATTERY_FAILED_LIST"};
    // Has to come before ReadCacheSizes, which reads the battery status back: with no board none
    // is published here, and an old OK would otherwise be taken as current.
    RemoveAttributes(device, kSizes, sizeof kSizes / sizeof kSizes[0]);

    if (cache.Byte(kBoardPresent) != 0) {
        PublishText(device, "ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE");
        const std::uint16_t batteries = cache.Word(kBatteryCount);
        PublishText(device, "ATTR_NAME_BATTERY_PACK_COUNT", Unsigned(batteries));
        // Published ahead of the ReadCacheSizes call below, which bases the transformation cache
        // size on it.
        PublishText(device, "ATTR_NAME_BATTERY_STATUS", GetBatteryStatus(device, cache));
        const std::uint16_t failed = cache.Word(kFailedBatteries);
        if (batteries != 0 && failed != 0) {
            Common::list<Core::AttributeValue> list;
            // Bit n stands for battery n, counted from 0, so a mask of 0x0005 lists 0 and 2. The
            // numbers go into the list as bytes, not as text.
            for (unsigned n = 0; n < 16; ++n) {
                if ((failed & (1u << n)) != 0) {
                    const unsigned char number = static_cast<unsigned char>(n);
                    list.push_back(Core::AttributeValue(number));
                }
            }
            Core::AttributePublisher::PublishAttribute(
                device, Core::AttributePair("ATTR_NAME_BATTERY_FAILED_LIST", Core::AttributeValue(list)), true);
        }
        ReadCacheSizes(device, cache, identify);
        PublishText(device, "ATTR_NAME_NO_BATTERY_WRITE_CACHE",
                    (cache.Byte(kCacheConfigurationFlags) & 0x2) != 0 ? "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED"
                                                                      : "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_DISABLED");
    } else {
        PublishText(device, "ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_FALSE");
        // Without a board the status published above is withdrawn, while the cache state stays.
        device.RemoveAttribute("ATTR_NAME_CACHE_STATUS");
        // This Identify bit allows sizes to be reported even with no board present.
        if ((evenMore & (1u << 13)) != 0) {
            ReadCacheSizes(device, cache, identify);
        }
    }
}

void ReadCacheSizes(Core::Device& device, const AnswerView& cache, const AnswerView& identify)
{
    const bool board = cache.Byte(kBoardPresent) != 0;
    if (board) {
        PublishText(device, "ATTR_NAME_CACHE_PARITY_READ_ERRORS", Unsigned(cache.Word(kParityReadErrors)));
        PublishText(device, "ATTR_NAME_CACHE_PARITY_WRITE_ERRORS", Unsigned(cache.Word(kParityWriteErrors)));
    }
    const std::uint32_t evenMore = identify.DWord(kEvenMoreFlags);
    const std::uint32_t yetMore = identify.DWord(kYetMoreFlags);
    // With bit 13 clear the total is published, and the read and write sizes only if the two
    // percentages add up to less than 99. A split of 25 and 75 therefore publishes no separate
    // sizes, while 0 and 0 does. With the bit set, both sizes are published and the total is not.
    if ((evenMore & (1u << 13)) == 0) {
        PublishText(device, "ATTR_NAME_CACHE_SIZE_TOTAL", Blocks(Shifted(cache, kTotalMemorySize)));
        if (cache.Byte(kPercentRead) + cache.Byte(kPercentWrite) < 99) {
            PublishText(device, "ATTR_NAME_CACHE_SIZE_READ", Blocks(Shifted(cache, kReadCacheSize)));
            PublishText(device, "ATTR_NAME_CACHE_SIZE_WRITE", Blocks(Shifted(cache, kWriteCacheSize)));
        }
    } else {
        PublishText(device, "ATTR_NAME_CACHE_SIZE_READ", Blocks(Shifted(cache, kReadCacheSize)));
        PublishText(device, "ATTR_NAME_CACHE_SIZE_WRITE", Blocks(Shifted(cache, kWriteCacheSize)));
    }
    PublishText(device, "ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC", Blocks(Shifted(cache, kNonBatteryBackedSize)));
    // The battery-backed part is what remains of the total: 1024 less 256 leaves 768 units,
    // published as 1536 blocks.
    const std::uint32_t bb = Shifted(cache, kTotalMemorySize) - Shifted(cache, kNonBatteryBackedSize);
    PublishText(device, "ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC", Blocks(bb));

    const Common::string name = device.GetAttributeString(kName);
    const bool remote = device.HasAttributeValue(kLocation, kRemote);
    // Stays 0 unless a branch below finds a usable source, and 0 is then published as the
    // transformation cache size.
    std::uint32_t t = 0;
    const std::uint16_t batteries = cache.Word(kBatteryCount);
    // With no batteries the size can come only from the expansion answer, and only for controllers
    // with bit 22 set or a listed name.
    if (batteries == 0) {
        static const char* const kExpansionNames[] = {"TREVIK", "TAVELLIN", "BRAMOSK",  "MARDEK",  "UMBRIKEL",
                                                      "PELVORN", "MUNDAVE", "HALVORIQ", "WENBARIK"};
        if ((yetMore & (1u << 22)) != 0 || NameIn(name, kExpansionNames, 9)) {
            t = TransformationCacheFromExpansion(device);
        }
    } else if (device.HasAttributeValue("ATTR_NAME_BATTERY_STATUS", "ATTR_VALUE_BATTERY_STATUS_OK")) {
        // Checked only for a remote controller. A failed command or a partner without a board
        // leaves this false, but a partner that has a board and no batteries yields an empty
        // status, which is not OK and so counts as bad.
        bool partnerBad = false;
        BMICDevice* face = dynamic_cast<BMICDevice*>(&device);
        if (remote && face != nullptr) {
            SenseControllerCommand<SenseRedundantParameterTrait> redundancy;
            if (redundancy.execute(*face)) {
                const std::uint8_t mode = AnswerView(redundancy.getBuffer()).Byte(1);
                if (mode != 0 && (mode & 0x18) != 0) {
                    SenseControllerCommand<SenseControllerCacheConfigStatusTrait> other(1);
                    if (other.execute(*face)) {
                        const AnswerView partner(other.getBuffer());
                        partnerBad = partner.Byte(kBoardPresent) != 0 &&
                                     GetBatteryStatus(device, partner) != "ATTR_VALUE_BATTERY_STATUS_OK";
                    }
                }
            }
        }
        if (!partnerBad) {
            // Bit 22 selects the expansion answer over the battery-backed size worked out above.
            t = (yetMore & (1u << 22)) == 0 ? bb : TransformationCacheFromExpansion(device);
        }
    }

    // Narrowed to float so that a version equal to a limit compares equal to the float constants
    // below. Text that does not start with a number parses as 0, which is below all of those
    // limits.
    const float v = static_cast<float>(std::strtod(device.GetAttributeString("ATTR_NAME_FIRMWARE_VERSION").c_str(), nullptr));
    // Needs both the Identify bit and the board attribute that ReadCacheStatus published before
    // calling. It lifts the 65535 cap applied further down.
    bool largeAllowed = (identify.Byte(kControllerFlags) & 0x4) != 0 &&
                        device.HasAttributeValue("ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE");
    if (name == "ATTR_VALUE_CONTROLLER_NAME_GOVRANT" && v < 1.22f) {
        largeAllowed = false;
    }

    struct Threshold {
        const char* name;
        float below;
    };
    static const Threshold kThresholds[] = {
        {"TREVIK", 2.76f},   {"TAVELLIN", 2.76f}, {"BRAMOSK", 2.76f}, {"SORNEVA", 3.62f},  {"MARDEK", 2.84f},
        {"MUNDAVE", 2.84f},  {"WENBARIK", 2.84f}, {"HALVORIQ", 2.84f}, {"PLUMVEK", 1.74f}, {"ISKELD", 1.74f},
        {"OSTRAVEN", 5.18f}, {"TILVEROK", 5.18f}, {"CRASLO", 5.18f},  {"DEVORIK", 5.18f},  {"GOVRANT", 2.02f}};
    bool needsUpdate = false;
    // A name without a row keeps false. For MARDEK, version 2.80 needs the update and 2.84 does
    // not, as the limit itself is not below.
    for (const Threshold& row : kThresholds) {
        if (name == (Common::string("ATTR_VALUE_CONTROLLER_NAME_") + row.name)) {
            needsUpdate = v < row.below;
        }
    }
    PublishPrivateFlag(device, "ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE", needsUpdate);

    std::uint32_t transformation = t * 2u;
    // A t of 40000 doubles to 80000 and is published as 65535, unless larger values are allowed.
    if (transformation > 65535u && !largeAllowed) {
        transformation = 65535u;
    }
    PublishText(device, "ATTR_NAME_TRANSFORMATION_CACHE_SIZE", Unsigned(transformation));
    PublishFlag(device, "ATTR_NAME_CACHE_HAS_BBWC", bb > 0);

    if (device.HasAttributeValue(kLocation, kLocal) && name != "ATTR_VALUE_CONTROLLER_NAME_QUORVEL_LSI" &&
        name != "ATTR_VALUE_CONTROLLER_NAME_QUORVEL_AHCI") {
        ReadCacheRatio(device, identify, cache);
    }
}

// Takes identify before cache, the reverse of ReadCacheStatus and ReadCacheSizes. Both have the
// same type, so swapped arguments would still compile.
void ReadCacheRatio(Core::Device& device, const AnswerView& identify, const AnswerView& cache)
{
    const std::uint32_t read = Shifted(cache, kReadCacheSize);
    const std::uint32_t write = Shifted(cache, kWriteCacheSize);
    const std::uint32_t total = Shifted(cache, kTotalMemorySize);
    const std::uint32_t nbb = Shifted(cache, kNonBatteryBackedSize);

    Common::string defaultRatio = "ATTR_VALUE_CACHE_RATIO_50_50";
    // Equal sizes mean that no part is battery-backed, so the default gives everything to reads.
    // This test comes ahead of the default percentages in the answer.
    if (total == nbb) {
        defaultRatio = "ATTR_VALUE_CACHE_RATIO_100_0";
    } else if (cache.Byte(kDefaultPercentRead) != 0 || cache.Byte(kDefaultPercentWrite) != 0) {
        defaultRatio = RatioText(cache.Byte(kDefaultPercentRead), cache.Byte(kDefaultPercentWrite));
    }
    // Published before the early returns below, so the default is available even when no current
    // ratio can be derived.
    PublishPrivateText(device, "ATTR_NAME_DEFAULT_CACHE_RATIO", defaultRatio);

    const unsigned percentRead = cache.Byte(kPercentRead);
    const unsigned percentWrite = cache.Byte(kPercentWrite);
    Common::string current;
    // The sources are tried in order: the default while no logical drive is configured, then the
    // reported percentages if they add up to exactly 100, and only then shares worked out from the
    // sizes.
    if (ConfiguredLogicalDriveCount(identify) == 0) {
        current = defaultRatio;
    } else if (percentRead + percentWrite == 100) {
        current = RatioText(percentRead, percentWrite);
    } else if (read == 0 && write == 0) {
        current = "ATTR_VALUE_CACHE_RATIO_100_0";
    } else if (total == 0) {
        // No ratio can be derived from a zero total: publish none.
        return;
    } else if (device.HasAttributeValue(kLocation, kLocal)) {
        // Widened to 64 bits because the product with 100 can exceed 32 bits. The shares are taken
        // separately and need not add up to 100: read 100 and write 300 of a total of 500 give 20
        // and 60.
        const std::uint64_t r = (static_cast<std::uint64_t>(read) * 100u) / total;
        const std::uint64_t w = (static_cast<std::uint64_t>(write) * 100u) / total;
        if (r > 100 || w > 100) {
            // A share above the whole would wrap in a byte into a ratio the
            // controller never had: publish none, as for the remote case.
            return;
        }
        current = RatioText(RoundToMultipleOf5(static_cast<unsigned char>(r)),
                            RoundToMultipleOf5(static_cast<unsigned char>(w)));
    } else {
        // Cut down to whole tens before scaling, with the writes given the rest: read 1000 of a
        // total of 4000 is 2.5 tenths, which becomes 20 and so a ratio of 20_80.
        const std::uint64_t k = static_cast<std::uint64_t>(static_cast<double>(read) * 10.0 / total) * 10;
        if (k > 100) {
            // A read size this far above the total leaves no share for the
            // writes: no ratio can be derived, as for a zero total.
            return;
        }
        current = RatioText(static_cast<unsigned>(k), static_cast<unsigned>(100 - k));
    }
    // Reached only with a ratio in hand. On the early returns the attribute stays absent, since
    // ReadCacheStatus removed the old one before this ran.
    PublishText(device, "ATTR_NAME_CACHE_RATIO", current);
}

} // namespace Operations
