#pragma once

// The system ROM variables that configure the server's boot, reached through
// the driver interface's ROM-variable request. Every use of a ROM variable
// asks here first whether the driver interface offers them at all.

// True unless the driver interface answers that it has no ROM-variable access.
bool RomVariablesSupported();
