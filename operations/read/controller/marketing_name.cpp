/*
 * Turns a controller's code name into the product name to display. The rows are copied once into a
 * map keyed by the full attribute value, and each call then looks up the device's name in it. A
 * default based on location covers devices with no name or with a name that has no row.
 */
#include "common/map.h"
#include "operations/read/controller/controller_read_passes.h"

namespace Operations {

namespace {

// One table entry; both strings are literals, so the pointers stay valid for the life of the
// program.
struct NameRow {
    const char* key;
    const char* text;
};

// Code name (without the ATTR_VALUE_CONTROLLER_NAME_ prefix) to display text.
const NameRow kRows[] = {
    {"VOSKEN", "Kestrel Vosken 2i"},
    {"PELVORN", "Kestrel Pelvorn 4i"},
    {"TREVIK", "Kestrel Trevik 6i"},
    {"CRASLO", "Kestrel Craslo 8i"},
    {"VELDRIS", "Kestrel Veldris 2e"},
    {"WOMBREL", "Kestrel Wombrel 4e"},
    {"BRASSELT", "Kestrel Brasselt 8e"},
    {"HALVORIQ", "Kestrel Halvoriq 16i"},
    {"PRELLIQ", "Kestrel Prelliq 2i"},
    {"UMBRIKEL", "Kestrel Umbrikel 4i"},
    {"TORMANT_4I_4E", "Kestrel Tormant 4i4e"},
    {"TORMANT_4I_4E_ENCRYPTING", "Kestrel Tormant 4i4e Secure"},
    {"TORMANT_8E", "Kestrel Tormant 8e"},
    {"TORMANT_8E_ENCRYPTING", "Kestrel Tormant 8e Secure"},
    {"SILVARQ", "Kestrel Silvarq 4i"},
    {"GRISMONT", "Kestrel Grismont 8i"},
    {"WENBARIK", "Kestrel Wenbarik 4i"},
    {"TAVELLIN", "Kestrel Tavellin 8i"},
    {"PIXOREN", "Kestrel Pixoren 8i"},
    {"PIXOREN_ENCRYPTING", "Kestrel Pixoren 8i Secure"},
    {"GENERIC", "Unknown Kestrel"},
    {"MARDEK", "Kestrel Mardek 4i"},
    {"ICH10R_AHCI_SOFTWARE_RAID", "Kestrel Chipset Software RAID"},
    {"OSTRAVEN", "Kestrel Ostraven 6e"},
    {"BALDORIN", "Kestrel Baldorin Modular"},
    {"MUNDAVE", "Kestrel Mundave 8i"},
    {"TORESKA", "Kestrel Toreska 4e"},
    {"DRAMOLIN", "Kestrel Dramolin Modular"},
    {"ZILTRA", "Kestrel xxx"},
    {"FOLVANE", "Kestrel Folvane 2e"},
    {"SORNEVA", "Kestrel Sorneva 6i"},
    {"HUXTARIN", "Kestrel xxx"},
    {"BRAMOSK", "Kestrel Bramosk 4i"},
    {"LUMPRIX", "Kestrel Lumprix 8e"},
    {"ZENDARO", "Kestrel Zendaro 4i"},
    {"WALMIRO", "Kestrel Walmiro 8i"},
    {"GOVRANT", "Kestrel Govrant 2i"},
    {"NOSTRAV", "Kestrel Nostrav 4e"},
    {"ISKELD", "Kestrel Iskeld 4i"},
    {"PONDERAX", "Kestrel Ponderax 8i"},
    {"DEVORIK", "Kestrel Devorik 6i"},
    {"VRENTIC", "Kestrel Vrentic 2e"},
    {"OBELTRA", "Kestrel Obeltra 4i"},
    {"QUENDRIL", "Kestrel Quendril 8i Secure"},
    {"FARNOST", "Kestrel Farnost Modular"},
    {"TILVEROK", "Kestrel Tilverok 4i"},
    {"CHALVORN_SAS", "Kestrel Chalvorn SAS Adapter"},
    {"PLUMVEK", "Kestrel Plumvek 2i"},
    {"ORNIVAX", "Kestrel Ornivax 4i"},
    {"QUARZEL", "Kestrel Quarzel Embedded"},
    {"BRISSEL", "Kestrel Brissel 8e"},
    {"HESTRIM_CL", "Kestrel Hestrim CL"},
    {"HESTRIM_EL", "Kestrel Hestrim EL"},
    {"DORBISH", "Kestrel Dorbish 4i"},
    {"JOSSEL", "Kestrel Jossel 8i"},
    {"QUILBRO", "Kestrel Quilbro 16i"},
    {"ORVANTE", "Kestrel Orvante 4e"},
    {"FOSK", "Kestrel Fosk 2i"},
    {"NOLVISH", "Kestrel Nolvish 8i"},
    {"TENDRIBA", "Kestrel Tendriba 4i"},
    {"YORVA", "Kestrel Yorva 8e"},
    {"GORMISH", "Kestrel Gormish 2e"},
    {"TALVENE", "Kestrel Talvene 4i"},
    {"QUORVEL_LSI", "Kestrel Quorvel Embedded SAS"},
    {"QUORVEL_AHCI", "Kestrel Quorvel Embedded SATA"},
    {"KULDA", "Kestrel Kulda 8i"},
    {"REBSIN", "Kestrel Rebsin 4i"},
    {"V318I", "Kestrel V318i"},
    {"V718M", "Kestrel V718m"},
    {"Q612I", "Kestrel Q612i"},
    {"V518I", "Kestrel V518i"},
    {"V818I", "Kestrel V818i"},
    {"V518", "Kestrel V518"},
    {"V519", "Kestrel V519"},
    {"V316", "Kestrel V316"},
    {"V819", "Kestrel V819"},
    {"Q612", "Kestrel Q612"},
    {"Q613", "Kestrel Q613"},
    {"Q614", "Kestrel Q614"},
    {"VELTOSK", "Kestrel Veltosk Embedded"},
};

// Holds the one map shared by all calls. Being a function-local static, it is constructed on first
// use and starts empty, which is what tells the caller to fill it.
Common::map<Common::string, Common::string>& NameTable()
{
    static Common::map<Common::string, Common::string> table;
    return table;
}

} // namespace

Common::string GetControllerMarketingName(Core::Device& device)
{
    Common::map<Common::string, Common::string>& table = NameTable();
    // The first call finds the map empty and fills it; since kRows has entries, later calls skip
    // the loop. A row added to kRows needs no other change here.
    if (table.empty()) {
        for (const NameRow& row : kRows) {
            // The prefix is added because the device attribute holds the full value: VOSKEN is
            // stored under ATTR_VALUE_CONTROLLER_NAME_VOSKEN. Assignment through [] means that if
            // a key appeared twice, the later row would win.
            table[Common::string("ATTR_VALUE_CONTROLLER_NAME_") + row.key] = row.text;
        }
    }
    // The defaults go from least to most specific, so a remote controller whose name has no row
    // ends as Modular Kestrel.
    Common::string result = "Kestrel";
    if (device.HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
        result = "Modular Kestrel";
    }
    if (device.HasAttribute("ATTR_NAME_CONTROLLER_NAME")) {
        Common::map<Common::string, Common::string>::iterator it =
            table.find(device.GetAttributeString("ATTR_NAME_CONTROLLER_NAME"));
        // A matching row replaces either default, whatever the location. The GENERIC code has its
        // own row, so it gives Unknown Kestrel and not the default.
        if (it != table.end()) {
            result = it->second;
        }
    }
    return result;
}

} // namespace Operations
