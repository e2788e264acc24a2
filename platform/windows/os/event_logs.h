#pragma once

// The controller and fibre drivers' event logs in the registry: per
// controller a FIFO of event records with its counters, and the list of the
// controller's subdevices. The operating-system object polls them through
// its two change reporters; each poll compares the registry with the state
// of the previous poll and answers what changed.

#include <cstdint>
#include <list>
#include <string>

#include "driver/api/os_interface.h"
#include "platform/win32_api.h"

namespace OperatingSystem {

namespace EventLogs {

struct SubdeviceFifoState {
    std::string keyName;
    std::uint32_t fifoIndex = 0;
    std::uint32_t eventCount = 0;
    std::uint32_t wrapBoundary = 0;
};

struct ControllerFifoState {
    std::string keyName;
    std::uint32_t scsiPort = 0;
    std::uint32_t fifoIndex = 0;
    std::uint32_t eventCount = 0;
    std::uint32_t wrapBoundary = 0;
    std::uint32_t subdeviceCount = 0;
    std::list<SubdeviceFifoState> subdevices;
};

struct SubdeviceTopoState {
    std::string keyName;
    std::uint32_t scsi3Address = 0;
    std::uint32_t wrapBoundary = 0;
};

struct ControllerTopoState {
    std::uint32_t scsiPort = 0;
    std::string keyName;
    std::uint32_t subdeviceCount = 0;
    std::list<SubdeviceTopoState> subdevices;
};

struct FcControllerState {
    std::string keyName;
    std::uint32_t scsiPort = 0;
    std::string controllerPath;
    std::uint32_t fifoIndex = 0;
    std::uint32_t eventCount = 0;
    std::uint32_t wrapBoundary = 0;
};

// One array-controller driver service: its "Logs" key and controller key prefix.
template <class Record>
struct ServiceState {
    std::string keyPath;
    std::string prefix;
    std::list<Record> controllers;
};

// "\\.\Scsi%d:".
std::string portName(std::uint32_t port);

}  // namespace EventLogs

// The state between firmware-event polls.
class OsFwEventContext : public MemoryManaged {
public:
    OsFwEventContext();
    EventLogs::ServiceState<EventLogs::ControllerFifoState> cissService;
    EventLogs::ServiceState<EventLogs::ControllerFifoState> cissEService;
    std::list<EventLogs::FcControllerState> fibre;
};

// The state between topology polls.
class OsTopoContext : public MemoryManaged {
public:
    OsTopoContext();
    EventLogs::ServiceState<EventLogs::ControllerTopoState> cissService;
    EventLogs::ServiceState<EventLogs::ControllerTopoState> cissEService;
    std::list<EventLogs::FcControllerState> fibre;
};

// The two change reporters of the operating-system object.
class DriverEventLogReporters : public CcChangeReporter<ChangeReporter::FwEventChange>,
                                public CcChangeReporter<ChangeReporter::TopologyChange> {
public:
    // Event records written since the previous poll; the first poll only records the state.
    void collectChanges(const ReporterState& previous, ReporterState& next,
                        std::list<ChangeReporter::FwEventChange>& changes) override;
    // Controllers that appeared, vanished or changed their number of subdevices.
    void collectChanges(const ReporterState& previous, ReporterState& next,
                        std::list<ChangeReporter::TopologyChange>& changes) override;

    static void pollFirmwareEvents(std::list<EventLogs::ControllerFifoState>* previous,
                                   EventLogs::ServiceState<EventLogs::ControllerFifoState>& next,
                                   std::list<ChangeReporter::FwEventChange>& changes);
    static void pollTopologyEvents(std::list<EventLogs::ControllerTopoState>* previous,
                                   EventLogs::ServiceState<EventLogs::ControllerTopoState>& next,
                                   std::list<ChangeReporter::TopologyChange>& changes);
    static void pollFcFirmwareEvents(std::list<EventLogs::FcControllerState>* previous,
                                     std::list<EventLogs::FcControllerState>& next,
                                     std::list<ChangeReporter::FwEventChange>& changes);
    static void pollFcTopologyEvents(std::list<EventLogs::FcControllerState>* previous,
                                     std::list<EventLogs::FcControllerState>& next,
                                     std::list<ChangeReporter::TopologyChange>& changes);

    ~DriverEventLogReporters() override {}
};

}  // namespace OperatingSystem
