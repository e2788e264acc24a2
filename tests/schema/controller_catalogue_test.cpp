/*
 * Checks the lookups that turn a controller's identification into a code name, and a code name
 * into its firmware family, along with the names of bus types. A vendor and device pair is packed
 * into one number and written as decimal text; that text, or a product string, is the key for the
 * name, and the name is in turn the key for the family. The row table is held against a family
 * list and counts written out by hand, so a change to the catalogue has to be made here as well.
 * The switch that names unknown controllers is shared by the whole process, so a test that turns
 * it on must turn it off again.
 */
#include "schema/catalogue/controller_catalogue.h"
#include "schema/catalogue/hardware_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ControllerCatalogueTestFile {

namespace {

using namespace Schema::HardwareIds;

std::string text(const Common::string& s)
{
    return std::string(s.c_str());
}

// An identification that is not in the catalogue gives an empty string and no error, unless the
// generic switch is on.
std::string lookupName(const std::string& identification)
{
    return text(ControllerNameForId(Common::string(identification.c_str())));
}

std::string lookupFamily(const std::string& name)
{
    return text(ControllerFirmwareFamily(Common::string(name.c_str())));
}

// The catalogue is keyed by text and not by number, so the packed value is written in plain
// decimal, without padding or leading zeros.
std::string decimalKey(std::uint16_t vendor, std::uint16_t device)
{
    return std::to_string(PciIdentification(vendor, device));
}

// A row is identified either by a product string or by its vendor and device numbers. A non-null
// product string decides, and the numbers of such a row are then ignored.
std::string keyOf(const ControllerIdRow& row)
{
    return row.productId != nullptr ? std::string(row.productId) : decimalKey(row.vendorId, row.deviceId);
}

// Every code name the catalogue knows, by firmware family, written out
// independently of the row table.
const std::map<std::string, std::vector<std::string>>& expectedFamilies()
{
    // Built on the first call and kept for the rest of the process, so the reference handed out
    // stays valid.
    static const std::map<std::string, std::vector<std::string>> families = {
        {"QUARZEL", {"QUARZEL", "ICH10R_AHCI_SOFTWARE_RAID"}},
        {"QUORVEL", {"QUORVEL_LSI", "QUORVEL_AHCI"}},
        {"TASKELIN", {"VOSKEN", "VELDRIS", "BRASSELT", "SILVARQ", "NOSTRAV", "OBELTRA", "QUENDRIL", "ZENDARO"}},
        {"KIRTHOLM",
         {"JOSSEL", "QUILBRO", "ORVANTE", "FOSK", "NOLVISH", "TENDRIBA", "YORVA", "GORMISH", "TALVENE", "REBSIN",
          "KULDA"}},
        {"OPHELRA", {"WALMIRO", "VRENTIC", "FOLVANE", "LUMPRIX", "DORBISH", "PRELLIQ", "TORESKA"}},
        {"MORVATHE", {"BRISSEL", "ORNIVAX", "CRASLO", "OSTRAVEN", "TILVEROK", "DEVORIK"}},
        {"SAS", {"FARNOST", "GOVRANT"}},
        {"WISPERAN", {"PLUMVEK", "ISKELD"}},
        {"PARALLEL_SCSI",
         {"WENBARIK", "HALVORIQ", "MUNDAVE", "PELVORN", "UMBRIKEL", "MARDEK", "BRAMOSK", "TAVELLIN", "TREVIK",
          "SORNEVA"}},
        {"KVT", {"BALDORIN", "DRAMOLIN", "HESTRIM_CL", "HESTRIM_EL"}},
        {"KVT_GILDRAN",
         {"CHALVORN_SAS", "WOMBREL", "TORMANT_4I_4E", "TORMANT_4I_4E_ENCRYPTING", "PIXOREN", "PIXOREN_ENCRYPTING",
          "GRISMONT", "TORMANT_8E", "TORMANT_8E_ENCRYPTING"}},
        {"DENTRAVA",
         {"V318I", "V718M", "Q612I", "V518I", "V818I", "V518", "V519", "V316", "V819", "Q612", "Q613", "Q614"}},
        {"VELTOSK", {"VELTOSK"}},
    };
    return families;
}

// The names the front end lets discovery keep.
const std::vector<std::string> AllowedNames = {
    "VOSKEN",  "CRASLO",   "VELDRIS", "BRASSELT", "PRELLIQ",     "SILVARQ",      "QUORVEL_LSI",
    "QUORVEL_AHCI", "OSTRAVEN", "TORESKA", "FOLVANE", "LUMPRIX", "ZENDARO", "WALMIRO",
    "GOVRANT", "NOSTRAV",  "ISKELD",  "DEVORIK",  "VRENTIC",     "OBELTRA",      "TILVEROK",
    "PLUMVEK", "ORNIVAX",  "QUARZEL", "DORBISH",  "ORVANTE",     "FOSK",         "YORVA",
    "TALVENE", "REBSIN",   "KULDA",   "QUILBRO",  "NOLVISH",     "GORMISH",
};

// Turns the generic fallback on for one scope. The destructor sets it to off and does not restore
// an earlier value, so nesting two of these would end the outer one's effect early.
class GenericSwitch {
public:
    explicit GenericSwitch(bool on) { SetGenericControllerSwitch(on); }
    ~GenericSwitch() { SetGenericControllerSwitch(false); }
};

// Run alone (as CTest does) this is the first lookup of the process.
TEST(ControllerCatalogue, FamilyLookupBuildsTheTablesOnItsOwn)
{
    // The family is looked up before any name, so this call cannot lean on tables that a name
    // lookup has already built. Swapping the two checks would lose that.
    EXPECT_EQ(lookupFamily("ATTR_VALUE_CONTROLLER_NAME_ICH10R_AHCI_SOFTWARE_RAID"),
              "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARZEL");
    EXPECT_EQ(lookupName(decimalKey(MakerVendorId, 0x5303)), "ATTR_VALUE_CONTROLLER_NAME_ORVANTE");
}

TEST(ControllerCatalogue, EveryCodeNameMapsToItsFamily)
{
    std::set<std::string> expectedNames;
    for (const auto& family : expectedFamilies()) {
        for (const std::string& name : family.second) {
            const std::string codeName = "ATTR_VALUE_CONTROLLER_NAME_" + name;
            expectedNames.insert(codeName);
            EXPECT_EQ(lookupFamily(codeName), "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_" + family.first) << name;
        }
    }
    // The set drops repeats, so 76 also shows that no code name is listed under two families.
    EXPECT_EQ(expectedNames.size(), 76u);
    // The generic name is no part of the 76, yet it has a family of its own, unlike a name that is
    // simply not known.
    EXPECT_EQ(lookupFamily("ATTR_VALUE_CONTROLLER_NAME_GENERIC"), "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN");

    // The identification table names exactly these code names.
    std::set<std::string> tableNames;
    const ControllerIdentificationTable& table = ControllerIdentifications();
    for (ControllerIdentificationTable::const_iterator it = table.begin(); it != table.end(); ++it)
        tableNames.insert(text(it->second));
    // Several identifications can share a name, and the set folds them together. Comparing whole
    // sets catches a name missing from the table as well as one added to it without an entry in
    // the family list.
    EXPECT_EQ(tableNames, expectedNames);
}

TEST(ControllerCatalogue, FamilyOfAnUnknownOrEmptyNameIsEmpty)
{
    // The match is case-sensitive and needs the full prefix: a lower-case name, a bare name and a
    // family's own name all give an empty answer.
    for (const char* name : {"", "ATTR_VALUE_CONTROLLER_NAME_NOSUCH", "ATTR_VALUE_CONTROLLER_NAME_orvante",
                             "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRTHOLM", "ORVANTE"})
        EXPECT_EQ(lookupFamily(name), "") << name;
}

TEST(ControllerCatalogue, TableCountsAndKeyForms)
{
    EXPECT_EQ(ControllerIdRowCount, 104u);
    std::size_t pciRows = 0, productRows = 0, makerRows = 0, outsideRows = 0;
    std::map<std::string, std::size_t> rowsPerFamily;
    for (const ControllerIdRow& row : ControllerIdRows) {
        ++rowsPerFamily[row.family];
        // Rows with a product string have no numeric key, so they are counted here and skip the
        // digit checks below.
        if (row.productId != nullptr) {
            ++productRows;
            continue;
        }
        ++pciRows;
        const std::string key = keyOf(row);
        // Nine or ten digits mean a number from 100000000 up to the 32-bit limit of 4294967295,
        // which has ten.
        EXPECT_TRUE(key.size() == 9 || key.size() == 10) << key;
        EXPECT_NE(key[0], '0') << key;
        // A row from a vendor in neither group would be counted in neither. As 86 and 6 add up to
        // the 92 numeric rows, there is no such row.
        if (row.vendorId == MakerVendorId || row.vendorId == MakerSecondVendorId ||
            row.vendorId == PredecessorVendorId)
            ++makerRows;
        else if (row.vendorId == ChipsetVendorId || row.vendorId == SasChipVendorId)
            ++outsideRows;
    }
    EXPECT_EQ(pciRows, 92u);
    EXPECT_EQ(productRows, 12u);
    EXPECT_EQ(makerRows, 86u);
    EXPECT_EQ(outsideRows, 6u);

    // These are rows and not names, so a family can count more here than in the family list:
    // QUARZEL has 8 rows for 2 names. The numbers add up to the 104 rows.
    const std::map<std::string, std::size_t> expectedRows = {
        {"QUARZEL", 8}, {"QUORVEL", 10},      {"TASKELIN", 8},   {"KIRTHOLM", 12},     {"OPHELRA", 7},
        {"MORVATHE", 6}, {"SAS", 2},          {"WISPERAN", 2},   {"PARALLEL_SCSI", 15}, {"KVT", 9},
        {"KVT_GILDRAN", 12}, {"DENTRAVA", 12}, {"VELTOSK", 1},
    };
    // The rows carry the full family name; the common prefix is cut off so that the keys match the
    // short ones above.
    std::map<std::string, std::size_t> actualRows;
    for (const auto& entry : rowsPerFamily)
        actualRows[entry.first.substr(std::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_").size())] = entry.second;
    EXPECT_EQ(actualRows, expectedRows);

    // 104 inserts, one key twice: 103 entries.
    EXPECT_EQ(ControllerIdentifications().size(), 103u);
}

TEST(ControllerCatalogue, EveryRowIsFoundByItsExactKey)
{
    // This also covers the key that was entered twice: both of its rows ask for the same text, so
    // they can pass only if they carry the same name.
    for (const ControllerIdRow& row : ControllerIdRows)
        EXPECT_EQ(lookupName(keyOf(row)), row.name) << keyOf(row);
}

TEST(ControllerCatalogue, TheKeyEnteredTwiceAnswersQuarzel)
{
    EXPECT_EQ(lookupName(decimalKey(MakerVendorId, 0x5105)), "ATTR_VALUE_CONTROLLER_NAME_QUARZEL");
    EXPECT_EQ(lookupName(decimalKey(ChipsetVendorId, 0x2A10)), "ATTR_VALUE_CONTROLLER_NAME_QUARZEL");
}

TEST(ControllerCatalogue, OnlyTheExactTextMatches)
{
    const std::string pci = decimalKey(MakerVendorId, 0x5303);
    // Eight hex digits and the terminator need 9 characters, so nothing is cut off.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", PciIdentification(MakerVendorId, 0x5303));
    const std::string product = ProductHestrimCl1;
    std::string lower = product;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // Each entry is a near miss of a valid key. An added zero or blank, the hex form and a change
    // of case all fail, so the lookup neither trims its input nor reads it as a number.
    for (const std::string& miss :
         {"0" + pci, " " + pci, pci + " ", std::string(hex), "0x" + std::string(hex), std::string("ZX HESTRIM CL1"),
          lower, " " + product, std::string()}) {
        EXPECT_EQ(lookupName(miss), "") << "[" << miss << "]";
    }
    // The product string as it stands is found, so the misses on its variants come from the
    // changes made to them.
    EXPECT_EQ(lookupName(product), "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_CL");
}

TEST(ControllerCatalogue, GenericSwitchNamesUnknownControllers)
{
    // The test depends on the catalogue having no row for this device number; the next line
    // confirms it before the switch is touched.
    const std::string unknown = decimalKey(MakerVendorId, 0x5FFF);
    EXPECT_EQ(lookupName(unknown), "");
    {
        // The inner block sets how long the switch is on. It goes off at the closing brace, and
        // the last check of the test relies on that.
        GenericSwitch on(true);
        EXPECT_EQ(lookupName(unknown), "ATTR_VALUE_CONTROLLER_NAME_GENERIC");
        EXPECT_EQ(lookupName(""), "ATTR_VALUE_CONTROLLER_NAME_GENERIC");
        // Known controllers keep their own names.
        EXPECT_EQ(lookupName(decimalKey(MakerVendorId, 0x5303)), "ATTR_VALUE_CONTROLLER_NAME_ORVANTE");
        // The fallback name can be passed on to the family lookup like any other name, and it
        // answers with the unknown family, not with an empty string.
        EXPECT_EQ(lookupFamily(lookupName(unknown)), "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN");
    }
    EXPECT_EQ(lookupName(unknown), "");
}

TEST(ControllerCatalogue, AllowedNamesAreCataloguedByPciIdentification)
{
    std::set<std::string> pciNames;
    // Only rows with a numeric key are collected. An allowed name that the catalogue reaches
    // through a product string alone would therefore fail below.
    for (const ControllerIdRow& row : ControllerIdRows)
        if (row.productId == nullptr)
            pciNames.insert(row.name);
    EXPECT_EQ(AllowedNames.size(), 34u);
    for (const std::string& name : AllowedNames)
        EXPECT_EQ(pciNames.count("ATTR_VALUE_CONTROLLER_NAME_" + name), 1u) << name;
}

TEST(ControllerCatalogue, DefaultEmulatedControllerIsCataloguedAndAllowed)
{
    // The stored id is already the packed number, so its decimal text is the lookup key without
    // going through the vendor and device pair.
    EXPECT_EQ(lookupName(std::to_string(DefaultEmulatedControllerId)), DefaultEmulatedControllerName);
    const std::string name = DefaultEmulatedControllerName;
    const std::string prefix = "ATTR_VALUE_CONTROLLER_NAME_";
    // Stops the test if the prefix is missing. The next line cuts the prefix off with substr,
    // which throws when the name is shorter than that.
    ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0);
    EXPECT_NE(std::find(AllowedNames.begin(), AllowedNames.end(), name.substr(prefix.size())), AllowedNames.end());
}

TEST(ControllerCatalogue, BusTypeNames)
{
    // Types 0 to 4 have names; 5 and the largest 32-bit value give an empty string, so an
    // out-of-range number is answered and not used as an index. Asking for 2 again at the end
    // shows that the misses leave later lookups unaffected.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "ATTR_VALUE_BUS_TYPE_ISA"},  {1, "ATTR_VALUE_BUS_TYPE_EISA"},  {2, "ATTR_VALUE_BUS_TYPE_PCI"},
        {3, "ATTR_VALUE_BUS_TYPE_SCSI"}, {4, "ATTR_VALUE_BUS_TYPE_FIBRE"}, {5, ""},
        {5, ""},                         {0xFFFFFFFFu, ""},                {2, "ATTR_VALUE_BUS_TYPE_PCI"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(BusTypeName(c.first)), c.second) << c.first;
}

} // namespace

}  // namespace ControllerCatalogueTestFile
