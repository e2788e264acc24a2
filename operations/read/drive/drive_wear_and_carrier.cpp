// Carrier authentication, the SSD wear gauge, the drive's encryption state
// and its write-buffer modes, from the identify answer.

#include "common/convert.h"
#include "operations/common/operation_helpers.h"
#include "operations/read/drive/drive_read_passes.h"

namespace Operations {

// A carrier byte of zero makes both authentication states not applicable, whatever the drive's own
// byte says. Any other value has the two bytes judged separately.
void ReadCarrierAuthentication(Core::AttributeSubscriber& drive, const DriveAnswer& answer)
{
    const std::uint8_t carrier = answer.Byte(ZRN_DRIVE_FIELD("bFennoltAuthentication"));
    if (carrier == 0) {
        PublishValue(drive, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS",
                     "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK");
        PublishValue(drive, "ATTR_NAME_DRIVE_AUTHENTICATION_STATUS",
                     "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK");
    } else {
        // The plain failure stands for every byte without a case below, so an unknown result is
        // not reported as authenticated.
        const char* driveStatus = "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL";
        switch (answer.Byte(ZRN_DRIVE_FIELD("bDriveAuthentication"))) {
        case 0x00: driveStatus = "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL_RESULT0"; break;
        case 0x01: driveStatus = "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL_RESULT1"; break;
        case 0x80: driveStatus = "ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_OK"; break;
        default: break;
        }
        PublishValue(drive, "ATTR_NAME_DRIVE_AUTHENTICATION_STATUS", driveStatus);
        // Carrier values above 2 keep this failure value. Only 1 counts as authenticated.
        const char* carrierStatus = "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL";
        if (carrier == 1) {
            carrierStatus = "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK";
        } else if (carrier == 2) {
            carrierStatus = "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NO_COMMUNICATION";
        }
        PublishValue(drive, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", carrierStatus);
    }
    // Both versions are published on either branch, so they appear even where authentication does
    // not apply.
    PublishValue(drive, "ATTR_NAME_CARRIER_APPLICATION_VERSION",
                 UInt32ToString(answer.Byte(ZRN_DRIVE_FIELD("bFennoltApplicationVersion"))));
    PublishValue(drive, "ATTR_NAME_CARRIER_BOOTLOADER_VERSION",
                 UInt32ToString(answer.Byte(ZRN_DRIVE_FIELD("bFennoltBootloaderVersion"))));
}

// Turns hours and percent used into a wear forecast. ReadWearGauge calls it with identify data and
// PublishWearLog with log data, and both pass used as a percentage, already divided down from
// hundredths.
void PublishWear(Core::AttributeSubscriber& drive, std::uint32_t hours, double used)
{
    PublishValue(drive, "ATTR_NAME_EXINFO_POWER_ON_HOURS", UInt32ToString(hours));
    PublishValue(drive, "ATTR_NAME_EXINFO_SSD_UTILIZATION", DoubleToString(used));
    // Both values are divisors below, so zero has to stop here. The negated comparison would also
    // stop a NaN. The hours and utilization are already out by now, but the forecast and its
    // warnings are not published.
    if (!(used > 0.0) || hours == 0) {
        return;  // nothing used yet, or no hours to divide by
    }
    // Use above 100 percent would make the remaining share negative, and converting a negative
    // double to an unsigned integer is undefined. The figure published above stays uncapped.
    const double clamped = used > 100.0 ? 100.0 : used;
    // The forecast assumes wear goes on at its average rate so far: the percentage left divided by
    // the percentage used per day. With 10 percent used in 2400 hours the rate is 0.1 percent a
    // day, so the remaining 90 percent lasts 900 days.
    const double days = (100.0 - clamped) / ((clamped / hours) * 24.0);
    PublishValue(drive, "ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT",
                 UInt32ToString(static_cast<std::uint32_t>(days)));
    // The comparison uses the unrounded days. A forecast of 56.4 is published as 56 but does not
    // raise the warning.
    PublishValue(drive, "ATTR_NAME_EXINFO_HAS_56DAY_WARNING",
                 days <= 56.0 ? "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE" : "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE");
    // This value covers use from 95 up to but not including 98 percent. Below 95 there is no
    // warning, and from 98 the 2 percent value takes over, so 97.99 still gives the 5 percent one.
    const char* warning = "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT";
    if (clamped < 95.0) {
        warning = "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE";
    } else if (clamped >= 98.0) {
        warning = "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT";
    }
    PublishValue(drive, "ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING", warning);
}

void ReadWearGauge(Core::AttributeSubscriber& drive, const DriveAnswer& answer)
{
    const std::uint16_t extra = answer.Word(ZRN_DRIVE_FIELD("wExtraDeviceFlags"));
    const bool supported = (extra & 0x400) != 0;
    PublishValue(drive, "ATTR_NAME_EXINFO_SUPPORTED",
                 supported ? "ATTR_VALUE_EXINFO_SUPPORTED_TRUE" : "ATTR_VALUE_EXINFO_SUPPORTED_FALSE");
    // An unsupported gauge leaves only the support attribute, since the wear fields are not read.
    if (!supported) {
        return;
    }
    // One word carries two facts: the low 15 bits are hundredths of a percent and the top bit says
    // the log is full. 0x8FA0 gives 4000, so 40.0 percent with a full log. Without the mask it
    // would read as 367.68 percent.
    const std::uint16_t endurance = answer.Word(ZRN_DRIVE_FIELD("wPercentEnduranceUsed"));
    PublishWear(drive, answer.Word(ZRN_DRIVE_FIELD("wPowerOnHours")), (endurance & 0x7FFF) / 100.0);
    // This flag and the log-full flag do not depend on the forecast, so they are published even
    // when PublishWear returns early.
    PublishValue(drive, "ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT",
                 (extra & 0x200) != 0 ? "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_TRUE"
                                      : "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE");
    PublishValue(drive, "ATTR_NAME_EXINFO_LOG_FULL",
                 (endurance & 0x8000) != 0 ? "ATTR_VALUE_EXINFO_LOG_FULL_TRUE" : "ATTR_VALUE_EXINFO_LOG_FULL_FALSE");
}

void ReadDriveEncryption(Core::AttributeSubscriber& drive, const DriveAnswer& answer)
{
    static const char* const cleared[] = {
        "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_NEEDS_KEY",
        "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_KEY",
        "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY",
        "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_NVRAM_KEY",
        "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING",
        "ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK",
        "ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND",
        "ATTR_NAME_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_TRAMBIQ_CONNECTION_ISSUE",
    };
    // The conditions below are published only when they hold and have no false value. Removing
    // them first keeps a condition that has ended from staying on the drive.
    for (const char* name : cleared) {
        drive.RemoveAttribute(name);
    }
    struct Condition {
        std::uint8_t bit;
        const char* name;
        const char* value;
    };
    static const Condition conditions[] = {
        {0x04, "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY", "ATTR_VALUE_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY_TRUE"},
        {0x10, "ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING",
         "ATTR_VALUE_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING_TRUE"},
        {0x20, "ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK", "ATTR_VALUE_ENCRYPTION_UNABLE_TO_DECRYPT_KEK_TRUE"},
        {0x40, "ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND", "ATTR_VALUE_ENCRYPTION_KEK_NOT_FOUND_TRUE"},
        {0x80, "ATTR_NAME_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_TRAMBIQ_CONNECTION_ISSUE",
         "ATTR_VALUE_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_TRAMBIQ_CONNECTION_ISSUE_TRUE"},
    };
    const std::uint8_t flags = answer.Byte(ZRN_DRIVE_FIELD("bEncryptionFlags"));
    const bool encrypted = (answer.Byte(ZRN_DRIVE_FIELD("bMiscDriveFlags")) & 0x02) != 0;
    // The key flags count only on a drive marked encrypted. Several can hold at once: 0x14
    // publishes both the bad key and the pending key save. Bits without a row in the table are
    // ignored.
    if (flags != 0 && encrypted) {
        for (const Condition& condition : conditions) {
            if ((flags & condition.bit) != 0) {
                PublishValue(drive, condition.name, condition.value);
            }
        }
    }
    PublishValue(drive, "ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE",
                 encrypted ? "ATTR_VALUE_ENCRYPTION_ENCRYPTED_DRIVE_TRUE" : "ATTR_VALUE_ENCRYPTION_ENCRYPTED_DRIVE_FALSE");
    // A key name is published only for an encrypted drive, trimmed of the padding of its 64-byte
    // field.
    if (encrypted) {
        PublishValue(drive, "ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME", answer.Text(ZRN_DRIVE_FIELD("sEncryptionKeyName"), 64).trim());
    }
}

void ReadWriteBufferModes(Core::AttributeSubscriber& drive, const DriveAnswer& answer)
{
    // The pairs made once: every read of every drive adds or removes each.
    struct Mode {
        std::uint8_t bit;
        Core::AttributePair pair;
    };
    static const Mode modes[] = {
        {0x04, {"ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D", "ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D_TRUE"}},
        {0x08, {"ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_E", "ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_E_TRUE"}},
        {0x10, {"ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_7", "ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_7_TRUE"}},
        {0x20, {"ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5", "ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5_TRUE"}},
        {0x80, {"ATTR_NAME_MASKED_FROM_HBA_HAS_RIS", "ATTR_VALUE_MASKED_FROM_HBA_HAS_RIS_TRUE"}},
    };
    const std::uint8_t flags = answer.Byte(ZRN_DRIVE_FIELD("bMiscDriveFlags"));
    // A missing mode is shown by the absence of its attribute, not by a false value, so each row
    // is either added or removed on every read. Flags of 0x24 add modes D and 5 and remove the
    // other three rows.
    for (const Mode& mode : modes) {
        if ((flags & mode.bit) != 0) {
            drive.AddAttribute(mode.pair);
        } else {
            drive.RemoveAttribute(mode.pair.first);
        }
    }
}

} // namespace Operations
