/*
 * Runs an executor's function before returning, and at closing tears down the driver root ahead of
 * the services object.
 */
#include "tests/support/stand_in_os.h"

#include "driver/api/root.h"

namespace TestSupport {

int InlineExecutor::execute(RunFunction run, NoStackArg* argument, bool destroyArgument, std::int32_t)
{
    run(argument);
    if (destroyArgument) {
        delete argument;
    }
    return 0;
}

void closeDriver()
{
    DexmoRoot::teardown();
    OperatingSystem::releaseInstance();
}

}  // namespace TestSupport
