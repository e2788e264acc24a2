#include "operations/write/firmware/rom_variables.h"

#include "driver/api/dexmo_api.h"
#include "driver/api/dexmo_types.h"

bool RomVariablesSupported()
{
    return DexmoRomVariablesAvailable() != kDXSErrUnsupported;
}
