#pragma once

// Which drives of a mirrored array mirror each other, as the controller
// reports it for every logical drive: one capability class per mirror pair
// (RAID 1 and 10) or per mirror group of three (RAID 1ADM and 10ADM), its
// drives the instances, the ones a split keeps by default marked. The split
// writes describe their drive choice with these.

#include <cstdint>

#include "command/bmic/drive_map.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"

// True when every logical drive reported the same pairs and at least one
// pair's two drives were found below `root`; the pairs' classes are then
// added to `parent`, else it is left alone.
bool AddMirrorPairCapabilities(Core::DeviceOperation* operation, PhysicalDriveMap dataDrives,
                               const Core::DeviceList& logicalDrives, Common::shared_ptr<Core::Device> root,
                               Common::shared_ptr<Core::Capability> parent);

// The same for three-way mirrors: true when every logical drive reported the
// same groups of exactly three data drives; the first two of each default.
bool AddMirrorGroupCapabilities(Core::DeviceOperation* operation, PhysicalDriveMap dataDrives,
                                const Core::DeviceList& logicalDrives, Common::shared_ptr<Core::Device> root,
                                Common::shared_ptr<Core::Capability> parent);

// The identifier of the physical drive of that number below `root`; empty
// when there is none.
Common::string FindPhysicalDriveUniqueId(Core::DeviceOperation* operation, Common::shared_ptr<Core::Device> root,
                                         std::uint16_t number);
