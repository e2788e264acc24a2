/*
 * Hands the driver-interface core the constructors of its four Windows back ends.
 */
#include "platform/windows/loader/back_ends.h"

#include "driver/api/root.h"
#include "platform/windows/backend/ciss_driver.h"
#include "platform/windows/fibre/dorvi_driver.h"
#include "platform/windows/nonkestrel/nonkestrel_driver.h"
#include "platform/windows/varsk/varsk_driver.h"

namespace Driver {

void installWindowsBackEnds() {
    // The order is positional and must match what BackEndConstructors expects.
    setBackEndConstructors(
        BackEndConstructors{&buildWindowsCissDriver, &buildWindowsNonKestrel, &buildWindowsDorviDriver, &buildWindowsVarskDriver});
}

}  // namespace Driver
