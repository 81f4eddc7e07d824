#pragma once
// What the robot would answer a message, and why, worked out step by step without sending
// anything or running a command: for the owner who wonders where a reply came from.

#include <string>
#include <vector>

#include "plugins/asker.h"
#include "settings/settings.h"
#include "settings/tables.h"

namespace lanxi {

enum class ExplainChat { Friend, Group, Temp };

struct Explanation {
    std::vector<std::string> steps;  // GBK, one decision a line, in the order the robot takes them
    bool answers = false;            // whether a reply would be queued (for groups: when the draw hits)
    // The reply; several when equally long keywords share the draw. Empty for a built-in
    // command other than the help text: its report is made only when it runs.
    std::vector<std::string> replies;
    std::string source;  // as the send log shows it
};

// `sender` is the account the message would come from; "" leaves the blacklist unchecked.
// The plugins are really asked, as the robot would ask them.
Explanation ExplainReply(ExplainChat chat, const std::string& message, const std::string& sender,
                         const RobotSettings& settings, const KeywordLibrary& library, PluginAsker& plugins);

}  // namespace lanxi
