#pragma once

// A plaintext (unencrypted) volume on a controller that encrypts: the login
// it needs, the capability that asks for it, and the key command that makes
// each new volume plaintext.

#include <cstdint>

#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"

class PlaintextVolume {
public:
    explicit PlaintextVolume(Schema::ArrayController& controller);
    ~PlaintextVolume();
    PlaintextVolume(const PlaintextVolume&) = delete;
    PlaintextVolume& operator=(const PlaintextVolume&) = delete;

    // Adds the plaintext class (and, without an open login, its password
    // and role classes) to the capability root of an encrypting controller.
    static void AddCapability(Schema::ArrayController& controller, Core::Capability& root);

    // Logs in with the operation's password where the volume needs it;
    // a refusal goes into the result. encrypting: the controller encrypts
    // with mixed volumes.
    void Begin(const Core::DeviceOperation& operation, bool encrypting, Core::OperationReturn& result);
    // Makes the written logical drive plaintext; failures go into the result.
    void MakePlaintext(std::uint16_t logicalDrive, Core::OperationReturn& result);
    // Undoes a login Begin made.
    void End();

private:
    Schema::ArrayController& m_controller;
    bool m_loggedIn;
};
