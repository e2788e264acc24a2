#pragma once

// What the driver-interface core needs of the operating-system layer: its
// services object (the root of every request chain), mutexes, the
// asynchronous executor and the time service. The Windows back ends
// implement these; the core reaches the implementation through the
// constructors registered with setOsConstructors.

#include <cstdint>
#include <list>
#include <string>

#include "common/shared_ptr.h"
#include "driver/api/dexmo_types.h"
#include "driver/chain/request_chain.h"

namespace OperatingSystem {

// Unnamed semaphore of count 1: lock waits without limit; not re-entrant.
class Mutex {
public:
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual ~Mutex() {}
};

class AsynExecutor {
public:
    // Base of every argument handed to execute: destroyable without its type.
    class NoStackArg {
    public:
        virtual ~NoStackArg() {}
    };
    typedef void (*RunFunction)(NoStackArg* argument);

    // Time-out -1 runs on the calling thread and answers 0. Otherwise a worker
    // runs it: 0 answers 1 at once; n > 0 waits up to n seconds, answering 0
    // when it finished and 1 when the time passed (the worker keeps running).
    // 2 when no worker could be started. With destroyArgument set and answer
    // 0 the executor destroys the argument; it never does after answer 1 or 2:
    // after 1 the argument belongs to the still-running call, which frees it
    // itself when it finishes.
    virtual int execute(RunFunction run, NoStackArg* argument, bool destroyArgument, std::int32_t timeoutSeconds) = 0;
    virtual ~AsynExecutor() {}
};

class TimeService {
public:
    virtual DexmoTimestamp now() = 0;
    virtual std::uint32_t secondsSince(const DexmoTimestamp& since) = 0;
    // Does nothing for 0 or less.
    virtual void sleepSeconds(std::int32_t seconds) = 0;
    virtual ~TimeService() {}
};

class OsInterface : public RequestChainNode {
public:
    OsInterface() : RequestChainNode(ContextRef(), ChainRef()) {}
    ~OsInterface() override {}
    virtual Common::shared_ptr<Mutex> createMutex() = 0;
    virtual Common::shared_ptr<AsynExecutor> createAsynExecutor() = 0;
    virtual Common::shared_ptr<TimeService> createTimeService() = 0;
    virtual void refreshVolumeMap() {}
};

// The services object of the process, built on first use; null when neither
// variant could be built (tried again at the next call).
OsInterface* instance();

// Seam to the back ends: each constructor builds its variant and reports
// success through the flag; a failed object is destroyed by the caller.
typedef OsInterface* (*OsConstructor)(bool& success);
void setOsConstructors(OsConstructor ia64Windows, OsConstructor defaultWindows);

// Releases the process-wide reference to the services object (process exit).
void releaseInstance();

}  // namespace OperatingSystem

// ---- Change reporters of the services object ---------------------------------

namespace ChangeReporter {
struct TopologyChange {
    std::string deviceName;
};
// The data block (512 bytes, malloc'd) passes to the receiver, which frees it.
struct FwEventChange {
    std::string deviceName;
    void* data;
    std::uint32_t dataLength;
};
}  // namespace ChangeReporter

// Opaque per-subscription state of a reporter; an empty pointer is "no
// previous state" (the first poll).
typedef Common::shared_ptr<MemoryManaged> ReporterState;

template <class Change>
class CcChangeReporter {
public:
    virtual void collectChanges(const ReporterState& previous, ReporterState& next, std::list<Change>& changes) = 0;
    virtual ~CcChangeReporter() {}
};

// Decimal text ("%u") of an unsigned 32-bit value.
std::string UInt32ToDecimalText(const std::uint32_t* value);
