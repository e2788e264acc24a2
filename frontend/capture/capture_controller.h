#pragma once

// The capture's snapshot of one root child: a local array controller, or a
// storage system with the array controllers inside it. Written by the text
// and XML writers; matched by the actioneers against CONTROLLER= values.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "frontend/capture/capture_records.h"

class CaptureController {
public:
    // Slot number of a controller whose slot is ATTR_VALUE_SLOT_UNKNOWN: after
    // every controller with a slot.
    static const int32_t UNKNOWN_SLOT_NUMBER = 16777215;

    explicit CaptureController(Common::shared_ptr<Core::Device> device);
    ~CaptureController();
    CaptureController(const CaptureController&) = delete;
    CaptureController& operator=(const CaptureController&) = delete;

    void read(Common::shared_ptr<Core::Device> device);
    void readLocalIdentity(Common::shared_ptr<Core::Device> device);
    void readStorageSystemIdentity(Common::shared_ptr<Core::Device> device);
    void addArray(Common::shared_ptr<Core::Device> device);
    void addInitiator(Common::shared_ptr<Core::Device> device);

    std::string getId() const { return idText; }
    std::string getModel() const { return model; }
    Common::shared_ptr<Core::Device> getDevice() const { return device; }

    // True when the CONTROLLER= value names this controller: by id, node WWN,
    // box name or serial text ignoring case, or by id with blanks removed. A
    // value that trims to nothing names no controller, and an empty field is
    // never a match.
    bool matches(std::string value) const;
    bool needsNewerSoftware() const;
    // The capture order: local controllers first, by slot number; then the
    // others by serial text.
    bool precedes(const CaptureController& other) const;
    bool isLocal() const { return location == "Local"; }
    // Upgrade required or incompatible cache module: only comments are written.
    bool isBlocked() const;

    void writeIni(std::FILE* file) const;
    void writeXml(std::FILE* file) const;

    Common::shared_ptr<Core::Device> device;
    bool isStorageSystem;
    std::string idText;
    std::string slotText;
    int32_t slotNumber;
    std::string boxName;
    std::string nodeWwnText;
    std::string activeControllerWwnText;
    std::string readCache;
    std::vector<std::string> unassignedDrivesWithNotes;
    std::vector<std::string> unassignedDrivesWithInterface;
    std::string writeCache;
    std::string rebuildPriority;
    std::string expandPriority;
    std::string surfaceAnalysisDelay;
    std::string surfaceAnalysisMode;
    std::string model;
    std::string chassisName;
    std::string sspState;
    std::string preferredPathMode;
    std::string serialText;
    std::string firmwareVersion;
    std::string firmwareBuild;
    std::string optionRomRevision;
    std::string optionRomBuild;
    std::string driveWriteCache;
    std::string noBatteryWriteCacheSupport;
    std::string noBatteryWriteCache;
    std::string firmwareFamily;
    std::string status;
    std::string controllerState;
    std::string bootVolumePrimary;
    std::string bootVolumeSecondary;
    bool hasIoCabinet;
    std::string ioCabinet;
    std::string ioBay;
    std::string ioChassis;
    std::string mnpDelay;
    std::string repairPolicy;
    std::string degradedPerformanceOptimization;
    std::string elevatorSort;
    std::string queueDepth;
    std::string predictiveSpareRebuild;
    std::string splitCache;
    std::string location;
    std::string driverName;
    std::string driverVersion;
    std::string encryptionEnabled;
    std::string encryptionStandaloneMode;
    std::string encryptionMixedVolumes;
    std::string ioBypassSupport;
    std::string cacheStatus;
    std::vector<std::unique_ptr<Array>> arrays;
    std::vector<std::unique_ptr<Initiator>> initiators;

private:
    std::string firmwareLabel() const;
    bool cacheAsComments() const;
    bool writesNoBatteryWriteCache() const;
    std::string predictiveSpareWord() const;
};
