/*
 * Translates hardware identifications into controller names, and names into firmware families,
 * through lazily filled process-wide tables. One pass over ControllerIdRows fills both the
 * identification and the family table, so each lookup that needs them first goes through
 * buildTablesOnce. The bus type table is separate and fills itself on its first request. The
 * generic switch affects only the answer to a missed identification, not the tables.
 */
#include "schema/catalogue/controller_catalogue.h"

#include "common/convert.h"
#include "schema/catalogue/hardware_ids.h"

namespace {

const char GenericName[] = "ATTR_VALUE_CONTROLLER_NAME_GENERIC";
const char UnknownFamily[] = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN";

bool genericControllerSwitch = false;

// Function-local statics, here and in the next two accessors, are constructed on first call, so
// use during another file's static initialisation still finds a live map.
Common::map<unsigned int, Common::string>& busTypeTable()
{
    static Common::map<unsigned int, Common::string> table;
    return table;
}

ControllerIdentificationTable& identificationTable()
{
    static ControllerIdentificationTable table;
    return table;
}

Common::map<Common::string, Common::string>& familyTable()
{
    static Common::map<Common::string, Common::string> table;
    return table;
}

Common::string keyOf(const Schema::HardwareIds::ControllerIdRow& row)
{
    if (row.productId != nullptr)
        return Common::string(row.productId);
    // Vendor 0x7A31 with device 0x5303 packs to 0x7A315303, giving the key "2050052867".
    return UInt32ToString(Schema::HardwareIds::PciIdentification(row.vendorId, row.deviceId));
}

void buildTablesOnce()
{
    ControllerIdentificationTable& identifications = identificationTable();
    // A filled identification table marks both tables as built, so families must be filled in this
    // same call.
    if (!identifications.empty())
        return;
    Common::map<Common::string, Common::string>& families = familyTable();
    families.clear();
    for (const Schema::HardwareIds::ControllerIdRow& row : Schema::HardwareIds::ControllerIdRows) {
        const Common::string name(row.name);
        // The identification listed twice is harmless, since KeysAgree checks at compile time that
        // rows sharing a key share the name.
        identifications.insert(ControllerIdentificationTable::value_type(keyOf(row), name));
        families[name] = Common::string(row.family);
    }
    // No row carries the generic name, so without this entry its family would come back empty
    // instead of unknown.
    families[Common::string(GenericName)] = Common::string(UnknownFamily);
}

} // namespace

Common::string BusTypeName(std::uint32_t busType)
{
    Common::map<unsigned int, Common::string>& table = busTypeTable();
    if (table.empty()) {
        table.insert(Common::map<unsigned int, Common::string>::value_type(0, "ATTR_VALUE_BUS_TYPE_ISA"));
        table.insert(Common::map<unsigned int, Common::string>::value_type(1, "ATTR_VALUE_BUS_TYPE_EISA"));
        table.insert(Common::map<unsigned int, Common::string>::value_type(2, "ATTR_VALUE_BUS_TYPE_PCI"));
        table.insert(Common::map<unsigned int, Common::string>::value_type(3, "ATTR_VALUE_BUS_TYPE_SCSI"));
        table.insert(Common::map<unsigned int, Common::string>::value_type(4, "ATTR_VALUE_BUS_TYPE_FIBRE"));
    }
    return table[busType];
}

Common::string ControllerNameForId(const Common::string& identification)
{
    buildTablesOnce();
    ControllerIdentificationTable& identifications = identificationTable();
    ControllerIdentificationTable::iterator found = identifications.find(identification);
    if (found != identifications.end())
        return found->second;
    // The switch is read at each miss, so changing it takes effect on the next lookup without a
    // rebuild.
    return genericControllerSwitch ? Common::string(GenericName) : Common::string();
}

Common::string ControllerFirmwareFamily(const Common::string& controllerName)
{
    // Called only to get the tables built; the returned name is discarded.
    ControllerNameForId(Common::string());
    Common::map<Common::string, Common::string>& families = familyTable();
    Common::map<Common::string, Common::string>::iterator found = families.find(controllerName);
    if (found != families.end())
        return found->second;
    return Common::string();
}

const ControllerIdentificationTable& ControllerIdentifications()
{
    buildTablesOnce();
    return identificationTable();
}

void SetGenericControllerSwitch(bool on)
{
    genericControllerSwitch = on;
}

bool GenericControllerSwitch()
{
    return genericControllerSwitch;
}
