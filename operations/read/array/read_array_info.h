#pragma once

// The read of an array: the geometry its data drives share, its spares, its
// status and the layout of its logical drives; in the second phase only the
// array's type from its logical drives' split-mirror roles.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/array/array.h"

namespace Operations {

class ReadArrayInfo : public Schema::VisitorArray, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadArrayInfo();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::Array& array) override;

    // True when every data drive answered and is usable.
    bool SurveyDataDrives(Schema::Array& array, bool& erasing);
    void ReadLogicalDriveLayout(Schema::Array& array, bool drivesFailed, bool& erasing, bool& initializing,
                                Core::OperationReturn& result);
    bool AreSpareDrivesLargeEnough(Schema::Array& array);
    bool HasFailedDrivesFromPredictiveSpareRebuild(Schema::Array& array);
    void RefreshArrayType(Schema::Array& array);
};

// The letter label of an array: A to Z, then AA, AB and on.
class ReadArrayPresentation : public Schema::VisitorArray, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadArrayPresentation();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::Array& array) override;
};

// The bijective base-26 letters of number + 1.
Common::string ArrayLabel(std::uint16_t number);

// The logical drive whose signature is this one's other-volume signature,
// searched in the storage domain of the drive's parent; null when either
// signature is missing or none matches.
Common::shared_ptr<Core::Device> FindSplitMirrorPartner(Common::shared_ptr<Core::Device> logicalDrive);

// Enters the array reads into the registration tables; once per process.
void RegisterArrayReadOperationClasses();

} // namespace Operations
