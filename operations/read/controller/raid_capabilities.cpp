/*
 * Builds the tree of RAID levels and stripe sizes accepted by the controller found in a device's
 * storage system. The controller's name and firmware family pick a profile of default sizes and
 * limits, and its identify answer supplies the reported stripe limits. Each level is added under
 * one RAID class, with a stripe-size class of its own beneath it. When the device, the controller
 * or the identify answer cannot be had, the caller gets an empty root, not null.
 */
#include "command/bmic/controller_commands.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/read/controller/controller_read_passes.h"

namespace Operations {

namespace {

// Byte offsets of the maximum-stripe words in the identify answer. A nonzero word at 228 also
// makes the builder use reported limits for every level.
enum : std::size_t { kMaxRaid01Stripe = 228, kMaxRaid45Stripe = 230, kMaxRaid6Stripe = 232 };

enum StripeGroup { GROUP_RAID0, GROUP_RAID1, GROUP_RAID10, GROUP_RAID5, GROUP_RAID50, GROUP_RAID6, GROUP_RAID60, GROUPS };

// What differs between controllers: the size marked as default for each group, whether parity
// groups reach 256 and 512 in the fixed list, and whether RAID 0, 1 and 10 may pass 512 when
// limits are reported.
struct StripeProfile {
    Common::string defaults[GROUPS];
    bool largeSingleParity;
    bool largeDualParity;
    bool extendedLimit;
};

bool Named(const Common::string& name, const char* code)
{
    return name == Common::string("ATTR_VALUE_CONTROLLER_NAME_") + code;
}

bool OfFamily(const Common::string& family, const char* code)
{
    return family == Common::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_") + code;
}

// The first matching branch wins, so a name listed early overrides whatever the family would
// select. No match keeps the starting values: 256 for RAID 0, 1 and 10, 32 for the parity groups,
// and no large parity sizes.
StripeProfile DeriveProfile(const Common::string& name, const Common::string& family)
{
    StripeProfile p;
    for (int g = 0; g < GROUPS; ++g) {
        // Relies on the order of StripeGroup: the groups without parity come first, up to
        // GROUP_RAID10.
        p.defaults[g] = g <= GROUP_RAID10 ? "256" : "32";
    }
    p.largeSingleParity = p.largeDualParity = p.extendedLimit = false;
    const auto large = [&p](bool dual) {
        p.largeSingleParity = true;
        p.largeDualParity = dual;
    };
    if (Named(name, "DRAMOLIN")) {
        p.defaults[GROUP_RAID5] = p.defaults[GROUP_RAID6] = "256";
        large(true);
    } else if (Named(name, "BALDORIN") || Named(name, "QUARZEL")) {
        p.defaults[GROUP_RAID5] = "128";
        large(true);
    } else if (Named(name, "FARNOST")) {
        large(true);
    } else if (OfFamily(family, "QUORVEL") || OfFamily(family, "VELTOSK")) {
        p.defaults[GROUP_RAID0] = p.defaults[GROUP_RAID1] = p.defaults[GROUP_RAID10] = "512";
        p.defaults[GROUP_RAID5] = p.defaults[GROUP_RAID6] = "128";
        large(true);
    } else if (OfFamily(family, "OPHELRA") || OfFamily(family, "TASKELIN") || OfFamily(family, "KIRTHOLM") ||
               OfFamily(family, "DENTRAVA")) {
        for (int g = 0; g < GROUPS; ++g) {
            p.defaults[g] = "512";
        }
        large(true);
        // OPHELRA shares the 512 defaults but keeps the 512 cap on RAID 0, 1 and 10; the other
        // three families may go up to 2048.
        p.extendedLimit = !OfFamily(family, "OPHELRA");
    } else if (OfFamily(family, "MORVATHE") || OfFamily(family, "KVT_GILDRAN") || OfFamily(family, "WISPERAN") ||
               Named(name, "ZILTRA") || Named(name, "GOVRANT")) {
        p.defaults[GROUP_RAID5] = "128";
        large(true);
    } else if (Named(name, "WENBARIK") || Named(name, "MARDEK") || Named(name, "HALVORIQ") || Named(name, "MUNDAVE")) {
        p.defaults[GROUP_RAID5] = "128";
        large(false);
    } else if (Named(name, "HESTRIM_EL")) {
        // Only the defaults change here. Both large flags stay false, so the fixed list for parity
        // groups ends at 128.
        p.defaults[GROUP_RAID5] = p.defaults[GROUP_RAID6] = "128";
    }
    return p;
}

Common::shared_ptr<Core::Capability> NewClass(const char* attribute)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        Core::AttributeValue(attribute), Core::AttributeValue("ATTR_VALUE_INSTANCE_TYPE_STRING"),
        Core::AttributeValue("ATTR_VALUE_CARDINALITY_SINGLE"), Core::AttributeValue("ATTR_VALUE_ACTION_NONE"),
        Core::AttributeValue("ATTR_VALUE_INSTANCE_RANGE_CLOSED")));
}

void AddStripeSizes(Core::Capability& level, StripeGroup group, bool reportedLimit, const StripeProfile& profile,
                    const AnswerView& identify)
{
    Common::shared_ptr<Core::Capability> sizes = NewClass("ATTR_NAME_STRIPE_SIZE");
    const Common::string& defaultText = profile.defaults[group];
    if (reportedLimit) {
        level.AddChild(sizes);
        std::uint32_t field = identify.Word(kMaxRaid01Stripe);
        std::uint32_t cap = profile.extendedLimit ? 2048 : 512;
        if (group == GROUP_RAID5 || group == GROUP_RAID50) {
            field = identify.Word(kMaxRaid45Stripe);
            cap = 2048;
        } else if (group == GROUP_RAID6 || group == GROUP_RAID60) {
            field = identify.Word(kMaxRaid6Stripe);
            cap = 2048;
        }
        // Sizes double from 16 until they pass the reported word or the cap. A word of 1024 with a
        // cap of 512 gives 16 to 512, a word of 300 stops at 256, and a word below 16 gives no
        // sizes.
        for (unsigned long long s = 16; s <= field && s <= cap; s *= 2) {
            sizes->AddChild(Common::shared_ptr<Core::Capability>(
                new CapabilityInstance(Core::AttributeValue(s), defaultText == UInt64ToString(s), false)));
        }
        return;
    }
    bool large = true;
    if (group == GROUP_RAID5 || group == GROUP_RAID50) {
        large = profile.largeSingleParity;
    } else if (group == GROUP_RAID6 || group == GROUP_RAID60) {
        large = profile.largeDualParity;
    }
    static const char* const kSizes[] = {"16", "32", "64", "128", "256", "512"};
    // Six entries reach 512 and four stop at 128. RAID 0, 1 and 10 use all six, since neither
    // profile flag is consulted for them.
    for (int i = 0; i < (large ? 6 : 4); ++i) {
        sizes->AddChild(Common::shared_ptr<Core::Capability>(
            new CapabilityInstance(Core::AttributeValue(kSizes[i]), defaultText == kSizes[i], false)));
    }
    level.AddChild(sizes);
}

} // namespace

Common::shared_ptr<Core::Capability> BuildControllerRaidCapabilities(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : Common::shared_ptr<Core::Device>();
    if (!domain) {
        return root;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    Common::shared_ptr<Core::Device> found = finder.Find(2);
    // A device that only says it is a controller cannot answer for one.
    Schema::ArrayController* controller = found ? dynamic_cast<Schema::ArrayController*>(found.get()) : nullptr;
    if (controller == nullptr) {
        return root;
    }
    const Common::string name = controller->GetAttributeString("ATTR_NAME_CONTROLLER_NAME");
    // The controller read publishes this private attribute. While it is absent the text is empty,
    // matches no family and leaves the name alone to choose the profile.
    const Common::string family = PrivateText(*controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
    const StripeProfile profile = DeriveProfile(name, family);

    SenseControllerCommand<IdentifyControllerTrait> identifyCommand;
    if (!identifyCommand.execute(*controller)) {
        return root;
    }
    const AnswerView identify(identifyCommand.getBuffer());
    const bool reportedLimit = identify.Word(kMaxRaid01Stripe) != 0;

    Common::shared_ptr<Core::Capability> raid = NewClass("ATTR_NAME_RAID");
    root->AddChild(raid);
    const auto addLevel = [&](const char* value, StripeGroup group) {
        Common::shared_ptr<Core::Capability> level(new CapabilityInstance(Core::AttributeValue(value), false, false));
        raid->AddChild(level);
        AddStripeSizes(*level, group, reportedLimit, profile, identify);
    };
    // The ADM levels are offered only with reported limits, and they reuse the RAID 1 and RAID 10
    // groups for their stripe sizes and defaults.
    const bool adm = reportedLimit && controller->IsRaid1AdmSupported();
    addLevel("ATTR_VALUE_RAID_0", GROUP_RAID0);
    addLevel("ATTR_VALUE_RAID_1", GROUP_RAID1);
    if (adm) {
        addLevel("ATTR_VALUE_RAID_1ADM", GROUP_RAID1);
    }
    addLevel("ATTR_VALUE_RAID_10", GROUP_RAID10);
    if (adm) {
        addLevel("ATTR_VALUE_RAID_10ADM", GROUP_RAID10);
    }
    // The other parity levels depend on RAID 5 support: without it RAID 6, 50 and 60 are not
    // offered even if their own attributes are true.
    if (controller->IsRaid5Supported()) {
        addLevel("ATTR_VALUE_RAID_5", GROUP_RAID5);
        const bool dualParity =
            controller->HasAttributeValue("ATTR_NAME_IS_ZFR_SUPPORTED", "ATTR_VALUE_IS_ZFR_SUPPORTED_TRUE");
        const bool mpg = controller->HasPrivateAttributeValue("ATTR_NAME_MPG_SUPPORTED", "ATTR_VALUE_MPG_SUPPORTED_TRUE");
        // With reported limits RAID 50 and 60 each have their own enable attribute; without them
        // the one MPG attribute decides both.
        const bool raid50 = reportedLimit ? controller->HasPrivateAttributeValue("ATTR_NAME_RAID_50_ENABLED",
                                                                                 "ATTR_VALUE_RAID_50_ENABLED_TRUE")
                                          : mpg;
        const bool raid60 = reportedLimit ? controller->HasPrivateAttributeValue("ATTR_NAME_RAID_60_ENABLED",
                                                                                 "ATTR_VALUE_RAID_60_ENABLED_TRUE")
                                          : mpg;
        if (dualParity) {
            addLevel("ATTR_VALUE_RAID_6", GROUP_RAID6);
        }
        if (raid50) {
            addLevel("ATTR_VALUE_RAID_50", GROUP_RAID50);
        }
        if (raid60) {
            addLevel("ATTR_VALUE_RAID_60", GROUP_RAID60);
        }
    }
    return root;
}

} // namespace Operations
