/*
 * Holds the driver interface's class tree as constant tables: which classes may appear below a
 * class, how many objects of each to expect, and what a class is called. Callers fetch a list by
 * parent code, ask whether one class can be found below another, or turn a code into its name. The
 * reachability test walks the same lists that callers are given, so an edit to a table changes
 * both answers. The lists are filled during static initialisation, so lookups have to wait until
 * that is done.
 */
#include "driver/api/class_tables.h"

#include <utility>

#include "driver/api/dexmo_types.h"

namespace {

typedef std::vector<ClassRelation> Relations;

const Relations kRootChildren = {{DX_CLASS_FIBRE_CHANNEL, 1}, {DX_CLASS_HOST_ARRAY, 1}, {DX_CLASS_HOST_SCSI, 1},
                                 {DX_CLASS_HOST_NONKL, 1}, {DX_CLASS_NONKL_CONTROLLER, 1}};
const Relations kDiscovererChildren = {
    {DX_CLASS_HOST_CONTROLLER, 24}, {DX_CLASS_NONKL_CONTROLLER, 24}, {DX_CLASS_FAILED_HOST_CONTROLLER, 24}};
const Relations kHostArrayChildren = {
    {DX_CLASS_HOST_CONTROLLER, 24},      {DX_CLASS_REMOTE_DEVICE, 64},        {DX_CLASS_LOGICAL_DISK, 2048},
    {DX_CLASS_PHYSICAL_DISK, 4096},      {DX_CLASS_CSMI_DEVICE, 4096},        {DX_CLASS_CVP, 4096},
    {DX_CLASS_NONKL_PHYSICAL_DISK, 4096}, {DX_CLASS_TAPE, 4096},              {DX_CLASS_CHASSIS, 4096},
    {DX_CLASS_DISK_EXTENT, 4096},        {DX_CLASS_LOGICAL_DISK_LOCAL, 2048}, {DX_CLASS_LOGICAL_DISK_EXTERNAL, 2048},
    {DX_CLASS_FAILED_HOST_CONTROLLER, 2048}, {DX_CLASS_NONKL_CONTROLLER, 24}};
const Relations kFibreChildren = {
    {DX_CLASS_HOST_CONTROLLER, 24},      {DX_CLASS_REMOTE_DEVICE, 64},  {DX_CLASS_CHASSIS, 64},
    {DX_CLASS_LOGICAL_DISK, 2048},       {DX_CLASS_PHYSICAL_DISK, 4096}, {DX_CLASS_CSMI_DEVICE, 4096},
    {DX_CLASS_CVP, 4096},                {DX_CLASS_NONKL_PHYSICAL_DISK, 4096}, {DX_CLASS_TAPE, 4096},
    {DX_CLASS_DISK_EXTENT, 4096},        {DX_CLASS_LOGICAL_DISK_LOCAL, 2048}, {DX_CLASS_LOGICAL_DISK_EXTERNAL, 2048}};
// A copy made at start-up, so kFibreChildren has to stay defined above it: objects in one file are
// initialised from top to bottom.
const Relations kHostScsiChildren = kFibreChildren;
const Relations kHostControllerChildren = {
    {DX_CLASS_REMOTE_DEVICE, 64}, {DX_CLASS_LOGICAL_DISK, 32},       {DX_CLASS_PHYSICAL_DISK, 64},
    {DX_CLASS_CSMI_DEVICE, 64},   {DX_CLASS_CVP, 64},                {DX_CLASS_NONKL_PHYSICAL_DISK, 64},
    {DX_CLASS_TAPE, 64},          {DX_CLASS_LOGICAL_DISK_LOCAL, 64}, {DX_CLASS_LOGICAL_DISK_EXTERNAL, 64}};
// The only list that names its own parent: a RemoteDevice may sit under another RemoteDevice.
// Without the skip in isReachable this entry would make the search recurse without end.
const Relations kRemoteDeviceChildren = {
    {DX_CLASS_REMOTE_DEVICE, 16}, {DX_CLASS_LOGICAL_DISK, 32},       {DX_CLASS_PHYSICAL_DISK, 64},
    {DX_CLASS_CSMI_DEVICE, 64},   {DX_CLASS_CVP, 64},                {DX_CLASS_NONKL_PHYSICAL_DISK, 64},
    {DX_CLASS_TAPE, 64},          {DX_CLASS_LOGICAL_DISK_LOCAL, 64}, {DX_CLASS_LOGICAL_DISK_EXTERNAL, 64}};
const Relations kLogicalDiskChildren = {{DX_CLASS_DISK_EXTENT, 32}};

struct RelationEntry {
    std::uint32_t parent;
    const Relations* children;
};

// A parent code should stand here once, since the search stops at the first match. Some parents
// share a list, so an edit to kHostArrayChildren reaches DX_CLASS_HOST_ARRAY and
// DX_CLASS_HOST_NONKL alike.
const RelationEntry kRelations[] = {
    {DX_CLASS_ROOT, &kRootChildren},
    {DX_CLASS_NONE, &kDiscovererChildren},
    {DX_CLASS_HOST_ARRAY, &kHostArrayChildren},
    {DX_CLASS_HOST_NONKL, &kHostArrayChildren},
    {DX_CLASS_FIBRE_CHANNEL, &kFibreChildren},
    {DX_CLASS_HOST_SCSI, &kHostScsiChildren},
    {DX_CLASS_HOST_CONTROLLER, &kHostControllerChildren},
    {DX_CLASS_NONKL_CONTROLLER, &kHostControllerChildren},
    {DX_CLASS_REMOTE_DEVICE, &kRemoteDeviceChildren},
    {DX_CLASS_LOGICAL_DISK, &kLogicalDiskChildren},
    {DX_CLASS_LOGICAL_DISK_LOCAL, &kLogicalDiskChildren},
    {DX_CLASS_LOGICAL_DISK_EXTERNAL, &kLogicalDiskChildren},
};

struct NameEntry {
    std::uint32_t code;
    const char* name;
};

const NameEntry kClassNames[] = {
    {DX_CLASS_ROOT, "Root"},
    {DX_CLASS_FIBRE_CHANNEL, "FibreChannel"},
    {DX_CLASS_HOST_ARRAY, "HostArray"},
    {DX_CLASS_HOST_SCSI, "HostSCSI"},
    {DX_CLASS_HOST_CONTROLLER, "HostController"},
    {DX_CLASS_REMOTE_DEVICE, "RemoteDevice"},
    {DX_CLASS_LOGICAL_DISK, "LogicalDisk"},
    {DX_CLASS_PHYSICAL_DISK, "PhysicalDisk"},
    {DX_CLASS_CSMI_DEVICE, "CSMI Device"},
    {DX_CLASS_CVP, "CVP"},
    {DX_CLASS_TAPE, "Tape"},
    {DX_CLASS_CHASSIS, "Chassis"},
    {DX_CLASS_DISK_EXTENT, "DiskExtent"},
    {DX_CLASS_LOGICAL_DISK_LOCAL, "LogicalDiskLocal"},
    {DX_CLASS_LOGICAL_DISK_EXTERNAL, "LogicalDiskExternal"},
    {DX_CLASS_FAILED_HOST_CONTROLLER, "FailedHostController"},
    {DX_CLASS_NONKL_CONTROLLER, "NonKestrelController"},
    {DX_CLASS_NONKL_PHYSICAL_DISK, "NonKestrelPhysicalDisk"},
};

}  // namespace

const std::vector<ClassRelation>* relationList(std::uint32_t parentClass) {
    for (const RelationEntry& entry : kRelations) {
        if (entry.parent == parentClass) {
            return entry.children;
        }
    }
    return nullptr;
}

// Checks the direct children first, then descends depth first. DX_CLASS_DISK_EXTENT from
// DX_CLASS_HOST_CONTROLLER is found by way of RemoteDevice and then LogicalDisk, whose list has
// it. A class is not reachable from itself unless its list names it, as RemoteDevice's does.
bool isReachable(std::uint32_t target, std::uint32_t from) {
    const Relations* children = relationList(from);
    if (children == nullptr) {
        return false;
    }
    for (const ClassRelation& child : *children) {
        if (child.childClass == target) {
            return true;
        }
    }
    for (const ClassRelation& child : *children) {
        // Only a direct self-reference is skipped and no visited set is kept, so the tables must
        // not gain a longer cycle, such as two classes that list each other.
        if (child.childClass != from && isReachable(target, child.childClass)) {
            return true;
        }
    }
    return false;
}

const char* className(std::uint32_t classCode) {
    for (const NameEntry& entry : kClassNames) {
        if (entry.code == classCode) {
            return entry.name;
        }
    }
    // An empty string instead of null lets the result be printed or compared without a check.
    return "";
}
