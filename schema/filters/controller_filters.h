#pragma once

// The shared availability filters that ask about the array controllers a
// device belongs to. Other filters and operations build one as a local,
// apply it and pass its answer on. They read the controllers' own class
// (the ports flag), so they live beside the device classes.

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/filter.h"

// The array controllers at and below the node (the node itself first), in
// walk order; none for an empty node.
Core::DeviceList ArrayControllersAtOrBelow(Common::shared_ptr<Core::Device> node);
// The first of them; empty when there is none.
Common::shared_ptr<Core::Device> FirstArrayControllerAtOrBelow(Common::shared_ptr<Core::Device> node);

// Every controller of the device's storage domain is in good status.
class FilterControllerStatusNoEncryptionLockoutCheck : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// No controller of the storage domain is in HBA mode.
class FilterControllerStatusHBAMode : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// Whether the first array controller at or below the node reports ports:
// the answer FilterSASControllerFeatures gives, without a filter answer to
// make for a caller that needs only this.
bool FirstControllerUsesPorts(const Common::shared_ptr<Core::Device>& node);

// The first controller at or below the device reports ports.
class FilterSASControllerFeatures : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The controller of the domain supports host modes.
class FilterIsHostModeController : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The controller of the domain supports selective storage presentation of
// the second kind.
class FilterIsSSP2Controller : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The status check above, then, on the device itself, the encryption lock of
// an array controller.
class FilterControllerStatus : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The longest leading decimal number of the text (blanks, sign, digits,
// point, exponent), 0 when there is none, narrowed to single precision.
float LeadingDecimalNumber(const Common::string& text);
