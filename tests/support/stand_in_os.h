#pragma once

// The operating-system side of the stand-in back ends: services that keep
// every call on the test's thread and in still time, the services object
// built from them, and the constructors the driver core's seams take.

#include <cstdint>
#include <mutex>

#include "driver/api/os_interface.h"
#include "driver/api/root.h"
#include "driver/chain/routing.h"

namespace TestSupport {

// For tests that run on one thread.
class NoMutex : public OperatingSystem::Mutex {
public:
    void lock() override {}
    void unlock() override {}
};

class RealMutex : public OperatingSystem::Mutex {
public:
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Every call runs on the caller's thread, whatever its time-out.
class InlineExecutor : public OperatingSystem::AsynExecutor {
public:
    int execute(RunFunction run, NoStackArg* argument, bool destroyArgument, std::int32_t timeoutSeconds) override;
};

// A clock that never moves; sleeps return at once.
class StillTime : public OperatingSystem::TimeService {
public:
    DexmoTimestamp now() override { return DexmoTimestamp{}; }
    std::uint32_t secondsSince(const DexmoTimestamp&) override { return 0; }
    void sleepSeconds(std::int32_t) override {}
};

// The services object built from the given services.
template <class MutexType, class ExecutorType = InlineExecutor, class TimeType = StillTime>
class StandInOs : public OperatingSystem::DefaultWindows {
public:
    Common::shared_ptr<OperatingSystem::Mutex> createMutex() override
    {
        return Common::shared_ptr<OperatingSystem::Mutex>(new MutexType);
    }
    Common::shared_ptr<OperatingSystem::AsynExecutor> createAsynExecutor() override
    {
        return Common::shared_ptr<OperatingSystem::AsynExecutor>(new ExecutorType);
    }
    Common::shared_ptr<OperatingSystem::TimeService> createTimeService() override
    {
        return Common::shared_ptr<OperatingSystem::TimeService>(new TimeType);
    }
};

// The services-object constructors: the IA-64 variant never builds, the
// default one does.
template <class Os>
OperatingSystem::OsInterface* buildIa64Os(bool& success)
{
    success = false;
    return new Os;
}

template <class Os>
OperatingSystem::OsInterface* buildDefaultOs(bool& success)
{
    success = true;
    return new Os;
}

template <class Os>
void installOs()
{
    OperatingSystem::setOsConstructors(&buildIa64Os<Os>, &buildDefaultOs<Os>);
}

// A driver of the given routing with nothing of its own.
template <class Base>
class AbsentDriver : public Base {
public:
    explicit AbsentDriver(ChainRef parent) : Base(ContextRef(), parent) {}
};

// Back-end constructors: one that loads the stand-in driver, one that never
// loads.
template <class Base, class Built>
Base* loadDriver(ChainRef parent, bool& success)
{
    success = true;
    return new Built(parent);
}

template <class Base>
Base* skipDriver(ChainRef parent, bool& success)
{
    success = false;
    return new AbsentDriver<Base>(parent);
}

// Constructors where only the given array-controller driver loads.
template <class ArrayDriver>
Driver::BackEndConstructors onlyArrayDriver()
{
    return Driver::BackEndConstructors{&loadDriver<Driver::DefaultWindowsCissDriver, ArrayDriver>,
                                       &skipDriver<Driver::DefaultWindowsNonKestrel>,
                                       &skipDriver<Driver::DefaultWindowsDorviDriver>,
                                       &skipDriver<Driver::DefaultWindowsVarskDriver>};
}

// Drops the driver core's root and the services object a test left behind.
void closeDriver();

}  // namespace TestSupport
