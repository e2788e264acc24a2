#pragma once

// Whether two logical drives, split off one mirror, can form one mirror
// again: one of them striped, the other striped or mirrored, holding the
// same data (a mirrored drive's raw blocks count halved).

#include "common/shared_ptr.h"
#include "core/device/device.h"

bool IsSplitMirrorPairCompatible(Common::shared_ptr<Core::Device> controller, Common::shared_ptr<Core::Device> first,
                                 Common::shared_ptr<Core::Device> second);
