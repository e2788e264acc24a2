/*
 * Decodes a controller's identify answer into public and private attributes.
 * PublishIdentifyControllerAttributes is the entry point: it reads fields at fixed offsets through
 * a view, and hands the encryption and SSD caching parts to two helpers. Where the identify answer
 * lacks a detail, further sense commands are sent to the controller, each group with its own
 * result object. Firmware family, location and controller name are read back from the controller,
 * so they must be published before this runs. Some flags published here are read back later in the
 * same pass, which makes the order of the steps matter.
 */
#include "command/bmic/controller_commands.h"
#include "command/bmic/special_commands.h"
#include "core/device/device_finder.h"
#include "operations/read/controller/controller_read_passes.h"
#include "operations/write/controller/capability_mask.h"
#include "schema/command/command_sender.h"

namespace Operations {

namespace {

// Identify answer.
enum : std::size_t {
    // The values are byte offsets from the start of the answer, and the fields differ in width, so
    // each must be read with the Byte, Word, DWord, Text or Sub call that fits it.
    kConfigured = 0,
    kDrivePresentMap = 18,
    kExternalDriveMap = 22,
    kSwapped = 30,
    kCpuRev = 36,
    kMarketingRevision = 40,
    kControllerFlags = 41,
    kProtocolChipCount = 44,
    kDrivesPerBus = 53,
    // Each of the two big maps is 16 bytes long, so the external map at 70 begins right after this
    // one ends.
    kBigDrivePresentMap = 54,
    kBigExternalDriveMap = 70,
    kCpldRevision = 111,
    kDaughterboardType = 113,
    kMoreSwapped = 114,
    kAccessModuleStatus = 116,
    kZfrSupport = 117,
    // Start of a run of feature bytes, addressed as kFeatures + n with n from 0 to 8, that is
    // offsets 118 to 126.
    kFeatures = 118,
    kRomInactiveRev = 129,
    kActiveRomStatus = 133,
    kTotalAvailableMemory = 143,
    kDdffVersion = 148,
    kMaxLogicalSupported = 152,
    kMaxDrivesPerUnit = 158,
    // This field and the next hold offsets themselves: the word read here says where in the answer
    // the larger map begins.
    kOffsetExtendedPresent = 162,
    kOffsetExtendedExternal = 164,
    kYetMore = 184,
    kFirmwareBuild = 190,
    kMaxSafeStripe = 192,
    kFixedLength = 240,
    kCompileStamp = 244,
    kEvenMore = 268,
    kOptionRomRev = 276,
    kOptionRomBuild = 280,
    kEncryptionStatus = 282,
    kExtraFlags = 286,
    kPcieGeneration = 290,
    kPcieWidth = 291
};

// The bit number counts from 0 at the low end and must stay below 32, since a wider shift of a
// 32-bit value is undefined.
bool Bit(std::uint32_t value, unsigned bit)
{
    return ((value >> bit) & 1u) != 0;
}

// The argument's type decides which kind of AttributeValue is built, which is why callers cast to
// an exact type before the call.
template <class T>
void PublishValue(Core::Device& device, const char* name, T value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

template <class T>
void PublishPrivateValue(Core::Device& device, const char* name, T value)
{
    device.AddPrivateAttribute(Core::PrivateAttributePair(name, Common::Any(value)));
}

// A drive map of the answer: 16 bytes at the big-map offset for up to 128
// drives, else (maximum + 7) / 8 bytes at the offset the answer gives; only
// the part inside the answer.
AnswerView DriveMapView(const AnswerView& identify, std::size_t bigOffset, std::size_t offsetWord, std::uint16_t maximum)
{
    // A maximum of exactly 128 still uses the fixed 16 bytes. Above that the size is rounded up to
    // whole bytes: 129 drives need 17 bytes and 256 need 32.
    if (maximum <= 128) {
        return identify.Sub(bigOffset, 16);
    }
    return identify.Sub(identify.Word(offsetWord), (static_cast<std::size_t>(maximum) + 7) / 8);
}

// Counts the drives set in either map. The maps are combined byte by byte before counting, so a
// drive present in both counts once: 0x05 and 0x04 combine to 0x05, which is two drives.
std::uint16_t DrivesPresent(const AnswerView& identify, std::uint16_t maximum)
{
    const AnswerView present = DriveMapView(identify, kBigDrivePresentMap, kOffsetExtendedPresent, maximum);
    const AnswerView external = DriveMapView(identify, kBigExternalDriveMap, kOffsetExtendedExternal, maximum);
    std::uint16_t count = 0;
    for (std::size_t i = 0; i < present.Size(); ++i) {
        std::uint8_t byte = present.Byte(i);
        // The two views are cut to the answer separately and can differ in size, so the external
        // byte is used only where there is one.
        if (i < external.Size()) {
            byte = static_cast<std::uint8_t>(byte | external.Byte(i));
        }
        // Each round clears the lowest set bit, so the loop runs once per drive: 0x0C becomes 0x08
        // and then 0.
        for (; byte != 0; byte = static_cast<std::uint8_t>(byte & (byte - 1))) {
            ++count;
        }
    }
    return count;
}

// Tells whether the flags at offset 268 can be used. The length must be greater than 268, because
// a layout of exactly 268 bytes ends just before them, and the earlier flag word must not be zero.
bool ExtendedFlagsValid(const AnswerView& identify)
{
    return identify.DWord(kYetMore) != 0 && identify.DWord(kFixedLength) > 268;
}

Common::string Family(Core::Device& device)
{
    return PrivateText(device, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
}

// The name is only the last part of the attribute value; the common prefix is added here, so
// callers must not pass it.
bool FamilyIs(const Common::string& family, const char* name)
{
    return family == Common::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_") + name;
}

// The status byte is the index into the table, so the order of the texts must not change. Values 0
// to 13 have a text; 14 and above become UNKNOWN.
Common::string InitialStatus(std::uint8_t value)
{
    static const char* const kTexts[] = {"NOT_APPLICABLE",
                                         "NEEDED_BUT_NOT_REQUESTED",
                                         "REQUESTED",
                                         "OBTAINED",
                                         "NOT_FOUND",
                                         "CONNECTION_ERROR",
                                         "KEY_MISMATCH",
                                         "KEY_NEEDS_VERIFY",
                                         "KEY_VERIFY_IN_PROGRESS",
                                         "KEY_VERIFY_FAILED",
                                         "KEY_NEEDS_CHECK_REPLICATION",
                                         "CHECK_REPLICATION",
                                         "KEY_FAILED_REPLICATION",
                                         "KEY_BEING_IMPORTED"};
    const char* text = value < sizeof kTexts / sizeof kTexts[0] ? kTexts[value] : "UNKNOWN";
    return Common::string("ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_") + text;
}

// Works in two stages: first the bits already in the identify answer, then a series of sense
// commands that share one result. Without encryption support only the supported flag is published
// and no command is sent.
void PublishEncryption(Schema::ArrayController& controller, const AnswerView& identify)
{
    const std::uint8_t features8 = identify.Byte(kFeatures + 8);
    const bool supported = (features8 & 1) != 0;
    PublishPrivateFlag(controller, "ATTR_NAME_ENCRYPTION_SUPPORTED", supported);
    if (!supported) {
        return;
    }
    PublishPrivateFlag(controller, "ATTR_NAME_ENCRYPTION_KEYMANAGER_MODE_CONVERSION_SUPPORTED", (features8 & 0x04) != 0);
    PublishPrivateFlag(controller, "ATTR_NAME_ENCRYPTION_FLINDARO_MIXING_SUPPORTED", (features8 & 0x08) != 0);
    PublishPrivateFlag(controller, "ATTR_NAME_ENCRYPTION_BRUMALTS_MIXING_SUPPORTED", (features8 & 0x10) != 0);

    // Removed first because one of the four possible mode values publishes nothing, and the old
    // mode would then remain.
    controller.RemoveAttribute("ATTR_NAME_ENCRYPTION_MODE");
    static const char* const kModes[] = {"ATTR_VALUE_ENCRYPTION_MODE_BYPASS", "ATTR_VALUE_ENCRYPTION_MODE_ALTERNATING_BYPASS",
                                         "ATTR_VALUE_ENCRYPTION_MODE_NO_BYPASS"};
    // Two bits give 0 to 3 but the table has three entries, so 3 must be kept out of the lookup.
    const std::uint32_t mode = identify.DWord(kExtraFlags) & 3u;
    if (mode < 3) {
        PublishText(controller, "ATTR_NAME_ENCRYPTION_MODE", kModes[mode]);
    }

    // This one word holds plain flags, test results with reversed meaning and a four-bit number,
    // so its parts are decoded in separate groups.
    const std::uint32_t status = identify.DWord(kEncryptionStatus);
    struct Flag {
        unsigned bit;
        const char* name;
    };
    static const Flag kFlags[] = {{0, "ATTR_NAME_ENCRYPTION_ENABLED"},
                                  {2, "ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED"}};
    // These two flags must be published before the IKEK status block further down, which reads
    // them back from the controller to decide whether to send its command.
    for (const Flag& f : kFlags) {
        PublishFlag(controller, f.name, Bit(status, f.bit));
    }
    // Here a set bit means failure. The short name builds both attribute name and value: with bit
    // 3 set, ATTR_NAME_ENCRYPTION_SELFTEST_STATUS becomes
    // ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_FAILED.
    static const Flag kTests[] = {{3, "SELFTEST_STATUS"}, {4, "CSP_NVRAM_STATUS"}, {5, "RTC_SRAM_STATUS"}};
    for (const Flag& f : kTests) {
        PublishText(controller, (Common::string("ATTR_NAME_ENCRYPTION_") + f.name).c_str(),
                    Common::string("ATTR_VALUE_ENCRYPTION_") + f.name + (Bit(status, f.bit) ? "_FAILED" : "_PASSED"));
    }
    // Bit 15 has no entry, so the bit numbers are spelled out and cannot be taken from the
    // position in the table.
    static const Flag kMore[] = {{6, "ATTR_NAME_ENCRYPTION_DATA_REKEY_IN_PROGRESS"},
                                 {7, "ATTR_NAME_ENCRYPTION_KEY_REKEY_IN_PROGRESS"},
                                 {8, "ATTR_NAME_ENCRYPTION_IKEY_REKEY_IN_PROGRESS"},
                                 {9, "ATTR_NAME_ENCRYPTION_BUSY"},
                                 {10, "ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_ENABLED"},
                                 {11, "ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET"},
                                 {12, "ATTR_NAME_ENCRYPTION_USER_PASSWORD_SET"},
                                 {13, "ATTR_NAME_ENCRYPTION_LOCAL_KEK_RESET_IN_PROGRESS"},
                                 {14, "ATTR_NAME_ENCRYPTION_FW_LOCKED"},
                                 {16, "ATTR_NAME_ENCRYPTION_RECOVERY_PARAMS_SET"},
                                 {17, "ATTR_NAME_ENCRYPTION_LOCAL_KEK_SET"},
                                 {18, "ATTR_NAME_ENCRYPTION_HAS_LOCKED_VOLUMES_MISSING_BOOT_PASSWORD"},
                                 {19, "ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED"}};
    for (const Flag& f : kMore) {
        PublishFlag(controller, f.name, Bit(status, f.bit));
    }
    static const char* const kReasons[] = {"NOT_ME", "CORRUPT_CSP_NVRAM", "SRAM_POWER_LOST", "CACHE_MODULE_CHANGED",
                                           "ZMR_MODE"};
    // Bits 20 to 23 form a number, not flags. A status of 0x00300000 gives 3,
    // CACHE_MODULE_CHANGED; 5 to 15 are reported as UNKNOWN.
    const std::uint32_t reason = (status >> 20) & 0xFu;
    PublishText(controller, "ATTR_NAME_ENCRYPTION_REASON_RTF",
                Common::string("ATTR_VALUE_ENCRYPTION_REASON_RTF_") + (reason < 5 ? kReasons[reason] : "UNKNOWN"));
    // Negated because the bit, when set, stands for volume creation being off.
    PublishFlag(controller, "ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED", !Bit(status, 24));
    static const Flag kLast[] = {{25, "ATTR_NAME_ENCRYPTION_CONTROLLER_PASSWORD_ENABLED"},
                                 {26, "ATTR_NAME_ENCRYPTION_REMOTE_MODE_KEY_MISMATCH"},
                                 {27, "ATTR_NAME_ENCRYPTION_REMOTE_KEK_SET"}};
    for (const Flag& f : kLast) {
        PublishFlag(controller, f.name, Bit(status, f.bit));
    }

    // One result for the group: the first failing command ends the sends.
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    {
        SenseEncryptionLocalKEKCacheAttributes command;
        // The answer buffer is read only if the send returns true and the shared result still
        // stands at success; the blocks below follow the same pattern.
        if (SendCommandAndPublishStatus(command, controller, &result) && result.Succeeded()) {
            PublishFlag(controller, "ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED",
                        (AnswerView(command.getBuffer()).DWord(0) & 1u) != 0);
        }
    }
    {
        static const char* const kBoot[] = {"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET", "ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED",
                                            "ATTR_NAME_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD",
                                            "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS"};
        // Clearing before the send means that a failed or skipped command leaves these attributes
        // absent instead of showing values from an earlier read.
        RemoveAttributes(controller, kBoot, 4);
        SenseEncryptionBootPasswordStatus command;
        if (SendCommandAndPublishStatus(command, controller, &result) && result.Succeeded()) {
            const std::uint16_t word = AnswerView(command.getBuffer()).Word(0);
            // The first three names match bits 0 to 2 and the fourth takes the top four bits as a
            // number. The word 0x3005 means password set, not locked, suspended password present,
            // and 3 unlock attempts.
            for (unsigned i = 0; i < 3; ++i) {
                PublishFlag(controller, kBoot[i], Bit(word, i));
            }
            PublishValue(controller, kBoot[3], static_cast<unsigned short>(word >> 12));
        }
    }
    {
        static const char* const kPasswords[] = {"ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO",
                                                 "ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_USER",
                                                 "ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_CRYPTO",
                                                 "ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_USER"};
        RemoveAttributes(controller, kPasswords, 4);
        SenseEncryptionPasswordStatus command;
        if (SendCommandAndPublishStatus(command, controller, &result) && result.Succeeded()) {
            const AnswerView answer(command.getBuffer());
            // The first field acts as a switch: when it is zero the other fields are ignored and
            // all four attributes stay absent.
            if (answer.DWord(0) != 0) {
                // The answer keeps attempts and seconds together for each role, while the name
                // table groups them by kind, so the offsets run 4, 12, 8, 16. Keep both orders in
                // step when changing either.
                PublishValue(controller, kPasswords[0], static_cast<unsigned int>(answer.DWord(4)));
                PublishValue(controller, kPasswords[1], static_cast<unsigned int>(answer.DWord(12)));
                PublishValue(controller, kPasswords[2], static_cast<unsigned int>(answer.DWord(8)));
                PublishValue(controller, kPasswords[3], static_cast<unsigned int>(answer.DWord(16)));
            }
        }
    }
    {
        controller.RemoveAttribute("ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS");
        controller.RemoveAttribute("ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS");
        SenseEncryptionKeyManagerStatus command;
        if (SendCommandAndPublishStatus(command, controller, &result) && result.Succeeded()) {
            const AnswerView answer(command.getBuffer());
            static const char* const kRetrieval[] = {"NOT_NEEDED", "NEEDED", "REQUESTED", "VALID"};
            static const char* const kConnection[] = {"NOT_CONFIGURED",        "REDUNDANT_OK",
                                                      "REDUNDANT_ONE_CONNECTION", "REDUNDANT_NO_CONNECTION",
                                                      "NOT_REDUNDANT_OK",      "NOT_REDUNDANT_NO_CONNECTION"};
            const std::uint8_t retrieval = answer.Byte(0);
            // Values outside the table publish nothing, which leaves the attribute absent after
            // the removal above.
            if (retrieval < 4) {
                PublishText(controller, "ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS",
                            Common::string("ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_") + kRetrieval[retrieval]);
            }
            const std::uint8_t connection = answer.Byte(1);
            // The connection status is published only when the retrieval status is 3, VALID. In
            // every other case it stays absent, even if the answer carries a known connection
            // value.
            if (retrieval == 3 && connection < 6) {
                PublishText(controller, "ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS",
                            Common::string("ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_") + kConnection[connection]);
            }
        }
    }
    {
        static const char* const kDisabled[] = {"ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_KEY_RETREIVAL_CONNECTIVITY_ERROR",
                                                "ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_KEY_MISSING_FROM_TRAMBIQ",
                                                "ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_DEK_WONT_DECRYPT",
                                                "ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_BAD_BOOT_PASSWORD",
                                                "ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH"};
        RemoveAttributes(controller, kDisabled, 5);
        SenseEncryptionBootStatus command;
        if (SendCommandAndPublishStatus(command, controller, &result) && result.Succeeded()) {
            const AnswerView answer(command.getBuffer());
            // Only the value 1 in the first field makes the second one count; bit i of that then
            // belongs to name i of the table.
            if (answer.DWord(0) == 1) {
                const std::uint32_t boot = answer.DWord(4);
                for (unsigned i = 0; i < 5; ++i) {
                    PublishFlag(controller, kDisabled[i], Bit(boot, i));
                }
            }
        }
    }
    {
        static const char* const kInitial[] = {"ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK",
                                               "ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_RESET",
                                               "ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_CONTROLLER_KEY"};
        RemoveAttributes(controller, kInitial, 3);
        // The command is sent only with encryption on and standalone mode off. The test relies on
        // the two attributes published earlier in this function; if it fails, the three initial
        // statuses stay removed.
        if (controller.HasAttributeValue("ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE") &&
            controller.HasAttributeValue("ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED",
                                         "ATTR_VALUE_ENCRYPTION_STANDALONE_MODE_ENABLED_FALSE")) {
            SenseEncryptionIKEKStatus command;
            if (SendCommandAndPublishStatus(command, controller, &result) && result.Succeeded()) {
                const AnswerView answer(command.getBuffer());
                // The order of the names follows the answer, one status byte each at offsets 0 to
                // 2.
                for (unsigned i = 0; i < 3; ++i) {
                    PublishText(controller, kInitial[i], InitialStatus(answer.Byte(i)));
                }
            }
        }
    }
    {
        controller.RemoveAttribute("ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION");
        SenseEncryptionRecoveryParams command;
        if (SendCommandAndPublishStatus(command, controller, &result) && result.Succeeded()) {
            PublishText(controller, "ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION", AnswerView(command.getBuffer()).Text(0, 256));
        }
    }
}

// Support and enabled are both taken from the same bit. When it is clear, the RAID flags, the
// version and the memory sizes are skipped and no cache command is sent.
void PublishSsdCaching(Schema::ArrayController& controller, const AnswerView& identify)
{
    const std::uint8_t features6 = identify.Byte(kFeatures + 6);
    const bool supported = (features6 & 1) != 0;
    PublishPrivateFlag(controller, "ATTR_NAME_SSD_CACHING_SUPPORTED", supported);
    PublishPrivateFlag(controller, "ATTR_NAME_SSD_CACHING_ENABLED", supported);
    if (!supported) {
        return;
    }
    // The SSD-caching RAID flags belong to the SSD-caching debug mask.
    const bool debug = IsCapabilityMaskOn(CAPABILITY_MASK_QUARVEL_DEBUG);
    // Each of these four flags needs both the mask and its own feature bit. With features6 = 0x07
    // and the mask on, the RAID1 and RAID5 groups are on while RAID6 and write-back are off; with
    // the mask off all four are published as false.
    PublishPrivateFlag(controller, "ATTR_NAME_SSD_CACHING_RAID1_RAID10_ENABLED", debug && (features6 & 0x02) != 0);
    PublishPrivateFlag(controller, "ATTR_NAME_SSD_CACHING_RAID5_RAID50_ENABLED", debug && (features6 & 0x04) != 0);
    PublishPrivateFlag(controller, "ATTR_NAME_SSD_CACHING_RAID6_RAID60_ENABLED", debug && (features6 & 0x08) != 0);
    PublishPrivateFlag(controller, "ATTR_NAME_SSD_CACHING_RAID5_WRITEBACK_ENABLED", debug && (features6 & 0x10) != 0);
    PublishPrivateValue(controller, "ATTR_NAME_SSD_CACHING_VERSION", static_cast<unsigned char>(identify.Byte(kFeatures + 7)));
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    SenseControllerCacheRamInfo ramInfo(0);
    SendCommandAndPublishStatus(ramInfo, controller, &result);
    if (result.Succeeded()) {
        const AnswerView answer(ramInfo.getBuffer());
        // The offsets are in bytes and need not be multiples of four. The shift by 10 turns bytes
        // into KB and drops the remainder, so 1048576 becomes 1024 and anything under 1024 becomes
        // 0.
        PublishText(controller, "ATTR_NAME_SSD_CACHING_MEMORY_AVAILABLE_KB", Unsigned(answer.DWord(7) >> 10));
        PublishText(controller, "ATTR_NAME_SSD_CACHING_MEMORY_USED_KB", Unsigned(answer.DWord(3) >> 10));
    }
}

} // namespace

void PublishIdentifyControllerAttributes(Schema::ArrayController& controller, const AnswerView& identify)
{
    // The cast is allowed only when the answer covers the whole structure. A shorter answer skips
    // the identity flags, while the fields below are still read through the view.
    if (identify.Size() >= sizeof(_IDENTIFY_CONTROLLER)) {
        controller.SetIdentityFlags(*reinterpret_cast<const _IDENTIFY_CONTROLLER*>(identify.Data()));
    }
    const std::uint32_t yetMore = identify.DWord(kYetMore);
    const std::uint32_t evenMore = identify.DWord(kEvenMore);
    const std::uint8_t activeRom = identify.Byte(kActiveRomStatus);
    const std::uint8_t f0 = identify.Byte(kFeatures + 0), f1 = identify.Byte(kFeatures + 1),
                       f2 = identify.Byte(kFeatures + 2), f3 = identify.Byte(kFeatures + 3),
                       f4 = identify.Byte(kFeatures + 4), f5 = identify.Byte(kFeatures + 5);
    const Common::string family = Family(controller);
    const bool local = controller.HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL");

    // 2, 3, 4
    PublishFlag(controller, "ATTR_NAME_CONTROLLER_ZMR_MODE",
                Bit(yetMore, 5) && (activeRom & 0x20) != 0 && identify.Byte(kDaughterboardType) == 0);
    const std::uint32_t safeStripe = identify.DWord(kMaxSafeStripe);
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(controller.GetSelf());
    // The limit is stored on the storage system, not on the controller, and only if it is
    // non-zero. The multiplication is done in 64 bits because 2097152 units of 2048 bytes already
    // exceed a 32-bit value.
    if (safeStripe != 0 && domain) {
        domain->AddPrivateAttribute(Core::PrivateAttributePair(
            "ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE", Common::Any(static_cast<unsigned long long>(safeStripe) * 2048ull)));
    }
    PublishPrivateFlag(controller, "ATTR_NAME_HAS_SWAPPED_CABLE_FLAGS",
                       identify.Byte(kSwapped) != 0 || identify.Byte(kMoreSwapped) != 0);

    // 5
    PublishValue(controller, "ATTR_NAME_CONTROLLER_MEMORY_SIZE",
                 static_cast<unsigned int>(static_cast<std::uint32_t>(identify.Word(kTotalAvailableMemory)) * 2048u));
    // Both counts are taken from the identify answer for local controllers only; for others this
    // function leaves them alone.
    if (local) {
        PublishText(controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT", Unsigned(ConfiguredLogicalDriveCount(identify)));
        PublishText(controller, "ATTR_NAME_PHYSICAL_DRIVE_COUNT",
                    Unsigned(DrivesPresent(identify, controller.getMaxPhysicalDrives())));
    }

    // 6
    PublishPrivateFlag(controller, "ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE", Bit(yetMore, 27));
    // familyBlock is used again in the table of pairs below, where it switches off both split
    // mirror rows. hotplug stays true except in the QUARZEL family, where the firmware bit
    // decides; the other two families run this block without changing it.
    bool familyBlock = false;
    bool hotplug = true;
    if (FamilyIs(family, "QUARZEL") || FamilyIs(family, "QUORVEL") || FamilyIs(family, "VELTOSK")) {
        familyBlock = true;
        PublishPrivateFlag(controller, "ATTR_NAME_FIRMWARE_SUPPORTS_QUARZEL_HOTPLUG", (f2 & 0x01) != 0);
        PublishPrivateFlag(controller, "ATTR_NAME_FIRMWARE_ENABLES_QUARZEL_HOTPLUG", (f2 & 0x01) != 0);
        PublishPrivateFlag(controller, "ATTR_NAME_QUORVEL_BASE_SUPPORT", (f2 & 0x08) != 0);
        // The option ROM revision and build are read only when base support is reported.
        if ((f2 & 0x08) != 0) {
            PublishText(controller, "ATTR_NAME_QUORVEL_OPTION_ROM_FW_REVISION", identify.Text(kOptionRomRev, 4));
            PublishText(controller, "ATTR_NAME_QUORVEL_OPTION_ROM_FW_BUILD", Unsigned(identify.Word(kOptionRomBuild)));
        }
        PublishPrivateFlag(controller, "ATTR_NAME_QUORVEL_ACCEL_PCI_INSTALLED", (f2 & 0x10) != 0);
        PublishPrivateFlag(controller, "ATTR_NAME_QUORVEL_ACCEL_PCI_FUNCTIONAL", (f2 & 0x20) != 0);
        PublishPrivateFlag(controller, "ATTR_NAME_QUORVEL_I2C_FUNCTIONAL", (f2 & 0x40) != 0);
        PublishPrivateFlag(controller, "ATTR_NAME_QUORVEL_SAS_SUPPORTED", (f2 & 0x80) != 0);
        PublishPrivateFlag(controller, "ATTR_NAME_QUORVEL_SAS_ENABLED", (f2 & 0x80) != 0);
        PublishPrivateFlag(controller, "ATTR_NAME_QUORVEL_CACHE_SUPPORTED", (f3 & 0x02) != 0);
        PublishPrivateFlag(controller, "ATTR_NAME_QUORVEL_CACHE_INSTALLED", (f3 & 0x04) != 0);
        if (FamilyIs(family, "QUARZEL")) {
            hotplug = (f2 & 0x01) != 0;
        }
    }
    const std::uint32_t extra = identify.DWord(kExtraFlags);
    PublishPrivateFlag(controller, "ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED", Bit(extra, 3));
    PublishPrivateFlag(controller, "ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_SUPPORTED", Bit(extra, 2));
    PublishPrivateFlag(controller, "ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED", Bit(extra, 4));

    // 7
    PublishEncryption(controller, identify);

    // 8
    const std::uint8_t generation = identify.Byte(kPcieGeneration);
    // A generation outside 1 to 3 publishes neither generation nor width. Generation 3 gives
    // ATTR_VALUE_PCIE_GEN_GEN3.
    if ((FamilyIs(family, "KIRTHOLM") || FamilyIs(family, "DENTRAVA")) && generation >= 1 && generation <= 3) {
        PublishText(controller, "ATTR_NAME_PCIE_GEN", Common::string("ATTR_VALUE_PCIE_GEN_GEN") + Unsigned(generation));
        const unsigned char width = identify.Byte(kPcieWidth);
        if (width != 0) {
            PublishValue(controller, "ATTR_NAME_PCIE_WIDTH", width);
        }
    }

    // 9
    PublishSsdCaching(controller, identify);
    PublishPrivateFlag(controller, "ATTR_NAME_NWAY_MIRRORING_SUPPORTED", (f5 & 0x01) != 0);
    PublishPrivateFlag(controller, "ATTR_NAME_NWAY_MIRRORING_ENABLED", (f5 & 0x01) != 0);
    PublishFlag(controller, "ATTR_NAME_HOTPLUG_SUPPORTED", hotplug);
    const bool ports = controller.UsesPorts();
    // Without ports the flag is true whatever the answer says; bit 2 matters only for controllers
    // that use ports.
    PublishPrivateFlag(controller, "ATTR_NAME_FIRMWARE_SUPPORTS_REORDER_COMMAND", !ports || Bit(yetMore, 2));
    PublishPrivateFlag(controller, "ATTR_NAME_MPG_SUPPORTED", Bit(yetMore, 4));
    PublishPrivateFlag(controller, "ATTR_NAME_MINIMUM_MEMORY_RAID", Bit(yetMore, 5));
    PublishFlag(controller, "ATTR_NAME_NCQ_SUPPORTED", Bit(yetMore, 9));
    // Reversed meaning: bit 0 set says that parity RAID is not supported. The recovery ROM flag a
    // few lines down is negated in the same way.
    PublishFlag(controller, "ATTR_NAME_PARITY_RAID_SUPPORTED", !Bit(yetMore, 0));
    PublishPrivateFlag(controller, "ATTR_NAME_ALTERNATE_KVT_CACHE_ALGORITHM", Bit(yetMore, 10));
    PublishPrivateFlag(controller, "ATTR_NAME_ALTERNATE_KVT_SURFACE_DELAY_ALGORITHM", Bit(yetMore, 11));
    PublishPrivateFlag(controller, "ATTR_NAME_ALTERNATE_KVT_PREFERRED_PATH_ALGORITHM", Bit(yetMore, 12));
    PublishPrivateFlag(controller, "ATTR_NAME_MULTI_PATH_SUPPORTED", Bit(yetMore, 17));
    PublishPrivateFlag(controller, "ATTR_NAME_RECOVERY_ROM_SUPPORTED", (activeRom & 0x10) == 0);
    PublishPrivateFlag(controller, "ATTR_NAME_BOOT_VOLUME_SUPPORTED", Bit(yetMore, 28));
    PublishFlag(controller, "ATTR_NAME_ZONING_ENABLED", Bit(yetMore, 19));
    PublishFlag(controller, "ATTR_NAME_HBA_MODE_SUPPORTED", Bit(yetMore, 25));
    // The identify answer tells only whether HBA mode is supported; whether it is on comes from
    // the controller parameters. A new result object is used, so failures in the encryption group
    // have no effect here, and either of the two bits in 0x0C is enough.
    if (Bit(yetMore, 25)) {
        Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
        SenseControllerCommand<SenseControllerParametersTrait> parameters;
        if (SendCommandAndPublishStatus(parameters, controller, &result) && result.Succeeded()) {
            PublishFlag(controller, "ATTR_NAME_HBA_MODE_ENABLED", (AnswerView(parameters.getBuffer()).Byte(123) & 0x0C) != 0);
        }
    }
    struct Pair {
        const char* first;
        const char* second;
        bool set;
    };
    // Every row writes one bit to two attributes, so enabled and supported are equal for these
    // features. Which of the two stands first varies between rows but does not change the values.
    const Pair pairs[] = {
        {"ATTR_NAME_DRIVE_ERASE_ENABLED", "ATTR_NAME_DRIVE_ERASE_SUPPORTED", (f0 & 0x01) != 0},
        {"ATTR_NAME_VOD_ENABLED", "ATTR_NAME_VOD_SUPPORTED", (f0 & 0x04) != 0},
        {"ATTR_NAME_ACE_ENABLED", "ATTR_NAME_ACE_SUPPORTED", (f0 & 0x10) != 0},
        {"ATTR_NAME_SPLIT_MIRROR_ENABLED", "ATTR_NAME_SPLIT_MIRROR_SUPPORTED", !familyBlock && (f0 & 0x40) != 0},
        {"ATTR_NAME_ONLINE_SPLIT_MIRROR_SUPPORTED", "ATTR_NAME_ONLINE_SPLIT_MIRROR_ENABLED",
         !familyBlock && (f4 & 0x40) != 0},
        {"ATTR_NAME_RAID_50_ENABLED", "ATTR_NAME_RAID_50_SUPPORTED", (f1 & 0x04) != 0},
        {"ATTR_NAME_RAID_60_ENABLED", "ATTR_NAME_RAID_60_SUPPORTED", (f1 & 0x10) != 0},
        {"ATTR_NAME_DUAL_DOMAIN_ENABLED", "ATTR_NAME_DUAL_DOMAIN_SUPPORTED", (f1 & 0x40) != 0},
        {"ATTR_NAME_MOVE_LUN_SUPPORTED", "ATTR_NAME_MOVE_LUN_ENABLED", (f4 & 0x04) != 0},
        {"ATTR_NAME_LUN_PROFILING_SUPPORTED", "ATTR_NAME_LUN_PROFILING_ENABLED", (f4 & 0x10) != 0},
    };
    for (std::size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) {
        // Index 5 is the RAID 50 row, so the SAE flags are published just before it. Adding or
        // removing a row above it moves that point.
        if (i == 5) {
            // SAE: enabled is never reported on.
            PublishPrivateFlag(controller, "ATTR_NAME_SAE_ENABLED", false);
            PublishPrivateFlag(controller, "ATTR_NAME_SAE_SUPPORTED", (f1 & 0x01) != 0);
        }
        PublishPrivateFlag(controller, pairs[i].first, pairs[i].set);
        PublishPrivateFlag(controller, pairs[i].second, pairs[i].set);
    }
    // Must stay after the loop, which has just written both VOD flags from the feature bit; for
    // this controller name they are forced on.
    if (controller.HasAttributeValue("ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_DEVORIK")) {
        PublishPrivateFlag(controller, "ATTR_NAME_VOD_ENABLED", true);
        PublishPrivateFlag(controller, "ATTR_NAME_VOD_SUPPORTED", true);
    }

    // 10
    if (!ports) {
        PublishText(controller, "ATTR_NAME_PORTS", Unsigned(identify.Byte(kProtocolChipCount)));
    }
    // Zero here means that the answer gives no limit, so the controller's own maximum is used
    // instead. The logical volume limit below works the same way.
    const std::uint16_t perUnit = identify.Word(kMaxDrivesPerUnit);
    PublishPrivateValue(controller, "ATTR_NAME_MAX_DRIVES_PER_ARRAY",
                        static_cast<unsigned short>(perUnit != 0 ? perUnit : controller.getMaxPhysicalDrives()));
    const std::uint16_t volumes = identify.Word(kMaxLogicalSupported);
    PublishPrivateValue(controller, "ATTR_NAME_MAX_LOGICAL_VOLUMES",
                        static_cast<unsigned short>(volumes != 0 ? volumes : controller.getMaxLogicalDrives()));
    const std::uint8_t perBus = identify.Byte(kDrivesPerBus);
    // The condition covers both parts: on a controller with ports a zero byte is published as 256,
    // a count that one byte cannot hold, while without ports the byte is published as it is.
    PublishText(controller, "ATTR_NAME_DRIVES_PER_PORT", Unsigned(ports && perBus == 0 ? 256u : perBus));
    const std::uint16_t build = identify.Word(kFirmwareBuild);
    if (build != 0) {
        PublishText(controller, "ATTR_NAME_FIRMWARE_BUILD", Unsigned(build));
    }
    const char revision = static_cast<char>(identify.Byte(kMarketingRevision));
    // Only the capital letters A to Z are accepted as a revision; any other byte is reported as
    // unknown.
    PublishText(controller, "ATTR_NAME_HARDWARE_REVISION",
                revision >= 'A' && revision <= 'Z' ? Common::string(revision)
                                                   : Common::string("ATTR_VALUE_HARDWARE_REVISION_UNKNOWN"));
    PublishText(controller, "ATTR_NAME_INACTIVE_FIRMWARE_REVISION", identify.Text(kRomInactiveRev, 4));
    const std::uint8_t stampStart = identify.Byte(kCompileStamp);
    // The stamp takes bytes 244 to 267. The extended map must start beyond 244, or those bytes
    // would be part of the map, and the first byte must be 1 to 127, which rules out an empty or
    // non-ASCII stamp.
    if (identify.Word(kOffsetExtendedPresent) > 244 && stampStart >= 1 && stampStart <= 127) {
        PublishText(controller, "ATTR_NAME_FIRMWARE_COMPILE_STAMP", identify.Text(kCompileStamp, 24));
    }
    // Both bits must be set, and only TRUE is ever written here.
    if (Bit(evenMore, 13) && Bit(evenMore, 26)) {
        PublishText(controller, "ATTR_NAME_SPLITCACHE_READ_ALLOCATION_ERROR",
                    "ATTR_VALUE_SPLITCACHE_READ_ALLOCATION_ERROR_TRUE");
    }
    // Kept in a variable because it guards two uses of evenMore: the checksum status just below
    // and the table of extended flags after it.
    const bool extendedValid = ExtendedFlagsValid(identify);
    if (extendedValid) {
        static const char* const kNvram[] = {"OK", "NO_BOARD_ID", "USING_BACKUP", "FAILED"};
        // The mask limits the index to 0 to 3, which matches the four texts, so no further range
        // check is needed.
        PublishText(controller, "ATTR_NAME_NVRAM_CHECKSUM_STATUS",
                    Common::string("ATTR_VALUE_NVRAM_CHECKSUM_STATUS_") + kNvram[evenMore & 3u]);
    }

    // 11
    struct Extended {
        const char* name;
        unsigned bit;
    };
    static const Extended kExtended[] = {{"ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED", 9},
                                         {"ATTR_NAME_IS_TOFU_SUPPORTED", 7},
                                         {"ATTR_NAME_IS_ROLLBACK_SUPPORTED", 22},
                                         {"ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED", 16},
                                         {"ATTR_NAME_IO_BYPASS_SUPPORTED", 17},
                                         {"ATTR_NAME_ROAMING_SPARES_SUPPORTED", 18},
                                         {"ATTR_NAME_ENHANCED_RPI_SUPPORTED", 23},
                                         {"ATTR_NAME_RAPID_REBUILD_SUPPORTED", 29}};
    // If the extended flags are not valid, these attributes are still published, but as false,
    // whereas the checksum status above is left out altogether.
    for (const Extended& e : kExtended) {
        PublishPrivateFlag(controller, e.name, extendedValid && Bit(evenMore, e.bit));
    }
    const std::uint8_t zfr = identify.Byte(kZfrSupport);
    // Both ends belong to the range: 0xC0 and 0xC9 count as supported, 0xCA does not.
    PublishFlag(controller, "ATTR_NAME_IS_ZFR_SUPPORTED", zfr >= 0xC0 && zfr <= 0xC9);
    if (controller.HasAttributeValue("ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_SORNEVA")) {
        const std::uint8_t access = identify.Byte(kAccessModuleStatus);
        // A status of zero publishes nothing, 7 means OK, and every other value is reported as
        // FAILED.
        if (access != 0) {
            PublishText(controller, "ATTR_NAME_ZFR_ENABLER_STATUS",
                        access == 7 ? "ATTR_VALUE_ZFR_ENABLER_STATUS_OK" : "ATTR_VALUE_ZFR_ENABLER_STATUS_FAILED");
        }
    }

    // 12
    PublishPrivateValue(controller, "ATTR_NAME_CPLD_REVISION", static_cast<unsigned char>(identify.Byte(kCpldRevision)));
    PublishPrivateValue(controller, "ATTR_NAME_CPU_REVISION", static_cast<unsigned char>(identify.Byte(kCpuRev)));
    PublishFlag(controller, "ATTR_NAME_DIAGNOSTIC_MODE_ENABLED", (identify.Byte(kControllerFlags) & 0x02) != 0);
    // The characters are taken through the raw data pointer, which does no bounds check of its
    // own. Asking for the four-byte part first and checking its size keeps the read inside a short
    // answer.
    const Common::string ddff = identify.Sub(kDdffVersion, 4).Size() == 4
                                    ? Common::string(reinterpret_cast<const char*>(identify.Data() + kDdffVersion), 4)
                                    : Common::string();
    // The version is compared as four characters, not as a number. Versions outside the two pairs
    // publish nothing.
    if (ddff == "0101" || ddff == "0201") {
        PublishPrivateText(controller, "ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_ONLY");
    } else if (ddff == "0102" || ddff == "0202") {
        PublishPrivateText(controller, "ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA");
    }
    (void)kConfigured;
    (void)kDrivePresentMap;
    (void)kExternalDriveMap;
}

} // namespace Operations
