#pragma once
// What a front end's main hands to the robot: the system configuration (with the --server
// override) and the platform services. Tests hand in recording fakes instead.

#include <memory>
#include <string>

#include "platform/credential_store.h"
#include "platform/platform.h"
#include "settings/system_config.h"

namespace lanxi {

// The platform actions the robot takes. Each is a small interface with a Linux
// implementation and a recording fake in the tests.
struct PlatformServices {
    std::unique_ptr<ProgramStarter> Programs;      // the launcher and the power-off command
    std::unique_ptr<WindowSystem> Windows;         // the game client's windows (X11)
    std::unique_ptr<Clock> Time;                   // the watchdog's time of day
    std::unique_ptr<CredentialStore> Credentials;  // the remembered password
};

// The real services: posix_spawn, X11 through xcb, the system clock, the Secret Service.
PlatformServices LinuxPlatform();

// "config/system.ini" below `folder` ("" or ending in "/"); with `server` ("HOST:PORT", the
// stand-in) every endpoint and page points at that one host.
SystemConfig LoadSystemConfig(const std::string& folder, const std::string& server);

}  // namespace lanxi
