/*
 * Builds an in-memory device tree that stands in for a discovered machine, so tests can run
 * capture code against known hardware. Constructing a Machine does all the work: the root is made
 * first, then the constructor adds the root's children one after another, and the build methods
 * hang controllers, drives, arrays and logical drives below them. Physical drives are children of
 * a controller or shelf controller, while arrays reach them through named associations. The public
 * handles let a test change or inspect the main devices afterwards.
 */
#pragma once

// A small discovered machine for the capture-file tests. Root children in
// discovery order: a storage system, local controllers in slots 10, unknown,
// 1 and 2, and a host bus adapter that is never captured.

#include "capture_tree.h"

namespace CaptureTree {

// The handles are shortcuts into the tree under root. Devices without a handle, such as the
// arrays, drives and the host bus adapter, can only be reached by walking down from root or by
// following an association.
struct Machine {
    // Made by the member initialiser, so it exists before the constructor body runs and each build
    // method has a parent to add to. The other handles stay unset until their own build step
    // assigns them.
    DevicePtr root = makeRoot();
    DevicePtr system;
    DevicePtr slot10;
    DevicePtr slotUnknown;
    DevicePtr slot1;
    DevicePtr slot2;

    // Gives each local controller the same baseline: firmware 1.00, low rebuild and expand
    // priorities and an analysis delay of 0. The slot is stored as passed, so it may be a number
    // or the unknown-slot value. A caller that needs other settings overwrites them afterwards, as
    // buildSlot1 does. It is static and takes the root as a parameter, which hides the member of
    // the same name.
    static DevicePtr localController(const DevicePtr& root, const char* slot, const char* model)
    {
        return add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                   {{"ATTR_NAME_SLOT", slot},
                    {"ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL"},
                    {"ATTR_NAME_CONTROLLER_NAME", model},
                    {"ATTR_NAME_FIRMWARE_VERSION", "1.00"},
                    {"ATTR_NAME_REBUILD_PRIORITY", "ATTR_VALUE_REBUILD_PRIORITY_LOW"},
                    {"ATTR_NAME_EXPAND_PRIORITY", "ATTR_VALUE_EXPAND_PRIORITY_LOW"},
                    {"ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED", "0"}});
    }

    // The order of these calls is the order of the root's children. Slot 10 comes before slots 1
    // and 2 on purpose of the layout, so discovery order differs from numeric slot order; swapping
    // calls would change what order-sensitive tests see.
    Machine()
    {
        buildStorageSystem();
        slot10 = localController(root, "10", "Kestrel 200");
        slotUnknown = localController(root, "ATTR_VALUE_SLOT_UNKNOWN", "Kestrel 210");
        // The returned handle is dropped because the adapter remains in the tree as a child of
        // root. It is local like the controllers around it, so location alone does not tell it
        // apart from them; its type does.
        add(root, "ATTR_VALUE_TYPE_HBA", {{"ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL"}});
        buildSlot1();
        buildSlot2();
    }

    // Builds a shelf whose parts are linked in two ways: parent and child for ownership in the
    // tree, associations for data drives, preferred path and host access. The associated devices
    // must exist before they are linked, hence the controller, hosts and drives come before the
    // calls that use them.
    void buildStorageSystem()
    {
        system = add(root, "ATTR_VALUE_TYPE_STORAGE_SYSTEM",
                     {{"ATTR_NAME_MARKETING_NAME", "Kestrel Shelf 70"},
                      {"ATTR_NAME_NODE_NAME", "500143800A1B2C00"},
                      {"ATTR_NAME_CHASSIS_SERIAL_NUMBER", "SHELF0042"},
                      {"ATTR_NAME_BOX_NAME", "Lab & <B>"},
                      {"ATTR_NAME_SSP_STATE", "ATTR_VALUE_SSP_STATE_ENABLED"},
                      {"ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE",
                       "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_EXPLICIT"},
                      {"ATTR_NAME_REBUILD_PRIORITY", "ATTR_VALUE_REBUILD_PRIORITY_MEDIUM"},
                      {"ATTR_NAME_EXPAND_PRIORITY", "ATTR_VALUE_EXPAND_PRIORITY_HIGH"},
                      {"ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED", "1"}});
        // This controller is remote and carries an IO slot in place of the slot attribute that
        // localController sets. IO slots count from 0 and are shown from 1, so "0" appears as path
        // 1 in a logical drive's preferred path.
        DevicePtr controller = add(system, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                                   {{"ATTR_NAME_FIRMWARE_VERSION", "5.10"},
                                    {"ATTR_NAME_WWN_PORT", "500143800A1B2C10"},
                                    {"ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE"},
                                    {"ATTR_NAME_IO_SLOT", "0"}});
        DevicePtr host = add(system, "ATTR_VALUE_TYPE_INITIATOR",
                             {{"ATTR_NAME_CONNECTION_NAME", "backup host"},
                              {"ATTR_NAME_HOST_MODE", "WINDOWS"},
                              {"ATTR_NAME_INITIATOR_ID", "21000024FF2A3B4C"}});
        // A second initiator with only an ID: no connection name, no host mode, and no access
        // association below. It covers the sparse case next to the fully described host.
        add(system, "ATTR_VALUE_TYPE_INITIATOR", {{"ATTR_NAME_INITIATOR_ID", "21000024FF2A3B4D"}});
        DevicePtr array = add(system, "ATTR_VALUE_TYPE_ARRAY",
                              {{"ATTR_NAME_ARRAY_LABEL", "A"},
                               {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
                               {"ATTR_NAME_FREE_BLOCKS", "0"}});
        // The drives belong to the shelf controller, not to the array, and get the addresses
        // 1E:1:1 and 1E:1:2. The array knows them only through the association that follows.
        DevicePtr d1 = drive(controller, "1E", "1", "1");
        DevicePtr d2 = drive(controller, "1E", "1", "2");
        associate(array, "ASSOCIATION_DATA_DRIVE", {d1, d2});
        // With 512-byte blocks, 2097152 blocks are 1024 MiB and a strip of 512 blocks is 256 KiB.
        // The raw drive number 0 is shown as logical drive 1.
        DevicePtr logical = add(array, "ATTR_VALUE_TYPE_LOGICAL_DRIVE",
                                {{"ATTR_NAME_USEABLE_BLOCKS", "2097152"},
                                 {"ATTR_NAME_STRIPE_SIZE", "512"},
                                 {"ATTR_NAME_RAID", "ATTR_VALUE_RAID_1"},
                                 {"ATTR_NAME_DRIVE_NUMBER", "0"},
                                 {"ATTR_NAME_SECTORS", "63"}});
        // A preferred path is reported only when the storage system's submode is explicit, which
        // is set above. Changing that submode to implicit would make this link vanish from the
        // captured record.
        associate(logical, "ASSOCIATION_PREFERRED_PATH", {controller});
        associate(logical, "ASSOCIATION_INITIATOR_WITH_ACCESS", {host});
    }

    void buildSlot1()
    {
        slot1 = localController(root, "1", "Kestrel 800i");
        // Overwrites four of the localController defaults: firmware 1.00 becomes 3.00, the rebuild
        // priority goes from low to high, the expand priority from low to medium, and the analysis
        // delay from 0 to 2. The slot and model remain. The primary boot volume repeats the unique
        // identifier of the logical drive in array A, so change both together.
        setAll(slot1, {{"ATTR_NAME_FIRMWARE_VERSION", "3.00"},
                       {"ATTR_NAME_FIRMWARE_BUILD", "12"},
                       {"ATTR_NAME_QUORVEL_OPTION_ROM_FW_REVISION", "1.04"},
                       {"ATTR_NAME_QUORVEL_OPTION_ROM_FW_BUILD", "7"},
                       {"ATTR_NAME_CONTROLLER_SERIAL_NUMBER", "PZX0001234"},
                       {"ATTR_NAME_DRIVER_NAME", "kestrel"},
                       {"ATTR_NAME_DRIVER_VERSION", "2.1.0"},
                       {"ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE"},
                       {"ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED",
                        "ATTR_VALUE_ENCRYPTION_STANDALONE_MODE_ENABLED_TRUE"},
                       {"ATTR_NAME_CACHE_RATIO", "ATTR_VALUE_CACHE_RATIO_25_75"},
                       {"ATTR_NAME_REBUILD_PRIORITY", "ATTR_VALUE_REBUILD_PRIORITY_HIGH"},
                       {"ATTR_NAME_EXPAND_PRIORITY", "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM"},
                       {"ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED", "2"},
                       {"ATTR_NAME_SURFACE_ANALYSIS_DELAY", "3"},
                       {"ATTR_NAME_DRIVE_WRITE_CACHE", "ATTR_VALUE_DRIVE_WRITE_CACHE_DISABLED"},
                       {"ATTR_NAME_NO_BATTERY_WRITE_CACHE", "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED"},
                       {"ATTR_NAME_BOOT_VOLUME_PRIMARY", "600508B1AA"},
                       {"ATTR_NAME_MNP_DELAY", "60"},
                       {"ATTR_NAME_INCONSISTENCY_REPAIR_POLICY", "ATTR_VALUE_INCONSISTENCY_REPAIR_POLICY_ENABLED"},
                       {"ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION",
                        "ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_DISABLED"},
                       {"ATTR_NAME_ELEVATOR_SORT", "ATTR_VALUE_ELEVATOR_SORT_ENABLED"},
                       {"ATTR_NAME_QUEUE_DEPTH", "ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC"},
                       {"ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE"}});
        // These four values go through setPrivate and not through the list above, so keep them
        // apart when adding attributes.
        setPrivate(slot1, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUORVEL");
        setPrivate(slot1, "ATTR_NAME_IO_BYPASS_SUPPORTED", "ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE");
        setPrivate(slot1, "ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE",
                   "ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_TRUE");
        setPrivate(slot1, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");

        // Shares box 1 and bay 1 with the first drive of array A; only the port, 2I against 1I,
        // tells the two addresses apart. It is also added before the array drives, so it comes
        // earlier among the controller's children.
        associate(slot1, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", {drive(slot1, "2I", "1", "1")});

        // Array A: two SAS drives, no spares, one RAID 5 logical drive.
        DevicePtr a = add(slot1, "ATTR_VALUE_TYPE_ARRAY",
                          {{"ATTR_NAME_ARRAY_LABEL", "A"},
                           {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
                           {"ATTR_NAME_FREE_BLOCKS", "4294967298"}});
        // Elements of a braced list are evaluated from left to right, so bay 1 is added to the
        // controller before bay 2 and child order matches association order.
        associate(a, "ASSOCIATION_DATA_DRIVE", {drive(slot1, "1I", "1", "1"), drive(slot1, "1I", "1", "2")});
        // 4194304 blocks of 512 bytes are 2048 MiB, and 128 blocks make a 64 KiB strip. The
        // array's free space of 4294967298 blocks is 2 more than 32 bits can count, so a reader
        // that cut it to 32 bits would see just 2 blocks.
        add(a, "ATTR_VALUE_TYPE_LOGICAL_DRIVE",
            {{"ATTR_NAME_USEABLE_BLOCKS", "4194304"},
             {"ATTR_NAME_STRIPE_SIZE", "128"},
             {"ATTR_NAME_RAID", "ATTR_VALUE_RAID_5"},
             {"ATTR_NAME_DRIVE_NUMBER", "0"},
             {"ATTR_NAME_SECTORS", "32"},
             {"ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"},
             {"ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "600508B1AA"},
             {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_OFF"}});

        // Array B: degraded solid-state drives on the accelerated path, two roaming spares.
        DevicePtr b = add(slot1, "ATTR_VALUE_TYPE_ARRAY",
                          {{"ATTR_NAME_ARRAY_LABEL", "B"},
                           {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_DEGRADED"},
                           {"ATTR_NAME_FREE_BLOCKS", "1025"},
                           {"ATTR_NAME_ACCELERATION_MODE", "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH"},
                           {"ATTR_NAME_SPARE_REBUILD_MODE", "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING"}});
        // 500118192 blocks of 512 bytes are about 256 GB in decimal units. Size and interface are
        // passed explicitly here; the drives of array A rely on the defaults of drive().
        associate(b, "ASSOCIATION_DATA_DRIVE",
                  {drive(slot1, "1I", "1", "3", "500118192", "ATTR_VALUE_INTERFACE_SATA_SSD"),
                   drive(slot1, "1I", "1", "4", "500118192", "ATTR_VALUE_INTERFACE_SATA_SSD")});
        // Because the array's spare mode is roaming, these spares are not among the dedicated
        // spares that other arrays have to avoid.
        associate(b, "ASSOCIATION_SPARE_DRIVE",
                  {drive(slot1, "1I", "1", "5", "500118192", "ATTR_VALUE_INTERFACE_SATA_SSD"),
                   drive(slot1, "1I", "1", "6", "500118192", "ATTR_VALUE_INTERFACE_SATA_SSD")});
        // Raw number 1 is shown as logical drive 2, and 1048576 blocks are 512 MiB. Unlike the
        // drive in array A, this one is hidden, encrypted and uses the bypass accelerator.
        add(b, "ATTR_VALUE_TYPE_LOGICAL_DRIVE",
            {{"ATTR_NAME_USEABLE_BLOCKS", "1048576"},
             {"ATTR_NAME_STRIPE_SIZE", "512"},
             {"ATTR_NAME_RAID", "ATTR_VALUE_RAID_1ADM"},
             {"ATTR_NAME_DRIVE_NUMBER", "1"},
             {"ATTR_NAME_SECTORS", "32"},
             {"ATTR_NAME_IS_VOLUME_HIDDEN", "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE"},
             {"ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR", "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS"},
             {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON"}});

        // Caching array C with a caching logical drive for logical drive 1.
        DevicePtr c = add(slot1, "ATTR_VALUE_TYPE_ARRAY",
                          {{"ATTR_NAME_ARRAY_LABEL", "C"},
                           {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
                           {"ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE"},
                           {"ATTR_NAME_FREE_BLOCKS", "0"}});
        associate(c, "ASSOCIATION_DATA_DRIVE", {drive(slot1, "1I", "1", "7", "500118192", "ATTR_VALUE_INTERFACE_SAS_SSD")});
        // Raw number 2 is shown as 3, while the primary LUN of 0 is the raw number of the drive in
        // array A. No strip size is set, so its record has an empty strip text without the
        // unreadable flag.
        add(c, "ATTR_VALUE_TYPE_LOGICAL_DRIVE",
            {{"ATTR_NAME_USEABLE_BLOCKS", "409600"},
             {"ATTR_NAME_RAID", "ATTR_VALUE_RAID_0"},
             {"ATTR_NAME_DRIVE_NUMBER", "2"},
             {"ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE"},
             {"ATTR_NAME_PRIMARY_LUN", "0"}});
    }

    // Six unassigned drives: two comment lines.
    void buildSlot2()
    {
        // Keeps the localController defaults unchanged and has no arrays, in contrast to slot 1.
        slot2 = localController(root, "2", "Kestrel 400");
        // Four drives sit on port 1I and two on 2I, with bays running on from 1 to 6. Only the
        // last one overrides size and interface: 286749488 blocks are about 146 GB, on SATA.
        associate(slot2, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE",
                  {drive(slot2, "1I", "1", "1"), drive(slot2, "1I", "1", "2"), drive(slot2, "1I", "1", "3"),
                   drive(slot2, "1I", "1", "4"), drive(slot2, "2I", "1", "5"), drive(slot2, "2I", "1", "6", "286749488",
                                                                                         "ATTR_VALUE_INTERFACE_SATA")});
    }
};

} // namespace CaptureTree
