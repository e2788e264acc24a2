/*
 * Plans a change to an array's layout in memory, then writes it to the controller one logical
 * drive at a time. Planned values sit beside current ones, and an entry whose pairs differ is one
 * that must be written. GetOrCreate hands out one cached model per array object, so successive
 * edits add up on it until Discard; the edits touch the plan alone. Commit validates the plan,
 * finds an order in which no new extent covers blocks a neighbour still holds, then reads, edits
 * and writes back each configuration record. Offsets and sizes count 512-byte blocks, alignments
 * count bytes.
 */
#include "operations/write/transform/virtual_array.h"

#include <cstdio>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "common/logger.h"
#include "common/map.h"
#include "core/device/device_finder.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/create/logical_drive_record.h"
#include "operations/write/maintain/logical_drive_accelerator.h"
#include "schema/array/array.h"
#include "schema/command/command_sender.h"
#include "schema/deletion/logical_drive_deletion.h"

using LogicalDriveRecord::Get;
using LogicalDriveRecord::Put;

namespace {

const char* const kRaid50 = "ATTR_VALUE_RAID_50";
const char* const kRaid60 = "ATTR_VALUE_RAID_60";

// Keyed by the text VirtualArray::Key makes from the array object's address, so two device objects
// have two models even if they describe the same array.
typedef Common::map<Common::string, Common::shared_ptr<VirtualArray>, Common::DefaultAllocator> ModelCache;

ModelCache& Cache()
{
    // Built on first use and kept for the life of the process, so a plan left here is still there
    // for the next caller.
    static ModelCache cache;
    return cache;
}

// An absent attribute reads as 0. Callers count on that: a drive with no sectors, stripe size or
// usable blocks is let into the model and refused later by CheckMigration.
std::uint64_t Number(const Core::Device& device, const char* name)
{
    return device.HasAttribute(name) ? StringToUInt64Value(device.GetAttributeString(name)) : 0;
}

// Null both for a null device and for one that takes no controller commands, so callers need a
// single test.
BMICDevice* FaceOf(const Common::shared_ptr<Core::Device>& device)
{
    return device ? dynamic_cast<BMICDevice*>(device.get()) : nullptr;
}

// A device without the command interface gets a default map, which lets the constructors call this
// in their initialisers before they have tested the device for null.
PhysicalDriveMap MapFor(const Common::shared_ptr<Core::Device>& device)
{
    BMICDevice* face = FaceOf(device);
    return face != nullptr ? PhysicalDriveMap(*face) : PhysicalDriveMap();
}

// The target is emptied before the source is read, so the two must be different maps; a map
// assigned to itself would end up empty.
void Assign(DriveMap& target, const DriveMap& source)
{
    target.Clear();
    target.OrWith(source);
}

bool SameBits(const DriveMap& a, const DriveMap& b)
{
    // The longer map sets the range, so a drive numbered past the end of the shorter one is still
    // compared.
    const std::uint64_t bits = (a.GetByteSize() > b.GetByteSize() ? a.GetByteSize() : b.GetByteSize()) * 8;
    for (std::uint64_t i = 0; i < bits; ++i) {
        if (a.IsBitSet(i) != b.IsBitSet(i)) {
            return false;
        }
    }
    return true;
}

bool HasGroups(const Common::string& level)
{
    return level == kRaid50 || level == kRaid60;
}

// The helper's verdict is dropped here. If it leaves the count unset the answer is 0,
// BlocksPerDriveForSize then gives 0 as well, and CheckMigration, which does look at the verdict,
// refuses the entry.
std::uint16_t DataDrivesFor(const Common::string& level, std::uint16_t n, std::uint8_t groups)
{
    std::uint16_t data = 0;
    DataDriveCountForRaidLevel(level, n, groups, data);
    return data;
}

void Trace(const char* text)
{
    Common::Logger::log("%s", text);
}

// Rounds a block position up to a multiple of the alignment's blocks; an
// alignment below one block counts as one block.
std::uint64_t RoundUp(std::uint64_t position, std::uint64_t alignmentBytes)
{
    // With an alignment of 262,144 bytes the unit is 512 blocks: position 1,000 leaves a rest of
    // 488 and moves on by 24 to 1,024, while 1,024 stays where it is.
    const std::uint64_t unit = alignmentBytes / 512 == 0 ? 1 : alignmentBytes / 512;
    const std::uint64_t rest = position % unit;
    return rest == 0 ? position : position + (unit - rest);
}

// Counts how often the alignment, in blocks, can be halved before reaching 1: 1,048,576 bytes are
// 2,048 blocks and give 11. One block gives 0, and so does a drive at offset 0, whatever its
// alignment.
std::uint64_t AlignmentExponent(std::uint64_t alignmentBytes, std::uint64_t offset)
{
    std::uint64_t exponent = 0;
    if (offset != 0) {
        for (std::uint64_t u = alignmentBytes / 512; u > 1; u >>= 1) {
            ++exponent;
        }
    }
    return exponent;
}

} // namespace

// Turns a logical drive's size into the blocks it takes on each member drive. Every layout edit
// that changes the level, stripe, size or number of drives must call it again, because the usable
// size stays fixed while the share per drive moves. The 0 for a zero stripe or drive count avoids
// a division by zero and is refused by CheckMigration.
std::uint64_t BlocksPerDriveForSize(std::uint64_t usableBlocks, std::uint16_t stripe, std::uint16_t dataDrives)
{
    if (stripe == 0 || dataDrives == 0) {
        return 0;
    }
    const std::uint64_t rowBlocks = static_cast<std::uint64_t>(stripe) * dataDrives;
    const std::uint64_t rows = usableBlocks / rowBlocks;
    // Full strips that don't fill the last row cost a whole extra row. With a stripe of 128 over 3
    // drives, 1,000 blocks hold 7 full strips, one more than 2 rows, so each drive gives 3 * 128 =
    // 384. With 800 blocks the 6 strips fill 2 rows exactly and only the remaining 32 blocks are
    // added: 2 * 128 + 32 = 288.
    if ((usableBlocks / stripe) % dataDrives != 0) {
        return (rows + 1) * stripe;
    }
    return rows * stripe + usableBlocks % stripe;
}

// ---- VirtualLogicalDrive ---------------------------------------------------------------------

VirtualLogicalDrive::VirtualLogicalDrive()
    : driveNumber(0), physicalDriveCount(0), heads(255), sectors(0), predictiveSpareRebuild(false), changed(false),
      parityGroupCount(0), blockSize(0), blocksPerDrive(0), dataOffset(0), faultToleranceDrives(0), stripeSize(0),
      usableBlocks(0), alignmentSize(0), ioBypass(false), currentParityGroupCount(0), currentBlockSize(0),
      currentBlocksPerDrive(0), currentDataOffset(0), currentFaultToleranceDrives(0), currentStripeSize(0),
      currentUsableBlocks(0), currentAlignmentSize(0), currentIoBypass(false)
{
}

// Delegates first so that every field has a value even when the device is null. The current values
// are then read from the device and copied to the planned ones, so a new entry reports no change
// until an edit is made.
VirtualLogicalDrive::VirtualLogicalDrive(Common::shared_ptr<Core::Device> logicalDrive) : VirtualLogicalDrive()
{
    if (!logicalDrive) {
        return;
    }
    drives = MapFor(logicalDrive);
    currentDrives = MapFor(logicalDrive);
    device = logicalDrive;
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(logicalDrive);
    // Taken from the storage system, not the logical drive. It decides in FillConfiguration
    // whether a RAID 0 may list spare drives.
    predictiveSpareRebuild = domain && domain->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                                        "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
    const Core::Device& d = *logicalDrive;
    driveNumber = static_cast<std::uint16_t>(Number(d, "ATTR_NAME_DRIVE_NUMBER"));
    sectors = static_cast<std::uint8_t>(Number(d, "ATTR_NAME_SECTORS"));
    currentAlignmentSize = Number(d, "ATTR_NAME_ALIGNMENT_SIZE");
    currentParityGroupCount = static_cast<std::uint8_t>(Number(d, "ATTR_NAME_PARITY_GROUP_COUNT"));
    currentBlockSize = static_cast<std::uint16_t>(Number(d, "ATTR_NAME_BLOCK_SIZE"));
    currentBlocksPerDrive = Number(d, "ATTR_NAME_BLOCKS_PER_DRIVE");
    currentDataOffset = Number(d, "ATTR_NAME_DATA_OFFSET");
    currentFaultToleranceDrives = static_cast<std::uint8_t>(Number(d, "ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE"));
    currentStripeSize = static_cast<std::uint16_t>(Number(d, "ATTR_NAME_STRIPE_SIZE"));
    currentUsableBlocks = Number(d, "ATTR_NAME_USEABLE_BLOCKS");
    currentParityDistribution = d.GetAttributeString("ATTR_NAME_PARITY_DISTRIBUTION");
    currentParityShift = d.GetAttributeString("ATTR_NAME_PARITY_SHIFT");
    currentRaidLevel = d.GetAttributeString("ATTR_NAME_RAID");
    currentIoBypass = d.HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR", "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS");
    // From here on the plan starts out equal to the current state. A field added to the pair must
    // be copied here and compared in IsChanged, or its edits are either reported at once or never
    // written.
    alignmentSize = currentAlignmentSize;
    parityGroupCount = currentParityGroupCount;
    blockSize = currentBlockSize;
    blocksPerDrive = currentBlocksPerDrive;
    dataOffset = currentDataOffset;
    faultToleranceDrives = currentFaultToleranceDrives;
    stripeSize = currentStripeSize;
    usableBlocks = currentUsableBlocks;
    raidLevel = currentRaidLevel;
    parityDistribution = currentParityDistribution;
    parityShift = currentParityShift;
    ioBypass = currentIoBypass;
}

// Compares the plan with the current state field by field; GetChangesInWriteOrder skips an entry
// for which this is false. The member named changed plays no part here: it only makes
// FillConfiguration reset the drive type mix flag.
bool VirtualLogicalDrive::IsChanged() const
{
    return parityGroupCount != currentParityGroupCount || blockSize != currentBlockSize ||
           blocksPerDrive != currentBlocksPerDrive || dataOffset != currentDataOffset ||
           faultToleranceDrives != currentFaultToleranceDrives || stripeSize != currentStripeSize ||
           usableBlocks != currentUsableBlocks || !(raidLevel == currentRaidLevel) || !SameBits(drives, currentDrives) ||
           !(parityDistribution == currentParityDistribution) || !(parityShift == currentParityShift) ||
           ioBypass != currentIoBypass || alignmentSize != currentAlignmentSize;
}

std::uint16_t VirtualLogicalDrive::DataDrives() const
{
    return DataDrivesFor(raidLevel, static_cast<std::uint16_t>(drives.CountSetBits()), parityGroupCount);
}

std::uint16_t VirtualLogicalDrive::CurrentDataDrives() const
{
    return DataDrivesFor(currentRaidLevel, static_cast<std::uint16_t>(currentDrives.CountSetBits()),
                         currentParityGroupCount);
}

// Judges a move to a higher offset. It is refused when the new extent overlaps the current one and
// the number of data drives grows. Say a drive holds blocks 1,000 to 1,499 on 2 data drives:
// moving it to 1,200 with 3 data drives is refused, while moving it to 1,500 passes because
// nothing overlaps.
bool VirtualLogicalDrive::IsValidOffsetIncrease() const
{
    // Offsets that stay or fall need no check. The zero sizes must leave here too, since the
    // extent ends below subtract 1 from offset plus size.
    if (dataOffset <= currentDataOffset || blocksPerDrive == 0 || currentBlocksPerDrive == 0) {
        return true;
    }
    const std::uint64_t newEnd = dataOffset + blocksPerDrive - 1;
    const std::uint64_t currentEnd = currentDataOffset + currentBlocksPerDrive - 1;
    const bool overlaps = (dataOffset >= currentDataOffset && dataOffset <= currentEnd) ||
                          (newEnd >= currentDataOffset && newEnd <= currentEnd) ||
                          (dataOffset <= currentDataOffset && newEnd >= currentEnd);
    return !(overlaps && CurrentDataDrives() < DataDrives());
}

// Both maps take the drives, so the addition by itself doesn't make IsChanged report a difference.
// The count goes into the record as its number of physical drives.
void VirtualLogicalDrive::AddDrives(const DriveMap& added, std::uint16_t count)
{
    drives.OrWith(added);
    currentDrives.OrWith(added);
    physicalDriveCount = static_cast<std::int16_t>(count);
}

// Edits the record just read from the controller instead of building a new one, so fields not
// named here keep the controller's values. On false the record may already be partly edited and
// must not be sent; Commit drops it. The level, drives, sizes and offset must be final by now, as
// nothing is computed again here.
bool VirtualLogicalDrive::FillConfiguration(Core::Device& controller, BMICDevice& face, LogicalDriveConfigPointer& record,
                                            const DriveMap& spareDrives) const
{
    // The order matters: an entry's index is the code written to bParityDistributionMode. A name
    // that isn't listed is written as 0, the first entry's code.
    static const char* const kDistributions[] = {
        "ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_ASYMMETRIC", "ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_ASYMMETRIC",
        "ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_SYMMETRIC", "ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_SYMMETRIC"};
    // The maps first: a record whose maps lie outside it is not written.
    SpareAssignmentMapView spares(face, record);
    DriveAssignmentMapView data(face, record);
    if (!spares.IsInRange() || !data.IsInRange()) {
        return false;
    }
    // A lost RAID 0 drive can't be rebuilt onto a spare, so the spares are left out of its record
    // unless predictive rebuild is on.
    if (!(raidLevel == "ATTR_VALUE_RAID_0") || predictiveSpareRebuild) {
        spares.SetBitsFrom(spareDrives);
    } else {
        spares.Clear();
    }
    data.SetBitsFrom(drives);
    if (!spares.WriteTo(record) || !data.WriteTo(record)) {
        return false;
    }
    Put(record, "wAssignedDrives", drives.CountSetBits());
    Put(record, "wDistribution", stripeSize);
    Common::shared_ptr<Core::Device> self = device;
    if (!WriteDataOffset(self, record, dataOffset)) {
        return false;
    }
    // Written only on a change, so otherwise the exponent already in the record stays.
    if (alignmentSize != currentAlignmentSize) {
        Put(record, "bLogicalDriveAlignment", AlignmentExponent(alignmentSize, dataOffset));
    }
    Put(record, "wPhysicalDrives", static_cast<std::uint16_t>(physicalDriveCount));
    Put(record, "wDrivesConsumedForFaultTolerance", faultToleranceDrives);
    // Defaults for levels without parity groups; the branch for RAID 50 and 60 further down
    // overwrites both, so it has to come after them.
    Put(record, "bNumberOfParityGroups", 0);
    Put(record, "bDataDistributionMode", 2);
    if (changed) {
        Put(record, "bDriveTypeMixFlag", 0);
    }
    // Several levels share a code: RAID 5 and RAID 50 are both 3, and only the distribution mode
    // and group count tell them apart. A level missing from the table would leave the record's
    // previous mode in place.
    static const struct {
        const char* level;
        unsigned code;
    } kCodes[] = {{"ATTR_VALUE_RAID_0", 0},  {"ATTR_VALUE_RAID_4", 1},     {"ATTR_VALUE_RAID_1", 2},
                  {"ATTR_VALUE_RAID_10", 2}, {"ATTR_VALUE_RAID_5", 3},     {kRaid50, 3},
                  {"ATTR_VALUE_RAID_6", 5},  {kRaid60, 5},                 {"ATTR_VALUE_RAID_1ADM", 6},
                  {"ATTR_VALUE_RAID_10ADM", 6}};
    for (const auto& code : kCodes) {
        if (raidLevel == code.level) {
            Put(record, "wFaultToleranceMode", code.code);
        }
    }
    if (HasGroups(raidLevel)) {
        Put(record, "bDataDistributionMode", 7);
        Put(record, "bNumberOfParityGroups", parityGroupCount);
        // The extended drive order list belongs to the old grouping, so its offset is cleared only
        // when the level or the number of groups changes.
        if (!(raidLevel == currentRaidLevel) || parityGroupCount != currentParityGroupCount) {
            Put(record, "wOffsetToExtendedPhysicalDriveOrderList", 0);
        }
    }
    if (!parityDistribution.empty()) {
        std::uint64_t mode = 0;
        for (std::uint64_t i = 0; i < 4; ++i) {
            mode = parityDistribution == kDistributions[i] ? i : mode;
        }
        Put(record, "bParityDistributionMode", mode);
    }
    if (!parityShift.empty()) {
        std::uint64_t shift = 4;
        if (parityShift == "ATTR_VALUE_PARITY_SHIFT_EVERY_STRIPE") {
            shift = 0;
        } else if (parityShift == "ATTR_VALUE_PARITY_SHIFT_NEVER") {
            shift = 0x40;
        }
        Put(record, "bParityShiftFactor", shift);
    }
    // A track of no sectors describes no size: the entry is refused before.
    const std::uint64_t cylinderBlocks = static_cast<std::uint64_t>(sectors) * heads;
    // The divisor is tested here because the refusal of zero sectors comes only afterwards. With
    // 32 sectors and 255 heads a cylinder has 8,160 blocks, so 1,000,000 blocks make 122 cylinders
    // and 4,480 blocks over; if that size was not changed, it is written in blocks.
    const std::uint64_t cylinders = cylinderBlocks == 0 ? 0 : usableBlocks / cylinderBlocks;
    unsigned char* table = LogicalDriveRecord::At(record, "logicalDriveParamTable", 16);
    if (table == nullptr || cylinderBlocks == 0) {
        return false;
    }
    // A size kept through the change that is no whole number of cylinders
    // stays in blocks: in cylinders its last blocks would be cut off. From
    // 65,535 cylinders on the table's cylinder words mark the extended form,
    // which the controller reads by the exact block count.
    const bool keptInBlocks = usableBlocks == currentUsableBlocks && cylinders * cylinderBlocks != usableBlocks;
    if (cylinders < 65535 && !keptInBlocks) {
        Put(record, "qwBigBlocksInLogicalDrive", 0);
        FillDriveParameterTable(table, heads, sectors, static_cast<std::uint16_t>(cylinders));
    } else {
        Put(record, "qwBigBlocksInLogicalDrive", usableBlocks);
        table[0] = table[1] = table[12] = table[13] = 0xFF;
    }
    // Only the bypass bit is changed; the other flags go back as they were read. Commit compares
    // this bit before and after the call, so it has to read the old value first.
    const std::uint64_t flags = Get(record, "bMoreUnitFlags");
    Put(record, "bMoreUnitFlags", ioBypass ? (flags | 0x08u) : (flags & ~0x08ull));
    StampLogicalDriveConfigVersion(face, controller, record);
    return true;
}

// ---- VirtualArray: model and cache ----------------------------------------------------------

VirtualArray::VirtualArray(Common::shared_ptr<Core::Device> device)
    : array(device), dataDrives(MapFor(device)), currentDataDrives(MapFor(device)), spareDrives(MapFor(device)),
      blockSize(0), totalBlocksPerDrive(0), risBlocksPerDrive(0), currentBlockSize(0), currentTotalBlocksPerDrive(0),
      acceleratedIoPath(false), currentAcceleratedIoPath(false), raid5Supported(false), raid6Supported(false),
      raid5DefaultStripeSize(0), raid6DefaultStripeSize(0), alignmentSize(0)
{
    if (!device) {
        return;
    }
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
    if (domain) {
        // The supported RAID levels hang off a different read operation for a controller than for
        // any other storage system.
        const char* read = domain->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")
                               ? "OPERATION_READ_ARRAY_CONTROLLER_INFO"
                               : "OPERATION_READ_STORAGE_SYSTEM_INFO";
        Common::shared_ptr<Core::DeviceOperation> operation = domain->GetOperation(read);
        Common::shared_ptr<Core::Capability> tree = operation ? operation->GetCapability(domain) : Common::shared_ptr<Core::Capability>();
        Common::shared_ptr<Core::Capability> levels;
        if (tree) {
            Core::CapabilityFinder finder(tree);
            finder.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue("ATTR_NAME_RAID")));
            levels = finder.Find();
        }
        // Looks up one RAID level in the capability tree and its stripe size marked as default.
        // When a step finds nothing the flag stays false or the stripe 0. AddDataDrives uses these
        // values when it has to turn a mirror into RAID 5 or 6.
        const auto level = [&levels](const char* name, bool& supported, std::uint16_t& stripe) {
            if (!levels) {
                return;
            }
            Core::CapabilityFinder byLevel(levels);
            byLevel.AddAttribute(Core::AttributePair("ATTR_NAME_RAID", Core::AttributeValue(name)));
            Common::shared_ptr<Core::Capability> instance = byLevel.Find();
            supported = static_cast<bool>(instance);
            if (!instance) {
                return;
            }
            Core::CapabilityFinder stripes(instance);
            stripes.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue("ATTR_NAME_STRIPE_SIZE")));
            Common::shared_ptr<Core::Capability> sizes = stripes.Find();
            if (!sizes) {
                return;
            }
            Core::CapabilityFinder marked(sizes);
            marked.AddAttribute(Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue("ATTR_VALUE_DEFAULT_VALUE_TRUE")));
            Common::shared_ptr<Core::Capability> chosen = marked.Find();
            stripe = chosen ? static_cast<std::uint16_t>(StringToUInt64Value(chosen->GetAttributeString("ATTR_NAME_STRIPE_SIZE"))) : 0;
        };
        level("ATTR_VALUE_RAID_6", raid6Supported, raid6DefaultStripeSize);
        level("ATTR_VALUE_RAID_5", raid5Supported, raid5DefaultStripeSize);
    }
    alignmentSize = static_cast<std::uint32_t>(Number(*device, "ATTR_NAME_ALIGNMENT_SIZE"));
    currentBlockSize = static_cast<std::uint16_t>(Number(*device, "ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE"));
    risBlocksPerDrive = static_cast<std::uint32_t>(Number(*device, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE"));
    currentTotalBlocksPerDrive = Number(*device, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE");
    blockSize = currentBlockSize;
    totalBlocksPerDrive = currentTotalBlocksPerDrive;
    Schema::Array* schemaArray = dynamic_cast<Schema::Array*>(device.get());
    if (schemaArray != nullptr) {
        // The planned and current maps get the same drives, so the model starts without a
        // difference.
        dataDrives.OrWith(schemaArray->GetDataDriveMap());
        currentDataDrives.OrWith(schemaArray->GetDataDriveMap());
        spareDrives.OrWith(schemaArray->GetSpareDriveMap());
    }
    currentAcceleratedIoPath =
        device->HasAttributeValue("ATTR_NAME_ACCELERATION_MODE", "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH");
    acceleratedIoPath = currentAcceleratedIoPath;

    Core::DeviceList found;
    Core::DeviceFinder finder(device);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
    finder.FindAll(found, 2);
    // The list must run in order of offset: GetChangesInWriteOrder, RemoveGaps and AddLogicalDrive
    // take an entry's neighbours in the list for its neighbours on the drives.
    SortDevices(found.begin(), found.end(), AttributeNumberOrder("ATTR_NAME_DATA_OFFSET", 0));
    const std::int16_t count =
        domain ? static_cast<std::int16_t>(StringToUInt64Value(domain->GetAttributeString("ATTR_NAME_PHYSICAL_DRIVE_COUNT"))) : 0;
    for (Core::DeviceList::iterator it = found.begin(); it != found.end(); ++it) {
        VirtualLogicalDrive entry(*it);
        // Each logical drive spans all of the array's data drives. Adding them to both maps keeps
        // the entry unchanged.
        entry.drives.OrWith(dataDrives);
        entry.currentDrives.OrWith(dataDrives);
        entry.physicalDriveCount = count;
        logicalDrives.push_back(entry);
    }
}

VirtualArray::~VirtualArray() {}

// The address written in decimal: a 64-bit value has at most 20 digits, so the buffer holds it. A
// model without an array has the key 0.
Common::string VirtualArray::Key() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(array.get())));
    return Common::string(text);
}

void VirtualArray::PurgeCache()
{
    ModelCache& cache = Cache();
    bool removed = true;
    while (removed) {
        removed = false;
        for (ModelCache::iterator it = cache.begin(); it != cache.end(); ++it) {
            if (!it->second || !it->second->array) {
                // The key is copied because the original lives in the element being erased.
                // Erasing also ends the use of the iterator, so the scan starts over until a pass
                // removes nothing.
                cache.erase(Common::string(it->first));
                removed = true;
                break;
            }
        }
    }
}

// A model already cached for this device object wins, with any edits made to it, and the one just
// built is dropped. Commit doesn't remove the model, so a caller who wants a plan read afresh from
// the device must call Discard first.
Common::shared_ptr<VirtualArray> VirtualArray::GetOrCreate(Common::shared_ptr<Core::Device> device)
{
    PurgeCache();
    Common::shared_ptr<VirtualArray> model(new VirtualArray(device));
    ModelCache& cache = Cache();
    const Common::string key = model->Key();
    if (cache.find(key) == cache.end()) {
        cache.insert(ModelCache::value_type(key, model));
    }
    return cache.find(key)->second;
}

void VirtualArray::Discard(const Common::shared_ptr<VirtualArray>& model)
{
    if (model) {
        Cache().erase(model->Key());
    }
}

// ---- layout edits ---------------------------------------------------------------------------

VirtualLogicalDrive* VirtualArray::Find(std::uint16_t number)
{
    for (VirtualLogicalDriveList::iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        if (it->driveNumber == number) {
            return &*it;
        }
    }
    return nullptr;
}

// Places one entry at the next position that suits the larger of its current alignment and the
// array's, then moves the position past it. The entry's blocksPerDrive must already be final. With
// a current alignment of 512 bytes, an array alignment of 1,048,576 and position 1,000, the entry
// starts at block 2,048 and records the array's alignment.
void VirtualArray::PlaceArrayAligned(VirtualLogicalDrive& entry, std::uint64_t& position)
{
    std::uint64_t unit = entry.currentAlignmentSize;
    if (alignmentSize > unit) {
        unit = alignmentSize;
        entry.alignmentSize = alignmentSize;
    }
    position = RoundUp(position, unit);
    entry.dataOffset = position;
    position += entry.blocksPerDrive;
}

// Spreads every logical drive over the enlarged set without changing its usable size, then lays
// them all out again from block 0. A RAID 5 of 384,000 blocks with a stripe of 128 that grows from
// 4 to 5 drives goes from 3 to 4 data drives, and its share per drive falls from 128,000 to 96,000
// blocks. That is what frees room at the end.
void VirtualArray::AddDataDrives(const DriveMap& added, bool addParityGroups, std::uint32_t alignment)
{
    dataDrives.OrWith(added);
    alignmentSize = alignment;
    const std::uint16_t addedCount = static_cast<std::uint16_t>(added.CountSetBits());
    std::uint64_t position = 0;
    for (VirtualLogicalDriveList::iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        VirtualLogicalDrive& e = *it;
        if (addParityGroups && HasGroups(e.raidLevel) && e.parityGroupCount != 0) {
            // Must run before the entry's map is replaced below, as it needs the old drive count.
            // Six drives in 2 groups are 3 per group, so 3 added drives make a third group.
            const std::uint16_t perGroup = static_cast<std::uint16_t>(e.drives.CountSetBits() / e.parityGroupCount);
            if (perGroup != 0) {
                e.parityGroupCount = static_cast<std::uint8_t>(e.parityGroupCount + addedCount / perGroup);
            }
        }
        const std::uint16_t n = static_cast<std::uint16_t>(dataDrives.CountSetBits());
        // Mirrored pairs need an even number of drives. An odd total moves the entry to a parity
        // level with that level's default stripe: a RAID 1 grown to 3 drives becomes RAID 5, a
        // RAID 10 grown to 5 becomes RAID 6, or RAID 5 where RAID 6 isn't supported.
        if ((e.raidLevel == "ATTR_VALUE_RAID_1" || e.raidLevel == "ATTR_VALUE_RAID_10") && n % 2 == 1) {
            if (n >= 4 && raid6Supported) {
                e.raidLevel = "ATTR_VALUE_RAID_6";
                e.stripeSize = raid6DefaultStripeSize;
            } else if (raid5Supported) {
                e.raidLevel = "ATTR_VALUE_RAID_5";
                e.stripeSize = raid5DefaultStripeSize;
            }
        } else if (e.raidLevel == "ATTR_VALUE_RAID_1" && n >= 4) {
            // Mirrored pairs striped over more than two drives are a RAID 1+0
            // (the controller's one mirroring mode, named by its drive count);
            // left a RAID 1, the plan would be refused for its drive count.
            e.raidLevel = "ATTR_VALUE_RAID_10";
        } else if (e.raidLevel == "ATTR_VALUE_RAID_1ADM" && n >= 6) {
            // The counterpart of the step in RemoveDataDrives that goes back to RAID 1 ADM at
            // three drives.
            e.raidLevel = "ATTR_VALUE_RAID_10ADM";
        }
        const std::uint16_t d = DataDrivesFor(e.raidLevel, n, e.parityGroupCount);
        e.faultToleranceDrives = static_cast<std::uint8_t>(n - d);
        Assign(e.drives, dataDrives);
        e.blocksPerDrive = BlocksPerDriveForSize(e.usableBlocks, e.stripeSize, d);
        PlaceArrayAligned(e, position);
    }
}

// The reverse of AddDataDrives: the usable size stays, so fewer data drives mean a larger share on
// each one and higher offsets. Nothing here tests whether the result still fits; Validate does
// that before the commit.
void VirtualArray::RemoveDataDrives(const DriveMap& removed, bool removeParityGroups, std::uint32_t alignment)
{
    DriveMap keep(removed);
    keep.Invert();
    dataDrives.AndWith(keep);
    alignmentSize = alignment;
    const std::uint16_t removedCount = static_cast<std::uint16_t>(removed.CountSetBits());
    std::uint64_t position = 0;
    for (VirtualLogicalDriveList::iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        VirtualLogicalDrive& e = *it;
        const std::uint16_t n = static_cast<std::uint16_t>(dataDrives.CountSetBits());
        if (removeParityGroups && HasGroups(e.raidLevel) && e.parityGroupCount != 0) {
            // Counts the entry's old map, so it must come before that map is replaced. Nine drives
            // in 3 groups are 3 per group; removing 3 drives leaves 2 groups.
            const std::uint16_t perGroup = static_cast<std::uint16_t>(e.drives.CountSetBits() / e.parityGroupCount);
            if (perGroup != 0) {
                e.parityGroupCount = static_cast<std::uint8_t>(e.parityGroupCount - removedCount / perGroup);
            }
            e.faultToleranceDrives = static_cast<std::uint8_t>(n - DataDrivesFor(e.raidLevel, n, e.parityGroupCount));
        } else if (e.raidLevel == "ATTR_VALUE_RAID_1ADM" || e.raidLevel == "ATTR_VALUE_RAID_10ADM") {
            // A RAID 10 ADM left on three drives is a RAID 1 ADM.
            if (n == 3) {
                e.raidLevel = "ATTR_VALUE_RAID_1ADM";
            }
            e.faultToleranceDrives = static_cast<std::uint8_t>(n - DataDrivesFor(e.raidLevel, n, e.parityGroupCount));
        } else if (e.raidLevel == "ATTR_VALUE_RAID_1" || e.raidLevel == "ATTR_VALUE_RAID_10") {
            // A RAID 1+0 left on two drives is a RAID 1; either gives half its
            // drives to mirroring.
            if (n == 2) {
                e.raidLevel = "ATTR_VALUE_RAID_1";
            }
            e.faultToleranceDrives = static_cast<std::uint8_t>(n / 2);
        }
        Assign(e.drives, dataDrives);
        e.blocksPerDrive = BlocksPerDriveForSize(e.usableBlocks, e.stripeSize, DataDrivesFor(e.raidLevel, n, e.parityGroupCount));
        PlaceArrayAligned(e, position);
    }
}

// Swaps the members without touching levels, sizes or offsets. A caller who changes the number of
// drives must have the shares per drive computed again, as MigrateLogicalDrive does for one entry.
// The changed mark makes the drive type mix flag be reset in each record that is written.
void VirtualArray::SetDrives(const DriveMap& data, const DriveMap& spares)
{
    Assign(dataDrives, data);
    Assign(spareDrives, spares);
    for (VirtualLogicalDriveList::iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        Assign(it->drives, dataDrives);
        it->changed = true;
    }
}

// Appends the entry behind the last one, whose planned end is the starting position, and replaces
// its drives with the array's. Its blocksPerDrive must be set by the caller, since it isn't
// computed here. Without align it follows directly, with an alignment of one block.
void VirtualArray::AddLogicalDrive(VirtualLogicalDrive entry, bool align)
{
    std::uint64_t position = 0;
    if (logicalDrives.begin() != logicalDrives.end()) {
        VirtualLogicalDriveList::iterator last = logicalDrives.end();
        --last;
        position = last->dataOffset + last->blocksPerDrive;
        entry.ioBypass = acceleratedIoPath;
        if (align) {
            entry.alignmentSize = alignmentSize;
            position = RoundUp(position, entry.currentAlignmentSize > alignmentSize ? entry.currentAlignmentSize : alignmentSize);
        } else {
            entry.alignmentSize = 512;
        }
    } else {
        // The first logical drive decides the I/O path for the whole array, and needs both itself
        // and the array to have been on the accelerated path. Later entries simply follow the
        // array.
        acceleratedIoPath = entry.currentIoBypass && currentAcceleratedIoPath;
        entry.ioBypass = acceleratedIoPath;
        entry.alignmentSize = 512;
    }
    Assign(entry.drives, dataDrives);
    entry.dataOffset = position;
    entry.changed = true;
    logicalDrives.push_back(entry);
}

void VirtualArray::DeleteLogicalDrive(std::uint16_t number)
{
    for (VirtualLogicalDriveList::iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        if (it->driveNumber == number) {
            logicalDrives.erase(it);
            break;
        }
    }
    // Erasing the entry leaves its extent free, and the drives behind it can move down into it.
    RemoveGaps();
}

// Lays every entry out again from block 0 by its own alignment, those from
// the named one on taking the array's.
void VirtualArray::Relay(std::uint16_t fromNumber)
{
    std::uint64_t position = 0;
    bool from = false;
    for (VirtualLogicalDriveList::iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        // Once the named entry is reached this stays true for the rest of the list.
        from = from || it->driveNumber == fromNumber;
        if (from) {
            it->alignmentSize = alignmentSize;
        }
        position = RoundUp(position, it->alignmentSize);
        it->dataOffset = position;
        position += it->blocksPerDrive;
    }
}

// Sets the new level and geometry for one entry and works out its share per drive from the array's
// planned data drives, so drives must be added or swapped before this call. All entries are then
// laid out again, as a changed share shifts those behind it. An unknown number changes nothing.
void VirtualArray::MigrateLogicalDrive(std::uint16_t number, const Common::string& raid, std::uint8_t parityGroups,
                                       std::uint16_t stripe, const Common::string& parityShift,
                                       const Common::string& parityDistribution)
{
    VirtualLogicalDrive* e = Find(number);
    if (e == nullptr) {
        return;
    }
    e->parityGroupCount = parityGroups;
    e->stripeSize = stripe;
    e->raidLevel = raid;
    e->parityShift = parityShift;
    e->parityDistribution = parityDistribution;
    const std::uint16_t n = static_cast<std::uint16_t>(dataDrives.CountSetBits());
    const std::uint16_t d = DataDrivesFor(raid, n, parityGroups);
    e->faultToleranceDrives = static_cast<std::uint8_t>(n - d);
    e->blocksPerDrive = BlocksPerDriveForSize(e->usableBlocks, stripe, d);
    Relay(number);
}

void VirtualArray::ResizeLogicalDrive(std::uint16_t number, std::uint64_t usable)
{
    VirtualLogicalDrive* e = Find(number);
    if (e == nullptr) {
        return;
    }
    // Both limits are 65,535 cylinders of 255 heads: 32 * 255 * 65,535 = 534,765,600 and 63 * 255
    // * 65,535 = 1,052,819,775. Below them the record holds the size in cylinders, so it is cut to
    // whole ones here: 1,000,000 blocks with 32 sectors become 122 * 8,160 = 995,520. Larger sizes
    // are recorded in blocks and kept exact.
    if ((e->sectors == 32 && usable < 534765600ull) || (e->sectors == 63 && usable < 1052819775ull)) {
        const std::uint64_t cylinder = static_cast<std::uint64_t>(e->heads) * e->sectors;
        usable = usable / cylinder * cylinder;
    }
    e->usableBlocks = usable;
    const std::uint16_t n = static_cast<std::uint16_t>(dataDrives.CountSetBits());
    e->blocksPerDrive = BlocksPerDriveForSize(usable, e->stripeSize, DataDrivesFor(e->raidLevel, n, e->parityGroupCount));
    Relay(number);
}

// Finds the first gap between the current extents and moves every entry from there on down,
// leaving the ones before it alone. It first tries the array's alignment, and goes back to each
// entry's own if that would run past the end of the drives.
void VirtualArray::RemoveGaps()
{
    VirtualLogicalDriveList::iterator start = logicalDrives.end();
    std::uint64_t end = 0;
    std::uint64_t startEnd = 0;
    bool gap = false;
    for (VirtualLogicalDriveList::iterator it = logicalDrives.begin(); it != logicalDrives.end() && !gap; ++it) {
        // With 512 blocks to a unit, a drive at 1,024 behind an end of 600 has 424 blocks free and
        // doesn't count as a gap; behind an end of 512 it has 512 free and does. The offset is
        // compared with the end first because the subtraction is unsigned.
        const std::uint64_t unit = it->currentAlignmentSize / 512;
        // At least one whole alignment unit free before it.
        if (it->currentDataOffset >= end && it->currentDataOffset - end > (unit == 0 ? 0 : unit - 1)) {
            start = it;
            startEnd = end;
            gap = true;
        } else {
            end = it->currentDataOffset + it->currentBlocksPerDrive;
        }
    }
    // Without a whole free unit anywhere nothing moves: a drive that would
    // only be rounded up to the array's alignment stays where it is.
    if (!gap) {
        return;
    }
    std::uint64_t position = startEnd;
    for (VirtualLogicalDriveList::iterator it = start; it != logicalDrives.end(); ++it) {
        PlaceArrayAligned(*it, position);
    }
    // The layout stands if its end fits in front of the blocks reserved on each drive. It also
    // stands when the reserve is larger than the drive's total, since there is then no capacity to
    // compare with.
    if (totalBlocksPerDrive - risBlocksPerDrive >= position || totalBlocksPerDrive < risBlocksPerDrive) {
        return;
    }
    // The larger alignment cost too much room, so the same entries are laid out a second time by
    // their current alignment.
    position = startEnd;
    for (VirtualLogicalDriveList::iterator it = start; it != logicalDrives.end(); ++it) {
        it->alignmentSize = it->currentAlignmentSize;
        position = RoundUp(position, it->alignmentSize);
        it->dataOffset = position;
        position += it->blocksPerDrive;
    }
}

// Lays all entries out again from block 0, raising the alignment of those below the array's. Sizes
// stay as they are.
void VirtualArray::AlignLogicalDrives()
{
    std::uint64_t position = 0;
    for (VirtualLogicalDriveList::iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        PlaceArrayAligned(*it, position);
    }
}

// The room the plan would need on each drive at the given alignment in bytes, found without
// changing the plan. An entry at offset 0 isn't rounded. Two drives of 1,000 blocks at 262,144
// bytes need 1,024 + 1,000 = 2,024 blocks. The blocks reserved on each drive are not included.
std::uint64_t VirtualArray::GetRequiredBlocksPerDrive(std::uint32_t alignment) const
{
    std::uint64_t required = 0;
    for (VirtualLogicalDriveList::const_iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        if (it->dataOffset != 0) {
            required = RoundUp(required, alignment);
        }
        required += it->blocksPerDrive;
    }
    return required;
}

// ---- validation and commit ------------------------------------------------------------------

bool VirtualArray::CheckMigration(const VirtualLogicalDrive& e) const
{
    Common::shared_ptr<Core::Device> controller;
    if (e.device) {
        Core::DeviceFinder finder(FindStorageSystem(e.device));
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
        controller = finder.Find(2);
    }
    const std::uint16_t n = static_cast<std::uint16_t>(e.drives.CountSetBits());
    std::uint16_t d = 0;
    // Tested apart from the general check so that the log names the group count as the cause.
    if (HasGroups(e.raidLevel) && (e.parityGroupCount == 0 || !DataDriveCountForRaidLevel(e.raidLevel, n, e.parityGroupCount, d))) {
        Trace("The parity group count is not valid for this volume");
        return false;
    }
    // Every level must suit its drive count, and nothing the sizes divide by may be 0.
    if (!DataDriveCountForRaidLevel(e.raidLevel, n, e.parityGroupCount, d) || d == 0 || e.stripeSize == 0 ||
        e.usableBlocks == 0 || e.blocksPerDrive == 0 || e.sectors == 0) {
        Trace("Logical drive is not valid");
        return false;
    }
    if (e.stripeSize != e.currentStripeSize) {
        // With no controller found the cache counts as 0.
        const std::uint32_t cache = controller ? StringToUInt32Value(controller->GetAttributeString("ATTR_NAME_TRANSFORMATION_CACHE_SIZE")) : 0;
        const std::uint32_t before = static_cast<std::uint32_t>(e.currentStripeSize) * e.CurrentDataDrives();
        const std::uint32_t after = static_cast<std::uint32_t>(e.stripeSize) * d;
        // The cache must hold the smallest amount that is a whole number of rows in both the old
        // and the new layout. Going from a stripe of 128 on 3 data drives to 256 on 4, the rows
        // are 384 and 1,024 and the cache must reach 3,072.
        if (cache < LeastCommonMultiple(before, after)) {
            Trace("Stripe size migration not possible due to cache size");
            return false;
        }
    }
    if (!e.IsValidOffsetIncrease()) {
        Trace("Not a valid increase in offset");
        return false;
    }
    return true;
}

// Checks each entry on its own, then whether the one with the highest offset ends within the
// drive. That end stands for the whole layout as long as the extents don't overlap. Commit skips
// the fit check when healing.
bool VirtualArray::Validate(bool skipFit) const
{
    std::uint64_t highest = 0;
    std::uint64_t end = 0;
    bool any = false;
    for (VirtualLogicalDriveList::const_iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        if (!CheckMigration(*it)) {
            Trace("Logical drive is not valid");
            return false;
        }
        if (!any || it->dataOffset >= highest) {
            highest = it->dataOffset;
            end = it->dataOffset + it->blocksPerDrive;
            any = true;
        }
    }
    if (skipFit) {
        return true;
    }
    // The reserve is compared with the total first, because the unsigned subtraction would
    // otherwise wrap to a huge capacity.
    if (totalBlocksPerDrive < risBlocksPerDrive || totalBlocksPerDrive - risBlocksPerDrive < end) {
        Trace("Logical drives do not fit on array");
        return false;
    }
    return true;
}

// Sorts the changed entries so that each can be written without covering blocks its neighbours
// hold at that moment. Suppose A grows from 100 to 120 blocks at offset 0 and B moves from 100 to
// 120: A would run into B, so B goes first, and then A fits. The answer is false when no remaining
// entry can move, for example when two wait for each other.
bool VirtualArray::GetChangesInWriteOrder(VirtualLogicalDriveList& order)
{
    VirtualLogicalDriveList pending;
    for (VirtualLogicalDriveList::iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        if (it->IsChanged()) {
            pending.push_back(*it);
        }
    }
    while (pending.begin() != pending.end()) {
        bool placed = false;
        for (VirtualLogicalDriveList::iterator p = pending.begin(); p != pending.end() && !placed; ++p) {
            VirtualLogicalDriveList::iterator b = logicalDrives.begin();
            while (b != logicalDrives.end() && b->driveNumber != p->driveNumber) {
                ++b;
            }
            if (b == logicalDrives.end()) {
                continue;
            }
            // It may go when its new extent ends before its neighbours' current
            // ones start: no block is shared.
            bool fits = true;
            // Neighbours are read from the model's own list, not from the pending copies, because
            // that list shows the moves already placed.
            if (b != logicalDrives.begin()) {
                VirtualLogicalDriveList::iterator previous = b;
                --previous;
                fits = b->dataOffset >= previous->currentDataOffset + previous->currentBlocksPerDrive;
            }
            VirtualLogicalDriveList::iterator next = b;
            ++next;
            if (fits && next != logicalDrives.end()) {
                fits = b->dataOffset + b->blocksPerDrive <= next->currentDataOffset;
            }
            if (fits) {
                // Treats this move as done, so the next pass tests the others against the new
                // extent. This changes the model before anything has been sent to the controller.
                b->currentDataOffset = b->dataOffset;
                b->currentBlocksPerDrive = b->blocksPerDrive;
                order.push_back(*b);
                // Erasing ends the use of this iterator; the loop must be left at once and the
                // search begun again from the front.
                pending.erase(p);
                placed = true;
                break;
            }
        }
        if (!placed) {
            return false;
        }
    }
    return true;
}

// Writes the plan to the controller. Nothing is sent before the whole plan has passed Validate and
// a write order exists, so those refusals leave the array untouched. The loop stops at the first
// failure without undoing earlier writes, and reports which drives were written and which were
// not. With heal set, the fit check is skipped and failed drives are written with a different
// command.
Core::OperationReturn VirtualArray::Commit(const Common::shared_ptr<VirtualArray>& model, bool heal)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::shared_ptr<Core::Device> controller = model ? FindArrayController(model->array) : Common::shared_ptr<Core::Device>();
    BMICDevice* face = model ? FaceOf(model->array) : nullptr;
    if (!model || !controller || face == nullptr || !model->Validate(heal)) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    VirtualLogicalDriveList order;
    if (!model->GetChangesInWriteOrder(order)) {
        Trace("No logical drive can be written first");
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    // The logical drives written so far: a later refusal leaves them changed,
    // and the caller must be able to say so.
    Common::list<std::uint16_t> written;
    // Declared outside the loop because its position afterwards marks the first drive that was not
    // written.
    VirtualLogicalDriveList::iterator it = order.begin();
    for (; it != order.end() && result.Succeeded(); ++it) {
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(it->driveNumber);
        if (!SendCommandAndPublishStatus(sense, *face, &result) || !result.Succeeded()) {
            break;
        }
        LogicalDriveConfigPointer record = sense.getBuffer();
        bool failed = false;
        if (heal) {
            SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(it->driveNumber);
            if (!SendCommandAndPublishStatus(status, *face, &result) || !result.Succeeded()) {
                break;
            }
            const _LOGICAL_DRIVE_STATUS* bytes = status.getBuffer().get();
            // Only a first status byte of 1 counts as failed; any other status takes the ordinary
            // change command below.
            failed = bytes != nullptr && bytes->bytes[0] == 1;
        }
        // Has to be read before FillConfiguration, which overwrites the flag in this same record.
        const bool bypassBefore = (Get(record, "bMoreUnitFlags") & 0x08u) != 0;
        if (!it->FillConfiguration(*controller, *face, record, model->spareDrives)) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
            break;
        }
        // Only a drive newly put on the bypass needs its cache turned off. This is done before the
        // configuration is sent, so a refusal leaves the drive's configuration as it was.
        if (!bypassBefore && (Get(record, "bMoreUnitFlags") & 0x08u) != 0) {
            Common::list<std::uint16_t> numbers;
            numbers.push_back(it->driveNumber);
            // A drive put on the bypass with its cache still on would be a
            // change never asked for: a refused cache write stops here.
            const Core::OperationReturn cacheOff = SetArrayAcceleratorForLogicalDrives(controller, false, numbers);
            if (!cacheOff.Succeeded()) {
                result = cacheOff;
                break;
            }
        }
        if (heal && failed) {
            SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(it->driveNumber, record);
            SendCommandAndPublishStatus(set, *face, &result);
        } else {
            SetLogicalDriveCommand<ChangeLogicalDriveConfigurationTrait> change(it->driveNumber, record);
            SendCommandAndPublishStatus(change, *face, &result);
        }
        if (!result.Succeeded()) {
            break;
        }
        // Reached only after the write succeeded, so a drive that fails at any step isn't listed
        // here but among those left.
        written.push_back(it->driveNumber);
    }
    if (!result.Succeeded()) {
        Common::list<std::uint16_t> left;
        // A failure leaves the loop before the iterator moves on, so the list starts with the
        // drive that failed, followed by the ones never tried.
        for (; it != order.end(); ++it) {
            left.push_back(it->driveNumber);
        }
        PublishPartialChange(written, left, result);
    }
    return result;
}
