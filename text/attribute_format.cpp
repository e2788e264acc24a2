/*
 * Turns the raw text of a device attribute into display text, choosing the rule by attribute name.
 * formatAttributeValue supplies the shared cliStringMapper and leaves the work to
 * formatAttributeValueWith, where the first matching rule returns. Block counts go on to the
 * capacity functions, numbers and percentages to the helpers here, and a name without a rule has
 * its value looked up in the mapper. Apart from that shared mapper the functions keep no changing
 * state, so they can be called in any order.
 */
#include "text/attribute_format.h"

#include "common/convert.h"

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <vector>

#include "text/capacity.h"
#include "text/numbers.h"

namespace {

bool isOneOf(const Common::string& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names) {
        if (name == candidate) return true;
    }
    return false;
}

Common::string mapText(const Common::shared_ptr<ZXTLXCOMMON::StringMapper>& mapper, const char* key) {
    // Without a mapper the key itself is shown, so a free space would end in "STR_MB".
    if (!mapper) return Common::string(key);
    return mapper->lookup(Common::string(key));
}

// Signed 32-bit decimal read with the foundation's parser: it wraps in 32
// bits instead of overflowing.
uint32_t readInt32(const Common::string& text) {
    // Starts at 0 so that the result is defined even if the parser stores nothing.
    unsigned int value = 0;
    StringToUInt32(value, text);
    return value;
}

// Free space in whole mebibytes, rounded up from a fraction above 0.49,
// followed by one blank and the mapper's " MB".
Common::string arrayFreeSpace(const Common::string& blocksText,
                              const Common::shared_ptr<ZXTLXCOMMON::StringMapper>& mapper) {
    const int64_t blocks = toInt64(blocksText);
    // A variable because blocksInUnit takes the unit by reference; it changes it only for the
    // automatic unit, so MB stays MB.
    int unit = CAPACITY_UNIT_MB;
    double mebibytes = blocksInUnit(blocks < 0 ? 0u : static_cast<uint64_t>(blocks), unit);
    // A 64-bit whole part: any block count fits, where 32 bits end at 2 PiB.
    const double fraction = mebibytes - static_cast<double>(static_cast<int64_t>(mebibytes));
    // The cast below drops the fraction, so adding one rounds up. 33792 blocks are 16.5 MiB,
    // become 17.5 and print 17; 33700 blocks are about 16.46 MiB and print 16.
    if (fraction > 0.49) mebibytes += 1.0;
    char number[32];
    std::snprintf(number, sizeof number, "%" PRId64, static_cast<int64_t>(mebibytes));
    return Common::string(number) + " " + mapText(mapper, "STR_MB");
}

Common::string freeSpace(const Common::string& value, const Common::string& deviceType,
                         const Common::shared_ptr<ZXTLXCOMMON::StringMapper>& mapper) {
    Common::string blocks = value;
    // strtod for atof, which on Windows reads no "inf" or "nan".
    if (std::strtod(value.c_str(), nullptr) * 512.0 / 1024.0 / 1024.0 < 15.0) blocks = "0";
    // An array's free space stays in megabytes whatever its size; other devices get the unit that
    // suits the count.
    if (deviceType == "ATTR_VALUE_TYPE_ARRAY") return arrayFreeSpace(blocks, mapper);
    return formatCapacityText(blocks, CAPACITY_STYLE_BINARY);
}

}  // namespace

Common::string plusOneCommonText(const Common::string& text) {
    char number[16];
    // The sum is unsigned, so it wraps instead of overflowing: 4294967295 plus one prints 0. Ten
    // digits at most fit the buffer easily.
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(readInt32(text) + 1u));
    return Common::string(number);
}

Common::string formatPercent(const Common::string& text, int decimalCount) {
    static const Common::string percent("%");
    // strtod for atof, which on Windows reads no "inf" or "nan".
    const float value = static_cast<float>(std::strtod(text.c_str(), nullptr));
    // A negative count would make an invalid format such as "%.-1f", so it is taken as 0.
    const int decimals = decimalCount < 0 ? 0 : decimalCount;
    const Common::string format = Common::string("%.") + Int32ToString(decimals) + "f";
    // Sized to the number: a large value from the device needs more than the
    // few characters a percentage usually takes.
    const int length = std::snprintf(nullptr, 0, format.c_str(), static_cast<double>(value));
    // A negative length is a formatting error; the result is then the bare percent sign.
    if (length < 0) return percent;
    std::vector<char> number(static_cast<std::size_t>(length) + 1);
    std::snprintf(number.data(), number.size(), format.c_str(), static_cast<double>(value));
    return Common::string(number.data()) + percent;
}

Common::string formatAttributeValue(const Common::string& attributeName,
                                    const Common::string& value,
                                    const Common::string& deviceType) {
    return formatAttributeValueWith(attributeName, value, deviceType, cliStringMapper);
}

Common::string formatAttributeValueWith(const Common::string& attributeName,
                                        const Common::string& value,
                                        const Common::string& deviceType,
                                        Common::shared_ptr<ZXTLXCOMMON::StringMapper> mapper) {
    // These values return before the mapper lookup at the end, so text that happens to equal a key
    // is not replaced.
    if (isOneOf(attributeName, {"ATTR_NAME_BOX_NAME", "ATTR_NAME_SECTORS"})) return value;
    if (isOneOf(attributeName, {"ATTR_NAME_DRIVE_NUMBER", "ATTR_NAME_IO_SLOT", "ATTR_NAME_BUS",
                                "ATTR_NAME_SCSI_BUS", "ATTR_NAME_HBA_PORT"}))
        return plusOneCommonText(value);
    if (isOneOf(attributeName, {"ATTR_NAME_USEABLE_BLOCKS", "ATTR_NAME_STRIPE_SIZE",
                                "ATTR_NAME_DISK_EXTENT_SIZE"}))
        return formatCapacityText(value, CAPACITY_STYLE_BINARY);
    if (attributeName == "ATTR_NAME_FREE_BLOCKS") return freeSpace(value, deviceType, mapper);
    if (attributeName == "ATTR_NAME_TOTAL_BLOCKS") {
        // Only physical drives show the size they are sold as; for other device types the raw
        // block count is returned without a unit.
        if (deviceType == "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")
            return formatCapacityText(value, CAPACITY_STYLE_NOMINAL);
        return value;
    }
    if (attributeName == "ATTR_NAME_MNP_DELAY") {
        // The comparison is on the text, so only exactly "0" reads as disabled; an empty value
        // would still get the minutes unit.
        if (value == "0") return mapText(mapper, "STR_DISABLED");
        return value + " " + mapText(mapper, "STR_UNITS_MINUTES");
    }
    // These sizes are read as floating-point numbers, unlike the block counts above, which are
    // parsed as 64-bit integers.
    if (isOneOf(attributeName, {"ATTR_NAME_CACHE_SIZE_READ", "ATTR_NAME_CACHE_SIZE_WRITE",
                                "ATTR_NAME_CONTROLLER_MEMORY_SIZE", "ATTR_NAME_CACHE_SIZE_TOTAL",
                                "ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC",
                                "ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC"}))
        return formatCapacityRealText(value);
    if (isOneOf(attributeName, {"ATTR_NAME_ERASE_PERCENT_COMPLETE", "ATTR_NAME_EXPAND_PERCENT_COMPLETE",
                                "ATTR_NAME_REBUILD_PERCENT_COMPLETE",
                                "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE"}))
        return formatPercent(value, 0);
    if (attributeName == "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED")
        return formatPercent(value, 2);
    if (isOneOf(attributeName, {"ATTR_NAME_READ_CACHE_HIT_RATE", "ATTR_NAME_WRITE_CACHE_HIT_RATE"}))
        return formatPercent(value, 0);
    // Last resort for names without a rule. A null mapper leaves the value as it came.
    if (!mapper) return value;
    return mapper->lookup(value);
}
