// The product's host: a server, whose devices the operating system opens.
// Only the product build has it; the others take the stand-in's.
#ifdef ZRN_PLATFORM_API

#include "platform/platform_host.h"

namespace PlatformHost {

void connectDevices() {}

std::string runProblem() {
    return std::string();
}

}  // namespace PlatformHost

#endif
