/*
 * Answers three questions from device attributes: a drive's nominal block count, where a drive
 * sits relative to memory, and which family an enclosure module belongs to. A block count is first
 * looked up as text in a table filled on first use; one not listed there is parsed and calculated.
 * For some product ids the module answer depends on a device further up the parent chain, for the
 * others on a table of rows. A missing attribute gives an empty text or the no-location hint, not
 * an error.
 */
#include "schema/catalogue/hardware_tables.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/convert.h"
#include "common/map.h"
#include "common/synchronization.h"
#include "core/device/device.h"
#include "schema/catalogue/hardware_ids.h"

namespace {

typedef Common::map<Common::string, Common::string> CapacityTable;

CapacityTable& capacityTable()
{
    static CapacityTable table;
    return table;
}

// Fills the shared table on the first call and returns at once on later ones, since a non-empty
// table counts as filled. NominalTotalBlocks calls it before each lookup.
void fillCapacityTableOnce()
{
    CapacityTable& table = capacityTable();
    if (!table.empty())
        return;
    // Reported count on the left, nominal count on the right, both in 512-byte blocks. A listed
    // answer can differ from the calculated one: 1953525168 gives 2147483648 here, while
    // computeNominalBlocks would round it up to 2147483650.
    static const char* const pairs[][2] = {
        {"644700", "675840"},         {"636508", "675840"},         {"1091000", "1126400"},
        {"1082808", "1126400"},       {"2051000", "2202010"},       {"2042808", "2202010"},
        {"4110000", "4404020"},       {"8386000", "9017758"},       {"8380080", "9017758"},
        {"8377808", "9017758"},       {"8371888", "9017758"},       {"17765332", "19084088"},
        {"17765308", "19084088"},     {"71132960", "75497478"},     {"117210240", "125829120"},
        {"117231408", "125829120"},   {"143374738", "150994948"},   {"234441648", "251658240"},
        {"286749488", "306184198"},   {"292968750", "314572800"},   {"312581808", "335544320"},
        {"488397168", "524288000"},   {"585937500", "629145600"},   {"585929308", "629145600"},
        {"781250000", "838860800"},   {"879097968", "943718400"},   {"976773168", "1048576000"},
        {"1172123568", "1258291200"}, {"1465149168", "1572864000"}, {"1953525168", "2147483648"},
        {"3907029168", "4294967296"}, {"5860533168", "6442450944"},
    };
    for (const auto& pair : pairs)
        table.insert(CapacityTable::value_type(Common::string(pair[0]), Common::string(pair[1])));
}

// The leading decimal number of a text (white space, sign, digits, point,
// exponent); 0 when the text does not begin with one. Hexadecimal, "inf"
// and "nan" forms are not decimal numbers and read as 0.
double readDecimal(const char* text)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-')
        ++p;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
            digits = true;
        }
    }
    if (!digits)
        return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-')
            ++exponent;
        // The exponent counts only when a digit follows it, so "12e+" is read as 12.
        if (std::isdigit(static_cast<unsigned char>(*exponent))) {
            p = exponent;
            while (std::isdigit(static_cast<unsigned char>(*p)))
                ++p;
        }
    }
    // Only the scanned span reaches strtod, which by itself would accept forms such as 0x10; here
    // that text ends before the x and gives 0.
    const std::string number(start, p);
    return std::strtod(number.c_str(), nullptr);
}

// 2^64: the first value a 64-bit count cannot hold.
const double CountLimit = 18446744073709551616.0;

// Scales the byte size down by thousands, cuts it to one decimal without rounding, and scales it
// up again by 1024. For 7814037168 blocks, 4000787030016 bytes become 4.000787 after four
// divisions and 4.0 after the cut; four multiplications and the factor 1/512 give 8589934592,
// published as 8589934600.
Common::string computeNominalBlocks(const Common::string& reported)
{
    const double blocks = readDecimal(reported.c_str());
    double x = blocks * 512.0;
    // A negative or non-finite size has no nominal size; dividing an infinite
    // one by 1000 would never end.
    if (!(x >= 0.0) || !std::isfinite(x))
        return Common::string();
    int n = 0;
    while (x >= 1000.0) {
        x /= 1000.0;
        ++n;
    }
    char written[64];
    std::snprintf(written, sizeof written, "%f", x);
    std::string cut(written);
    const std::string::size_type point = cut.find('.');
    if (point != std::string::npos && point + 1 < cut.size())
        cut.erase(point + 2);
    double y = std::strtod(cut.c_str(), nullptr);
    for (int i = 0; i < n; ++i)
        y *= 1024.0;
    y *= 0.001953125;
    // Drives beyond 2^64 nominal blocks cannot be counted: no answer rather
    // than a wrapped one.
    if (!(y < CountLimit))
        return Common::string();
    const unsigned long long u = static_cast<unsigned long long>(y);
    // Rounds strictly upwards to a multiple of ten: an exact multiple moves on as well, so 20
    // becomes 30 and 0 becomes 10.
    const unsigned long long tens = u / 10 + 1;
    // Tested before the multiplication, because tens * 10 could wrap past 64 bits.
    if (tens > UINT64_MAX / 10)
        return Common::string();
    return UInt64ToString(tens * 10);
}

const char LocationNone[] = "ATTR_VALUE_LOCATION_HINT_NONE";

// Serialises EnclosureModuleFamily across the flash threads.
Common::Synchronization::ProcessMutex moduleLock;

// Compares exactly three characters, so the prefix must be three long, as "IE " and "EE " are.
bool startsWith(const Common::string& text, const char* prefix)
{
    return text.substr(0, 3) == prefix;
}

Common::string moduleFamilyOf(Common::shared_ptr<Core::Device>& device)
{
    namespace Ids = Schema::HardwareIds;
    if (!device || !device->HasAttribute("ATTR_NAME_PRODUCT_ID"))
        return Common::string();
    const Common::string productId = device->GetAttributeString("ATTR_NAME_PRODUCT_ID");

    const bool internalModule = startsWith(productId, "IE ");
    if (internalModule || startsWith(productId, "EE ")) {
        // The climb starts at the module itself and stops at the nearest device with a controller
        // name, or at the topmost one it can reach, which is then tested in the same way.
        Common::shared_ptr<Core::Device> current = device;
        while (current->HasParent() && !current->HasAttribute("ATTR_NAME_CONTROLLER_NAME")) {
            Common::shared_ptr<Core::Device> parent = current->GetParent();
            if (!parent)
                break;
            current = parent;
        }
        // Both conditions must hold for a family id; otherwise an IE or EE module answers with its
        // own product id, and the row table is not consulted.
        if (current->HasPrivateAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                              "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KVT_GILDRAN") &&
            !current->HasAttributeValue("ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS"))
            return Common::string(internalModule ? Ids::ModuleInternalIo : Ids::ModuleExternalIo);
        return productId;
    }

    for (const Ids::EnclosureModuleRow& row : Ids::EnclosureModuleRows) {
        if (productId == row.productId)
            return Common::string(row.familyId);
    }
    return productId;
}

} // namespace

Common::string NominalTotalBlocks(const Core::Device& drive)
{
    if (!drive.HasAttribute("ATTR_NAME_TOTAL_BLOCKS"))
        return Common::string();
    return NominalTotalBlocks(drive.GetAttributeString("ATTR_NAME_TOTAL_BLOCKS"));
}

Common::string NominalTotalBlocks(const Common::string& reported)
{
    fillCapacityTableOnce();
    CapacityTable& table = capacityTable();
    // The text must match exactly, so a listed number written with a leading space goes to the
    // calculation instead.
    CapacityTable::iterator found = table.find(reported);
    if (found != table.end())
        return found->second;
    return computeNominalBlocks(reported);
}

Common::string DriveLocationHint(Common::shared_ptr<Core::Device> domain, const Core::Device& drive)
{
    Common::string answer(LocationNone);
    if (domain && domain->HasAttributeValue("ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_PRELLIQ") &&
        drive.HasAttribute("ATTR_NAME_BOX") && drive.HasAttribute("ATTR_NAME_BAY") &&
        drive.GetAttributeString("ATTR_NAME_BOX") == "0") {
        const Common::string bay = drive.GetAttributeString("ATTR_NAME_BAY");
        if (bay == "6")
            answer = "ATTR_VALUE_LOCATION_HINT_FARTHEST_FROM_MEMORY";
        else if (bay == "7")
            answer = "ATTR_VALUE_LOCATION_HINT_CLOSEST_TO_MEMORY";
    }
    domain = Common::shared_ptr<Core::Device>();
    return answer;
}

Common::string EnclosureModuleFamily(Common::shared_ptr<Core::Device> device)
{
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> lock(moduleLock);
    const Common::string answer = moduleFamilyOf(device);
    // The parameter outlives the local lock, so the reference is dropped here: if it is the last
    // one, the device is destroyed while the lock is still held.
    device = Common::shared_ptr<Core::Device>();
    return answer;
}
