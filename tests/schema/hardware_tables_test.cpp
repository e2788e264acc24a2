/*
 * Checks three lookups on small hand-built devices: the nominal size of a drive from its block
 * count, the location hint for a drive bay and the family of an enclosure module. The devices are
 * plain boxes that know only the attributes a test gives them, and each table row builds fresh
 * ones, so rows do not affect each other. The family tests link root, controller, enclosure and
 * module first, because that lookup starts at the module and climbs through the parents until it
 * meets a controller name or the root.
 */
#include "schema/catalogue/hardware_tables.h"
#include "schema/catalogue/hardware_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/device/device_composite.h"
#include "core/device/self_reference.h"

namespace HardwareTablesTestFile {

namespace {

using namespace Schema::HardwareIds;

std::string text(const Common::string& s)
{
    return std::string(s.c_str());
}

// A plain device for hand-built trees; the root form hands itself out
// through its own count so that children can reach it as their parent.
class Box : public Core::DeviceComposite {
public:
    explicit Box(bool root = false) : m_root(root), m_self(this) {}

    // The new box goes straight to GetSelf, so its first shared pointer already comes from m_self.
    // Wrapping the raw pointer here as Make does would start a second, separate count for the same
    // object, and it would be deleted twice.
    static Common::shared_ptr<Core::Device> Root() { return (new Box(true))->GetSelf(); }
    static Common::shared_ptr<Core::Device> Make() { return Common::shared_ptr<Core::Device>(new Box()); }
    static Common::shared_ptr<Core::Device> Add(const Common::shared_ptr<Core::Device>& parent)
    {
        Common::shared_ptr<Core::Device> child = Make();
        parent->AddDevice(child);
        return child;
    }

    Common::shared_ptr<Core::Device> GetSelf() override
    {
        return m_root ? m_self.Share<Core::Device>() : Core::DeviceComposite::GetSelf();
    }
    // A box is the same only as itself, although all boxes share the unique id BOX, so siblings in
    // a tree stay distinct.
    bool Equals(Core::Device* other) override { return other == this; }
    Common::string BuildUniqueId() override { return Common::string("BOX"); }
    Common::shared_ptr<Core::Device> Clone() override { return Common::shared_ptr<Core::Device>(new Box(*this)); }
    Core::OperationReturn AcceptOperation(Core::VisitorDevice&) override
    {
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }

private:
    // A copy is a plain box even when its source is a root, because Clone puts it under an
    // ordinary shared pointer. m_self is bound to the copy; taking it from the source would refer
    // to the wrong object.
    Box(const Box& other) : Core::DeviceComposite(other), m_root(false), m_self(this) {}

    bool m_root;
    Core::SelfReference<Box> m_self;
};

void set(const Common::shared_ptr<Core::Device>& device, const char* name, const std::string& value)
{
    device->AddAttribute(Core::AttributePair(name, Core::AttributeValue(Common::string(value.c_str()))));
}

// The text is wrapped as a Common::string before it goes into the Any. A bare character pointer
// would be stored as another type, and a reader asking for the string would not find it.
void setPrivate(const Common::shared_ptr<Core::Device>& device, const char* name, const char* value)
{
    device->AddPrivateAttribute(Core::PrivateAttributePair(name, Common::Any(Common::string(value))));
}

std::string nominal(const std::string& totalBlocks)
{
    Common::shared_ptr<Core::Device> drive = Box::Make();
    set(drive, "ATTR_NAME_TOTAL_BLOCKS", totalBlocks);
    return text(NominalTotalBlocks(*drive));
}

// Computed sizes take the count times 512 bytes, cut it to one decimal of a unit in powers of
// 1000, read that figure in powers of 1024 and go up to the next ten blocks. 1954 blocks are
// 1000448 bytes, or 1.0 million; 1.0 * 1048576 / 512 = 2048 becomes 2050. An exact multiple of ten
// moves up as well, which is why 0 gives 10.
TEST(NominalTotalBlocks, TableAndComputedSizes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Table pairs, first, last and the largest.
        {"644700", "675840"},
        {"636508", "675840"},
        {"1953525168", "2147483648"},
        {"5860533168", "6442450944"},
        {"17765308", "19084088"},
        // Not in the table: one decimal of the largest unit, in powers of 1024.
        {"1953525169", "2147483650"},
        {"1953", "2000"},
        {"1954", "2050"},
        {"1000", "1030"},
        {"0", "10"},
        {"1", "10"},
        // A table count written differently is computed instead.
        {"01953525168", "2147483650"},
        {" 1953525168", "2147483650"},
        // Text that is no decimal number counts as 0.
        {"", "10"},
        {"abc", "10"},
        {"0x7A0", "10"},
        {"inf", "10"},
        {"nan", "10"},
        // 999.9999996 is written 1000.000000 before it is cut.
        {"1953124999500", "2147483648010"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nominal(c.first), c.second) << c.first;
}

TEST(NominalTotalBlocks, NoAnswerWhereNoCountExists)
{
    Common::shared_ptr<Core::Device> drive = Box::Make();
    // A missing attribute gives no answer, whereas an empty text counts as 0 and gives 10.
    EXPECT_EQ(text(NominalTotalBlocks(*drive)), "");

    // Counts whose nominal size passes 2^64 blocks, an infinite count (which
    // would never fall below 1000 units) and negative counts have no answer.
    for (const char* reported : {"18446744073709551615", "1e30", "1e999", "-1", "-1953525168"})
        EXPECT_EQ(nominal(reported), "") << reported;

    // Large counts that still have one.
    EXPECT_EQ(nominal("9007199254740992"), "10358279142952150");
    // Exponents are accepted. The count is 51.2 units of 10^18 bytes, and 51.2 * 2^60 / 512 is
    // 115292150460684697.6. Doubles of this size are 16 apart, so it becomes 115292150460684704,
    // and the next ten ends in 710.
    EXPECT_EQ(nominal("1e17"), "115292150460684710");
    EXPECT_EQ(nominal("-0"), "10");
}

// Box and bay are matched as text, so box 00 is not box 0. A null in a row leaves that attribute
// out, and each missing one leads to the hint NONE.
TEST(DriveLocationHint, OnlyBaysSixAndSevenOfBoxZeroOnOneModel)
{
    struct Case {
        const char* controller;
        const char* box;
        const char* bay;
        const char* hint;
    };
    const char* prelliq = "ATTR_VALUE_CONTROLLER_NAME_PRELLIQ";
    const Case cases[] = {
        {prelliq, "0", "6", "ATTR_VALUE_LOCATION_HINT_FARTHEST_FROM_MEMORY"},
        {prelliq, "0", "7", "ATTR_VALUE_LOCATION_HINT_CLOSEST_TO_MEMORY"},
        {prelliq, "0", "5", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {prelliq, "1", "7", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {prelliq, "00", "7", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {prelliq, nullptr, "7", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {prelliq, "0", nullptr, "ATTR_VALUE_LOCATION_HINT_NONE"},
        {"ATTR_VALUE_CONTROLLER_NAME_ORVANTE", "0", "6", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {"ATTR_VALUE_CONTROLLER_NAME_prelliq", "0", "7", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {nullptr, "0", "7", "ATTR_VALUE_LOCATION_HINT_NONE"},
    };
    for (const Case& c : cases) {
        Common::shared_ptr<Core::Device> domain = Box::Make();
        Common::shared_ptr<Core::Device> drive = Box::Make();
        if (c.controller)
            set(domain, "ATTR_NAME_CONTROLLER_NAME", c.controller);
        if (c.box)
            set(drive, "ATTR_NAME_BOX", c.box);
        if (c.bay)
            set(drive, "ATTR_NAME_BAY", c.bay);
        EXPECT_EQ(text(DriveLocationHint(domain, *drive)), c.hint)
            << (c.controller ? c.controller : "-") << " box " << (c.box ? c.box : "-") << " bay "
            << (c.bay ? c.bay : "-");
    }

    Common::shared_ptr<Core::Device> drive = Box::Make();
    set(drive, "ATTR_NAME_BOX", "0");
    set(drive, "ATTR_NAME_BAY", "6");
    // Box 0 and bay 6 would earn a hint on the right model, so only the null domain can cause
    // NONE.
    EXPECT_EQ(text(DriveLocationHint(Common::shared_ptr<Core::Device>(), *drive)), "ATTR_VALUE_LOCATION_HINT_NONE");
}

// An enclosure module below a controller below the root.
struct ModuleTree {
    // Each member is added below the one before it, so the order of declaration is the order of
    // building.
    Common::shared_ptr<Core::Device> root = Box::Root();
    Common::shared_ptr<Core::Device> controller = Box::Add(root);
    Common::shared_ptr<Core::Device> enclosure = Box::Add(controller);
    Common::shared_ptr<Core::Device> module = Box::Add(enclosure);

    // A null name or family leaves the attribute out, which lets the lookup climb past the
    // controller. The family is a private attribute and the name a public one; the lookup reads
    // each from its own set.
    ModuleTree(const char* name, const char* family, const std::string& productId)
    {
        if (name)
            set(controller, "ATTR_NAME_CONTROLLER_NAME", name);
        if (family)
            setPrivate(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", family);
        set(module, "ATTR_NAME_PRODUCT_ID", productId);
    }
    std::string family() { return text(EnclosureModuleFamily(module)); }
};

const char* Gildran = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KVT_GILDRAN";

// An id starting with IE or EE and a blank is replaced only when the controller found has the
// Gildran family and is not the CHALVORN_SAS model. Otherwise the product id comes back as it was,
// trailing blanks included. The last row shows that ids from the table do not depend on this
// condition.
TEST(EnclosureModuleFamily, IoModulesTakeTheirFamilyBelowGildranControllers)
{
    const std::string internal = "IE ZX IOM 3G A  ";
    const std::string external = "EE ZX IOM 3G B  ";
    struct Case {
        const char* name;
        const char* family;
        std::string productId;
        std::string expected;
    };
    const Case cases[] = {
        {"ATTR_VALUE_CONTROLLER_NAME_WOMBREL", Gildran, internal, ModuleInternalIo},
        {"ATTR_VALUE_CONTROLLER_NAME_WOMBREL", Gildran, external, ModuleExternalIo},
        {"ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS", Gildran, internal, internal},
        {"ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS", Gildran, external, external},
        {"ATTR_VALUE_CONTROLLER_NAME_HESTRIM_CL", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KVT", internal, internal},
        {"ATTR_VALUE_CONTROLLER_NAME_WOMBREL", nullptr, external, external},
        // The nearest controller name decides: the root below has none.
        {nullptr, nullptr, external, external},
        // The prefix is exact: three characters with the blank.
        {"ATTR_VALUE_CONTROLLER_NAME_WOMBREL", Gildran, "IEZX IOM 3G A   ", "IEZX IOM 3G A   "},
        {"ATTR_VALUE_CONTROLLER_NAME_WOMBREL", Gildran, "ie ZX IOM 3G A  ", "ie ZX IOM 3G A  "},
        // Source ids of the table are not I/O-module prefixed and keep
        // their own rule below any controller.
        {"ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS", Gildran, "ZX EVAL IOM E1  ", ModuleExternalIo},
    };
    for (const Case& c : cases) {
        ModuleTree tree(c.name, c.family, c.productId);
        EXPECT_EQ(tree.family(), c.expected) << (c.name ? c.name : "-") << " [" << c.productId << "]";
    }
}

TEST(EnclosureModuleFamily, NearestControllerNameStopsTheWalk)
{
    // A Gildran family on the root does not count when a nearer device
    // carries a controller name.
    ModuleTree tree("ATTR_VALUE_CONTROLLER_NAME_ORVANTE", nullptr, "IE ZX IOM 3G A  ");
    // The controller has a name but no family. Were the walk to go on to the root, this family
    // would turn the id into the internal one.
    setPrivate(tree.root, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", Gildran);
    EXPECT_EQ(tree.family(), "IE ZX IOM 3G A  ");

    // Without any controller name the walk ends on the root, whose family
    // then decides.
    ModuleTree bare(nullptr, nullptr, "EE ZX IOM 3G B  ");
    setPrivate(bare.root, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", Gildran);
    EXPECT_EQ(bare.family(), ModuleExternalIo);

    // A module that is itself a controller stops at once.
    Common::shared_ptr<Core::Device> alone = Box::Make();
    set(alone, "ATTR_NAME_PRODUCT_ID", "IE ZX IOM 3G A  ");
    set(alone, "ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_WOMBREL");
    setPrivate(alone, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", Gildran);
    EXPECT_EQ(text(EnclosureModuleFamily(alone)), ModuleInternalIo);
}

TEST(EnclosureModuleFamily, SourceIdsMapToTheirFamilies)
{
    for (const EnclosureModuleRow& row : EnclosureModuleRows) {
        // Without a name or family in the tree, the table alone can produce the expected family.
        ModuleTree tree(nullptr, nullptr, row.productId);
        EXPECT_EQ(tree.family(), row.familyId) << row.productId;
    }
    // The counts per family, as the firmware tables expect them.
    const std::vector<std::pair<const char*, int>> counts = {
        {ModuleInternalIo, 2}, {ModuleExternalIo, 1},     {ModuleStorageServer, 3},
        {ModuleStorageBlade, 3}, {ModuleDiskEnclosureA, 5}, {ModuleDiskEnclosureB, 2},
    };
    for (const auto& count : counts) {
        int found = 0;
        // One side is made a std::string so that the texts are compared; two character pointers
        // would be compared by address.
        for (const EnclosureModuleRow& row : EnclosureModuleRows)
            found += std::string(row.familyId) == count.first ? 1 : 0;
        EXPECT_EQ(found, count.second) << count.first;
    }
}

// Table ids match in full, with case and trailing blank: the trimmed and the lower-case form both
// come back unchanged. An empty result can therefore mean an empty id, a missing one or a null
// module.
TEST(EnclosureModuleFamily, OtherIdsStayAndMissingIdsAreEmpty)
{
    const std::string trimmed = "ZX SRV MOD 1.01";
    for (const std::string& productId : {std::string("ZX SRV MOD 1.04 "), trimmed, std::string("zx srv mod 1.01 "),
                                         std::string(""), std::string("IE")}) {
        ModuleTree tree(nullptr, nullptr, productId);
        EXPECT_EQ(tree.family(), productId) << "[" << productId << "]";
    }
    EXPECT_EQ(text(EnclosureModuleFamily(Box::Make())), "");
    EXPECT_EQ(text(EnclosureModuleFamily(Common::shared_ptr<Core::Device>())), "");
}

} // namespace

}  // namespace HardwareTablesTestFile
