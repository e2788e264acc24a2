/*
 * Checks how an attribute's raw value turns into display text. Each table row gives a name, a
 * value and a device type, and the returned string must match exactly, spacing included. The first
 * table goes through formatAttributeValue, which takes no mapper. Later tests hand
 * formatAttributeValueWith an empty mapper pointer or a custom one, which shows which parts of a
 * result are looked up and which are written directly. The percent helper is also tested alone.
 */
#include "text/attribute_format.h"

#include <gtest/gtest.h>

namespace AttributeFormatTestFile {

namespace {

Common::string S(const char* text) {
    return Common::string(text);
}

// deviceType is empty where the attribute is formatted without one. For ATTR_NAME_TOTAL_BLOCKS it
// decides between "146 GB" and the bare count 286749488.
struct Case {
    const char* name;
    const char* value;
    const char* deviceType;
    const char* text;
};

}  // namespace

TEST(AttributeFormat, DisplaysValuesByAttribute) {
    const char* array = "ATTR_VALUE_TYPE_ARRAY";
    const char* drive = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";
    // Drive number, port, bus and slot are shown one higher than given, in 32-bit unsigned
    // arithmetic: 4294967295 wraps to 0, -2 becomes 4294967295, and text without a number counts
    // as 0 and shows 1. Free blocks become mebibytes at 2048 blocks each; an array's 31744 is 15.5
    // and shows 16, while 20000, under 10, shows 0. An MNP delay is disabled only by the exact
    // text "0", since "00" still prints minutes.
    const Case cases[] = {
        {"ATTR_NAME_BOX_NAME", "ATTR_VALUE_STATUS_OK", "", "ATTR_VALUE_STATUS_OK"},
        {"ATTR_NAME_SECTORS", "32", "", "32"},
        {"ATTR_NAME_DRIVE_NUMBER", "0", "", "1"},
        {"ATTR_NAME_DRIVE_NUMBER", "-1", "", "0"},
        {"ATTR_NAME_DRIVE_NUMBER", " 7", "", "8"},
        {"ATTR_NAME_DRIVE_NUMBER", "3x", "", "4"},
        {"ATTR_NAME_DRIVE_NUMBER", "none", "", "1"},
        {"ATTR_NAME_HBA_PORT", "2147483647", "", "2147483648"},
        {"ATTR_NAME_BUS", "4294967295", "", "0"},
        {"ATTR_NAME_IO_SLOT", "-2", "", "4294967295"},
        {"ATTR_NAME_STRIPE_SIZE", "512", "", "256 KB"},
        {"ATTR_NAME_STRIPE_SIZE", "128", "", "64 KB"},
        {"ATTR_NAME_USEABLE_BLOCKS", "286749488", "", "136.7 GB"},
        {"ATTR_NAME_DISK_EXTENT_SIZE", "-5", "", "0 MB"},
        {"ATTR_NAME_FREE_BLOCKS", "30720", array, "15  MB"},
        {"ATTR_NAME_FREE_BLOCKS", "31744", array, "16  MB"},
        {"ATTR_NAME_FREE_BLOCKS", "20000", array, "0  MB"},
        {"ATTR_NAME_FREE_BLOCKS", "30720", "", "15 MB"},
        {"ATTR_NAME_FREE_BLOCKS", "30000", "", "0 MB"},
        {"ATTR_NAME_FREE_BLOCKS", "junk", array, "0  MB"},
        // Beyond 32 bits of mebibytes the count is still printed whole.
        {"ATTR_NAME_FREE_BLOCKS", "9223372036854775807", array, "4503599627370496  MB"},
        // Digits that wrap to a negative count are no free space.
        {"ATTR_NAME_FREE_BLOCKS", "18446744073709551615", array, "0  MB"},
        {"ATTR_NAME_TOTAL_BLOCKS", "286749488", drive, "146 GB"},
        {"ATTR_NAME_TOTAL_BLOCKS", "286749489", drive, "146.8 GB"},
        {"ATTR_NAME_TOTAL_BLOCKS", "286749488", "", "286749488"},
        {"ATTR_NAME_MNP_DELAY", "0", "", "Disabled"},
        {"ATTR_NAME_MNP_DELAY", "00", "", "00  min"},
        {"ATTR_NAME_MNP_DELAY", "5", "", "5  min"},
        {"ATTR_NAME_CACHE_SIZE_TOTAL", "262144", "", "128 MB"},
        {"ATTR_NAME_CACHE_SIZE_READ", "-1", "", "0 MB"},
        {"ATTR_NAME_CONTROLLER_MEMORY_SIZE", "3000000.5", "", "1.4 GB"},
        {"ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED", "12.5", "", "12.50%"},
        {"ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE", "12.7", "", "13%"},
        {"ATTR_NAME_REBUILD_PERCENT_COMPLETE", "99.6", "", "100%"},
        {"ATTR_NAME_EXPAND_PERCENT_COMPLETE", "abc", "", "0%"},
        {"ATTR_NAME_READ_CACHE_HIT_RATE", "45.2", "", "45%"},
        // Far wider than a percentage usually is: printed whole, not cut.
        {"ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED", "1e30", "",
         "1000000015047466219876688855040.00%"},
        {"ATTR_NAME_REBUILD_PRIORITY", "ATTR_VALUE_REBUILD_PRIORITY_HIGH", "", "High"},
        {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK", "", "OK"},
        {"ATTR_NAME_MARKETING_NAME", "Some Free Text 9i", "", "Some Free Text 9i"},
        {"ATTR_NAME_HOST_MODE", "Linux", "", "Linux"},
        // Names compare exactly.
        {"attr_name_sectors", "ATTR_VALUE_STATUS_OK", "", "OK"},
    };
    // EXPECT_STREQ carries on after a mismatch, so one bad row does not hide the later ones, and
    // the streamed text tells which row it was.
    for (const Case& c : cases) {
        EXPECT_STREQ(formatAttributeValue(S(c.name), S(c.value), S(c.deviceType)).c_str(), c.text)
            << c.name << " = " << c.value << " (" << c.deviceType << ")";
    }
}

TEST(AttributeFormat, FormatPercentUsesTheGivenDecimals) {
    EXPECT_STREQ(formatPercent(S("12.5"), 2).c_str(), "12.50%");
    EXPECT_STREQ(formatPercent(S("0.333"), 1).c_str(), "0.3%");
    // A negative number of decimals acts as zero, so no decimal point is printed.
    EXPECT_STREQ(formatPercent(S("7"), -3).c_str(), "7%");
}

TEST(AttributeFormat, ANullMapperMapsNoKeyAndDoesNotCrash) {
    const Common::shared_ptr<ZXTLXCOMMON::StringMapper> none;
    // With nothing to look a key up in, the key itself is printed: 30720 / 2048 is 15, followed by
    // one space and STR_MB. The stripe size still ends in KB, so that unit does not depend on the
    // mapper.
    const Case cases[] = {
        {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK", "", "ATTR_VALUE_STATUS_OK"},
        {"ATTR_NAME_MNP_DELAY", "0", "", "STR_DISABLED"},
        {"ATTR_NAME_FREE_BLOCKS", "30720", "ATTR_VALUE_TYPE_ARRAY", "15 STR_MB"},
        {"ATTR_NAME_STRIPE_SIZE", "512", "", "256 KB"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(formatAttributeValueWith(S(c.name), S(c.value), S(c.deviceType), none).c_str(), c.text)
            << c.name;
    }
}

TEST(AttributeFormat, UsesTheMapperItIsGiven) {
    struct Shouting : CLIStringMapper {
        // Lower-casing the key makes a lookup visible: a lower-case key in the result shows that
        // the text came through this override and not from the default mapping.
        Common::string lookup(const Common::string& key) const override { return key.toLower(); }
    };
    const Common::shared_ptr<ZXTLXCOMMON::StringMapper> mapper(new Shouting);
    EXPECT_STREQ(formatAttributeValueWith(S("ATTR_NAME_MNP_DELAY"), S("3"), S(""), mapper).c_str(),
                 "3 str_units_minutes");
    EXPECT_STREQ(formatAttributeValueWith(S("ATTR_NAME_STATUS"), S("ATTR_VALUE_STATUS_OK"), S(""), mapper).c_str(),
                 "attr_value_status_ok");
}

}  // namespace AttributeFormatTestFile
