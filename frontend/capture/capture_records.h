#pragma once

// The capture's records below a controller: one per array, logical drive
// and host initiator, filled once from the device tree and written by the
// text and XML writers. Front-end records, distinct from the device classes
// of the same names.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"

class LogicalDrive {
public:
    explicit LogicalDrive(Common::shared_ptr<Core::Device> device);
    virtual ~LogicalDrive();
    LogicalDrive(const LogicalDrive&) = delete;
    LogicalDrive& operator=(const LogicalDrive&) = delete;

    void read();
    void writeIni(std::FILE* file) const;
    void writeXml(std::FILE* file) const;

    // A caching logical drive (ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE).
    bool isCaching() const;

    Common::shared_ptr<Core::Device> device;
    std::string sectors;
    std::string stripeSize;         // KiB; empty when the controller reports 0
    bool stripeSizeUnreadable;      // it reported 0, no strip size a script takes
    std::string arrayAccelerator;   // display text
    std::string cacheBoardPresent;  // display text of the nearest controller
    std::string size;               // whole MiB
    std::string sizeBlocks;
    std::string raid;               // "5", "1ADM", "50"
    std::string number;             // one-based
    std::string parityGroupCount;
    std::string preferredPath;      // one-based slots joined by ";"
    std::string hidden;
    std::string type;
    std::string primaryLun;         // zero-based
    std::string accelerator;
    std::string volumeUniqueId;
    std::string encryption;         // display text
    bool rapidParityInitialization;
    std::vector<std::string> initiatorsWithAccess;
};

class Array {
public:
    explicit Array(Common::shared_ptr<Core::Device> device);
    virtual ~Array();
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    void read();
    void writeIni(std::FILE* file) const;
    void writeXml(std::FILE* file) const;

    bool isCaching() const;
    // The free space in KiB: the free blocks as a 64-bit count, halved.
    long long freeSpaceKilobytes() const;

    Common::shared_ptr<Core::Device> device;
    std::string label;
    std::string status;             // display text
    std::string driveTypeText;      // display form: "SAS", "Solid State SATA"
    std::string driveTypeWord;      // script word: "SAS", "SATASSD"
    std::string freeBlocks;
    std::string arrayType;
    std::string spareRebuildMode;
    std::string accelerationMode;
    std::vector<std::string> dataDrives;
    std::vector<std::string> dataDrivesWithNotes;
    std::vector<std::string> spareDrives;
    std::vector<std::string> authenticationNotes;  // complete comment lines
    std::vector<std::unique_ptr<LogicalDrive>> logicalDrives;
};

class Initiator {
public:
    explicit Initiator(Common::shared_ptr<Core::Device> device);
    virtual ~Initiator();

    void read(Common::shared_ptr<Core::Device> device);
    void writeXml(std::FILE* file) const;

    std::string connectionName;
    std::string hostMode;
    std::string wwid;
};

// Device text as a capture holds it: a line end or any other control
// character, ';' and the comment marks "<!--" and "-->" each become blanks,
// so nothing a device answers can add a line to a script, start or end a
// comment in it, or be taken for a comment. Every text the records take from
// a device passes here, so both capture forms write the same safe text.
std::string captureText(const std::string& deviceText);
// A public attribute, its display text and a private attribute of the
// device as captureText gives them; empty when absent.
std::string capturedAttribute(const Common::shared_ptr<Core::Device>& device, const char* name);
std::string capturedDisplay(const Common::shared_ptr<Core::Device>& device, const char* name);
std::string capturedPrivateAttribute(const Common::shared_ptr<Core::Device>& device, const char* name);

// The drive address of every drive of the association, in association
// order; withNotes adds " (size, interface)" and a predictive-failure note,
// otherwise withInterface adds ";" and the DRIVETYPE word.
std::vector<std::string> associatedDriveAddresses(Common::shared_ptr<Core::Device> device,
                                                  const Common::string& associationName, bool withNotes,
                                                  bool withInterface);
// The addresses of the unassigned drives at or below the controller.
std::vector<std::string> unassignedDriveAddresses(Common::shared_ptr<Core::Device> controller);
// The dedicated spares of every array of the controller except the one with
// the given label.
std::vector<std::string> dedicatedSpareAddresses(Common::shared_ptr<Core::Device> controller,
                                                 const std::string& label);
// One comment line per data or spare drive whose carrier failed
// authentication.
std::vector<std::string> unauthenticatedDriveNotes(Common::shared_ptr<Core::Device> array);
// The interface of the first drive of the association that reports one:
// display text, or the DRIVETYPE word.
std::string firstDriveInterface(Common::shared_ptr<Core::Device> device, const Common::string& associationName,
                                bool display);
