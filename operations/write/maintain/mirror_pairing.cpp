/*
 * Turns the pairing words that the controller reports for logical drives into capability classes a
 * split can choose drives from. Both Add functions take the first logical drive's words as the
 * reference, hold the later ones against it, and add to the parent only after all checks have
 * passed. They read the words differently: for pairs a word is the partner's drive number, for
 * three-way mirrors it is a group number. Drive numbers become unique identifiers through a search
 * below the root.
 */
#include "operations/write/maintain/mirror_pairing.h"

#include <map>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "schema/drive/logical_drive.h"

namespace {

// The pairing words cover drives 0 to 255; a higher-numbered drive has none,
// so its partner cannot be known.
const std::uint64_t kWordedDrives = 256;
// Group numbers run from 0 to 95; a word of 96 or more places its drive in no group.
const std::uint16_t kGroups = 96;
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";

typedef SenseLogicalDriveCommand<MirrorDrivePairInfoTrait> MirrorDrivePairInfo;

// The 256 pairing words of the logical drive; false when it did not answer.
bool ReadPairing(const Common::shared_ptr<Core::Device>& device, std::vector<std::uint16_t>& words)
{
    // A null device and one that is not a logical drive both end up as null here and count as not
    // answering.
    Schema::LogicalDrive* drive = device ? dynamic_cast<Schema::LogicalDrive*>(device.get()) : nullptr;
    if (drive == nullptr) {
        return false;
    }
    MirrorDrivePairInfo command(Schema::LogicalDrive::GetDriveNumber(*drive));
    // The size is checked before the raw bytes are read, because the loop below always takes 512
    // of them.
    if (!command.execute(*drive) || command.getBuffer().byteSize < 2 * kWordedDrives) {
        return false;
    }
    const unsigned char* bytes = command.getBuffer()->bytes;
    words.assign(kWordedDrives, 0);
    for (std::uint64_t k = 0; k < kWordedDrives; ++k) {
        // Words arrive low byte first: bytes 5 and 1 give 5 + 256 = 261.
        words[k] = static_cast<std::uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
    }
    return true;
}

// The cardinality is what separates the two uses: one drive is chosen from a pair, several from a
// group of three.
Common::shared_ptr<Core::Capability> MirrorClass(const char* cardinality)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", cardinality,
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

void AddDrive(const Common::shared_ptr<Core::Capability>& mirror, const Common::string& id, bool isDefault)
{
    mirror->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(id), isDefault, false)));
}

} // namespace

// An empty string covers both a null root and a drive that was not found; the pair code uses it to
// leave out incomplete pairs.
Common::string FindPhysicalDriveUniqueId(Core::DeviceOperation* /*operation*/, Common::shared_ptr<Core::Device> root,
                                         std::uint16_t number)
{
    if (!root) {
        return Common::string();
    }
    Core::DeviceFinder finder(root);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    const unsigned short value = number;
    // Device numbers are attributes in text form, so the number is converted before matching.
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DEVICE_NUMBER", Core::AttributeValue(UInt16ToString(value))));
    Common::shared_ptr<Core::Device> found = finder.Find(2);
    return found ? found->GetAttributeString(kUniqueId) : Common::string();
}

bool AddMirrorPairCapabilities(Core::DeviceOperation* operation, PhysicalDriveMap dataDrives,
                               const Core::DeviceList& logicalDrives, Common::shared_ptr<Core::Device> root,
                               Common::shared_ptr<Core::Capability> parent)
{
    bool agree = true;
    bool found = false;
    bool first = true;
    std::map<std::uint16_t, std::uint16_t> pairs;
    // Classes wait here until every logical drive has been compared, since a later mismatch must
    // leave the parent untouched.
    std::vector<Common::shared_ptr<Core::Capability>> pending;
    for (Core::DeviceList::const_iterator ld = logicalDrives.begin(); ld != logicalDrives.end() && agree; ++ld) {
        std::vector<std::uint16_t> words;
        if (!ReadPairing(*ld, words)) {
            agree = false;
            break;
        }
        // A fresh copy for each logical drive, from which both members of a pair are cleared so
        // that the pair is met once, at its lower number. If word 0 is 4, visiting drive 0 clears
        // bit 4 and the loop later passes over drive 4.
        PhysicalDriveMap left(dataDrives);
        for (std::uint64_t k = 0; k < left.GetCount() && agree; ++k) {
            if (!left.IsBitSet(k)) {
                continue;
            }
            if (k >= kWordedDrives) {
                agree = false;
                break;
            }
            const std::uint16_t p = words[k];
            left.ClearBit(k);
            // The partner comes from the controller and may lie outside the map, so it is checked
            // before its bit is cleared.
            if (p < left.GetCount()) {
                left.ClearBit(p);
            }
            const std::uint16_t drive = static_cast<std::uint16_t>(k);
            if (first) {
                pairs[drive] = p;
                const Common::string one = FindPhysicalDriveUniqueId(operation, root, drive);
                const Common::string other = FindPhysicalDriveUniqueId(operation, root, p);
                // A pair with a drive that cannot be found is not offered, yet it stays in pairs,
                // so later logical drives are still compared with it.
                if (!one.empty() && !other.empty()) {
                    found = true;
                    Common::shared_ptr<Core::Capability> mirror = MirrorClass("ATTR_VALUE_CARDINALITY_SINGLE");
                    AddDrive(mirror, one, true);
                    AddDrive(mirror, other, false);
                    pending.push_back(mirror);
                }
            } else {
                const std::map<std::uint16_t, std::uint16_t>::const_iterator known = pairs.find(drive);
                agree = (known != pairs.end() ? known->second : 0) == p;
            }
        }
        first = false;
    }
    // One complete pair is enough for success, but a single disagreement or unanswered command
    // rejects them all.
    if (!agree || !found || !parent) {
        return false;
    }
    for (const Common::shared_ptr<Core::Capability>& mirror : pending) {
        parent->AddChild(mirror);
    }
    return true;
}

bool AddMirrorGroupCapabilities(Core::DeviceOperation* operation, PhysicalDriveMap dataDrives,
                                const Core::DeviceList& logicalDrives, Common::shared_ptr<Core::Device> root,
                                Common::shared_ptr<Core::Capability> parent)
{
    bool agree = true;
    bool seen = false;
    bool first = true;
    std::size_t placed = 0;
    // Indexed by group number. Drives are added in ascending order, which later decides the two
    // defaults of each group.
    std::vector<std::vector<std::uint16_t>> groups(kGroups);
    for (Core::DeviceList::const_iterator ld = logicalDrives.begin(); ld != logicalDrives.end() && agree; ++ld) {
        std::vector<std::uint16_t> words;
        if (!ReadPairing(*ld, words)) {
            agree = false;
            break;
        }
        for (std::uint64_t i = 0; i < dataDrives.GetCount() && agree; ++i) {
            if (!dataDrives.IsBitSet(i)) {
                continue;
            }
            seen = true;
            if (i >= kWordedDrives) {
                agree = false;
                break;
            }
            const std::uint16_t g = words[i];
            if (g >= kGroups) {
                continue;
            }
            const std::uint16_t drive = static_cast<std::uint16_t>(i);
            if (first) {
                groups[g].push_back(drive);
                ++placed;
            } else {
                bool member = false;
                // Later logical drives add nothing; a drive they place in a group must already be
                // there from the first one.
                for (std::uint16_t held : groups[g]) {
                    member = member || held == drive;
                }
                agree = member;
            }
        }
        first = false;
    }
    // Groups 0, 1, ... of exactly three drives each, and no others: a split
    // names two of every group, which a short or stray group cannot give.
    for (std::size_t g = 0; g < kGroups && agree; ++g) {
        // With 6 drives placed, groups 0 and 1 must hold three each and groups 2 to 95 none. With
        // 7 placed, 7 / 3 is still 2, so the extra drive breaks one of these sizes and the whole
        // set is refused.
        agree = groups[g].size() == (g < placed / 3 ? 3u : 0u);
    }
    if (!agree || !seen || placed == 0 || !parent) {
        return false;
    }
    for (std::size_t g = 0; g < placed / 3; ++g) {
        Common::shared_ptr<Core::Capability> mirror = MirrorClass("ATTR_VALUE_CARDINALITY_MULTIPLE");
        parent->AddChild(mirror);
        // The two lowest drive numbers are marked as default and the third is offered unmarked.
        for (std::size_t t = 0; t < 3; ++t) {
            AddDrive(mirror, FindPhysicalDriveUniqueId(operation, root, groups[g][t]), t < 2);
        }
    }
    return true;
}
