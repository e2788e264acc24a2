#pragma once

namespace Core {

// A holder of a private copy of the device tree.
class CloneConsumer {
public:
    virtual ~CloneConsumer();
};

} // namespace Core
