#pragma once

// Read-only questions the actioneers ask of an operation's capability tree
// before they run a logical-drive operation with script values: is a value
// offered, what is the default, which size bounds apply. A null operation
// is allowed wherever one is passed. Nothing is reported here.

#include <cstdint>
#include <string>
#include <vector>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"

typedef Common::shared_ptr<Core::Capability> CapabilityNode;
typedef Common::shared_ptr<Core::Device> DevicePointer;
typedef Common::shared_ptr<Core::DeviceOperation> OperationPointer;

// While one is open on this thread, the questions below build an
// operation's capability on a device once and ask that same tree again: for
// checks made one after the other with nothing written or set in between.
// Closed (or ended), every question builds the tree afresh, as without one.
class KeptCapabilities {
public:
    KeptCapabilities();
    ~KeptCapabilities();
    KeptCapabilities(const KeptCapabilities&) = delete;
    KeptCapabilities& operator=(const KeptCapabilities&) = delete;
    void close();

    // The tree kept for the pair, built now if there is none yet.
    CapabilityNode rootOf(const DevicePointer& device, const OperationPointer& operation);

private:
    struct Entry {
        DevicePointer device;
        OperationPointer operation;
        CapabilityNode root;
    };
    std::vector<Entry> m_entries;
    KeptCapabilities* m_outer;
    bool m_open;
};

// Tree primitives.
// The operation's whole capability on the device (kept while a
// KeptCapabilities is open); none without a device or an operation.
CapabilityNode capabilityRoot(DevicePointer device, OperationPointer operation);
CapabilityNode findCapabilityInstance(CapabilityNode node, const Common::string& attributeName,
                                      const Common::string& value);
Common::string defaultArgumentValue(CapabilityNode node, const Common::string& attributeName);
CapabilityNode raidCapability(DevicePointer device, OperationPointer operation, const Common::string& raid);
CapabilityNode migrateRaidCapability(DevicePointer device, const Common::string& raid);
CapabilityNode stripeCapability(DevicePointer device, OperationPointer operation, const Common::string& raid,
                                const Common::string& parityGroups, const Common::string& stripeSize);

// Defaults.
Common::string defaultRaidLevel(DevicePointer device, OperationPointer operation);
Common::string defaultStripeSize(DevicePointer device, OperationPointer operation, const Common::string& raid,
                                 const Common::string& parityGroups);
Common::string defaultSectors(DevicePointer device, OperationPointer operation, const Common::string& raid,
                              const Common::string& parityGroups, const Common::string& stripeSize);
// RAID 1 becomes RAID 10 where only RAID 10 is offered.
void preferRaid10ForRaid1(DevicePointer device, OperationPointer operation, Common::string& raid);

// What a refusal can say is offered: the RAID values the capability
// offers, and the stripe sizes (in blocks) it offers under a RAID value and
// parity-group count ("2" for RAID 50 and 60 without one), in its order.
std::vector<Common::string> offeredRaidLevels(DevicePointer device, OperationPointer operation);
std::vector<Common::string> offeredStripeSizes(DevicePointer device, OperationPointer operation,
                                               const Common::string& raid, const Common::string& parityGroups);

// Tests.
bool isRaidOffered(DevicePointer device, OperationPointer operation, const Common::string& raid);
bool isMigrateRaidOffered(DevicePointer device, OperationPointer migrate, const Common::string& raid);
bool isParityGroupCountValid(DevicePointer device, OperationPointer operation, const Common::string& raid,
                             const Common::string& count);
bool isMigrateParityGroupCountValid(DevicePointer device, OperationPointer migrate, const Common::string& raid,
                                    const Common::string& count);
bool isStripeSizeOffered(DevicePointer device, OperationPointer operation, const Common::string& raid,
                         const Common::string& parityGroups, const Common::string& stripeSize);
bool isMigrateStripeSizeOffered(DevicePointer device, OperationPointer migrate, const Common::string& raid,
                                const Common::string& parityGroups, const Common::string& stripeSize);
bool isSectorsOffered(DevicePointer device, OperationPointer operation, const Common::string& raid,
                      const Common::string& parityGroups, const Common::string& stripeSize,
                      const Common::string& sectors);
// True when the device does not offer the operation or its capability has no
// class for the attribute; otherwise the value lies within the class's
// bounds (signed 32-bit).
bool isValueWithinLimits(DevicePointer device, const Common::string& operationName,
                         const Common::string& attributeName, const Common::string& value);
// The same with unsigned 32-bit comparisons of a length.
bool isLengthWithinLimits(DevicePointer device, const Common::string& operationName,
                          const Common::string& attributeName, std::uint32_t length);
// Those bounds as "16 to 256"; empty when the class states neither.
std::string lengthLimitsText(DevicePointer device, const Common::string& operationName,
                             const Common::string& attributeName);

// Size bounds (block counts as decimal text) and the requested size.
void sizeLimits(DevicePointer device, OperationPointer operation, const Common::string& raid,
                const Common::string& parityGroups, const Common::string& stripeSize, const Common::string& sectors,
                Common::string& minimum, Common::string& maximum);
void sizeLimitsForRaid(DevicePointer device, OperationPointer operation, const Common::string& raid,
                       Common::string& minimum, Common::string& maximum);
Common::string maxExtendBlocks(DevicePointer device);
// SIZEBLOCKS wins; an empty SIZE, "*", "MAX" and "MAXMBR" take the maximum
// (MAXMBR capped at 2^32 blocks); any other SIZE is MiB. A MiB count too
// large for a 64-bit block count answers the largest count.
std::uint64_t requestedSizeBlocks(const Common::string& size, const Common::string& sizeBlocks,
                                  const Common::string& maximum);
