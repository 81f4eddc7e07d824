#pragma once
// What the robot's commands and reply engine ask of the plugin host.

#include <string>

namespace lanxi {

class PluginAsker {
public:
    virtual ~PluginAsker() = default;
    // The first non-empty answer of an enabled plugin whose trigger the message meets, or "".
    virtual std::string AskPlugins(const std::string& message) = 0;
    // One line per enabled plugin, for the command replies and the help text.
    virtual std::string PluginLines() = 0;
};

}  // namespace lanxi
