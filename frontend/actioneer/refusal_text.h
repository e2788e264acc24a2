#pragma once

// The reasons a refusal of a script's value names after the Part's own
// text: what the capability offers instead, so the user can pick a value
// that is.

#include <string>

#include "core/operation/device_operation.h"
#include "frontend/actioneer/actioneer.h"

// ". Offered on <where>: RAID 0, 1, 1ADM." or ". <Where> offers no RAID
// level." from the operation's capability on the device.
std::string offeredRaidText(ActioneerDevice device, Common::shared_ptr<Core::DeviceOperation> operation,
                            const std::string& where);

// ". Offered for RAID 5: 16, 32, 64 KiB." or ". No strip size is offered
// for RAID 5 on <where>." under the RAID value and parity-group count.
std::string offeredStripeText(ActioneerDevice device, Common::shared_ptr<Core::DeviceOperation> operation,
                              const std::string& raid, const std::string& parityGroups, const std::string& where);

// "this array of 2 drives": where a new logical drive goes.
std::string arrayPlaceText(ActioneerDevice array);

// Why a logical drive does not offer a migration: the reason text of its
// refusal, and where the controller has a battery that is not charged, that
// a migration waits for it.
std::string migrateUnavailableText(ActioneerDevice logicalDrive);
