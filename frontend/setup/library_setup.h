#pragma once

// Preparing the storage-management library before the front end touches a
// device: which (device type, operation) pairs exist in this run, and the
// scripting root, a private copy of the device tree.

#include <cstddef>

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/device/clone_consumer.h"

// One entry of an operation allow-list: an "ATTR_VALUE_TYPE_" name and an
// "OPERATION_" name, compared by exact text.
struct OperationPair {
    const char* type;
    const char* operation;
};

struct OperationAllowList {
    const OperationPair* pairs;
    std::size_t count;
};

// Controller discovery and controller reads only, used by input runs until
// the script's controllers are matched.
OperationAllowList minimalOperationAllowList();
// Everything the capture and the actioneers use.
OperationAllowList fullOperationAllowList();

// Each runs once per process; later calls return at once.
void registerMinimalOperationSet();
void registerFullOperationSet();

// The library set-up of a capture: the full operation set (fullSetup, a
// capture run) or the minimal one (the capture an input run builds), the
// scripting root with the -offline state, and the allowed controller
// families on that root. Answers the scripting root (empty when none could
// be made, or when librarySetUpFault names a fault). Each step happens once
// per process.
Common::shared_ptr<Core::Device> setUpLibrary(bool fullSetup, bool offline);

// What makes the library unusable (a module whose operations could not be
// registered), as text for the error file; empty when nothing does.
Common::string librarySetUpFault();

// A deep copy of the device's tree.
Common::shared_ptr<Core::Device> cloneDevice(Common::shared_ptr<Core::Device> device);

namespace ZRNSSL_PRIVATE {

class _ScriptingGlobals : public Core::CloneConsumer {
public:
    _ScriptingGlobals();
    ~_ScriptingGlobals() override;
    _ScriptingGlobals(const _ScriptingGlobals&) = delete;
    _ScriptingGlobals& operator=(const _ScriptingGlobals&) = delete;

    // Runs once per process: copies the library's root tree into `root`,
    // refreshes the copy and keeps the -offline flag.
    static void createRoot(bool offline);

    // The scripting root; empty until createRoot. Released at exit with the
    // whole copied tree.
    Common::shared_ptr<Core::Device> root;
    // The -offline option.
    bool offline;
};

// The one process-wide instance.
_ScriptingGlobals& scriptingGlobals();

// Tears the scripting root's tree down and lets it go; the run calls it when
// it has finished with the devices.
void releaseScriptingRoot();

} // namespace ZRNSSL_PRIVATE
