/*
 * Assembles what a front end hands the robot. LinuxPlatform fills the four service slots with
 * their Linux implementations. LoadSystemConfig reads the folder's system.ini and, when a server
 * is given, replaces its endpoints.
 */
#include "app/launch.h"

#include "platform/credential_store.h"
#include "platform/platform.h"
#include "platform/x11_windows.h"

namespace lanxi {

PlatformServices LinuxPlatform() {
    PlatformServices services;
    services.Programs = std::make_unique<SpawnProgramStarter>();
    services.Windows = std::make_unique<XcbWindowSystem>();  // connects on first use only
    services.Time = std::make_unique<SystemClock>();
    services.Credentials = MakeSecretServiceStore();
    return services;
}

SystemConfig LoadSystemConfig(const std::string& folder, const std::string& server) {
    SystemConfig config = ReadSystemConfig(folder + "config/system.ini");
    // An empty server keeps the endpoints read from the file.
    if (!server.empty()) config.Endpoints = EndpointsAt(server);
    return config;
}

}  // namespace lanxi
