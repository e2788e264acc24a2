#pragma once

#include <cstdint>

#include "driver/api/dexmo_api.h"

// Visitor of the subtree walk.
class ApiHandlerOperation {
public:
    virtual void enterObject(DexmoHandle object, bool matches) = 0;
    virtual void leaveObject() = 0;
    virtual ~ApiHandlerOperation() {}
};

// Walks the object and, for each child class that is the filter or may lead
// to it (filter 0: every class), its children by index; this is what makes
// discovery happen below a device class. The visitor may be null.
void walkSubtree(DexmoAPIInterface* start, std::uint32_t classFilter, ApiHandlerOperation* visitor);
