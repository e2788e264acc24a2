#pragma once

// Ways of reading device facts as text shared by the capture, the actioneers
// and the operation helpers. None of them changes a device; each takes its
// device as a counted reference for the duration of the call.

#include <string>

#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"

// True when the device has the public attribute; text is its value. Absent:
// false and an empty text. No device: false and the text untouched.
bool getAttribute(Common::shared_ptr<Core::Device> device, const Common::string& name, std::string& text);
bool getAttributeCommon(Common::shared_ptr<Core::Device> device, const Common::string& name,
                        Common::string& text);
// The same for a private attribute, read as the held value's text.
bool getPrivateAttribute(Common::shared_ptr<Core::Device> device, const Common::string& name, std::string& text);
// The same, but the text is the value's English display text.
bool getAttributeDisplay(Common::shared_ptr<Core::Device> device, const Common::string& name, std::string& text);

// An array's data and spare drives and the unassigned drives of a storage
// system or controller (from the associations), then every child; with a
// non-empty type only the devices of that ATTR_NAME_TYPE.
Common::list<Common::shared_ptr<Core::Device>> relatedDevices(Common::shared_ptr<Core::Device> device,
                                                              const std::string& typeFilter);

// The driveAddress of every drive of the association, joined with ",".
std::string driveAddressList(Common::shared_ptr<Core::Device> device, const Common::string& associationName);
// "port:box:bay", "box:bay", "bus+1:id" for parallel SCSI, or "Unknown".
std::string driveAddress(Common::shared_ptr<Core::Device> drive);
// The DRIVETYPE script word of an ATTR_VALUE_INTERFACE_ value; empty for
// interfaces without one.
std::string interfaceWord(const std::string& interfaceValue);
// "146 GB, SAS": nominal capacity and interface display text.
std::string driveSizeAndInterface(Common::shared_ptr<Core::Device> drive);

// A stripe size of 8 to 4096 KiB in steps of 8 as 512-byte blocks; empty
// for any other value.
Common::string kilobytesToBlocksText(const Common::string& kilobytes);
// Half a positive block count, truncated; empty for 0 and below.
Common::string blocksToKilobytesText(const Common::string& blocks);

// "ATTR_VALUE_CACHE_RATIO_25_75" gives read "25" and write "75".
void splitCacheRatio(const std::string& value, std::string& read, std::string& write);

// True when the file opens for reading; it is closed again at once.
bool fileExists(const Common::string& fileName);
