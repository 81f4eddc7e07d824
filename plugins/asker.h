#pragma once
// What the robot's commands and reply engine ask of the plugin host.

#include <string>
#include <vector>

namespace lanxi {

// One plugin whose trigger the message met, and what came of asking it.
struct PluginAsked {
    std::string file;     // GBK, as the plugin list shows it
    std::string trigger;  // the trigger's start text
    std::string answer;   // "" when it had nothing to say
    std::string fault;    // why no answer came (failed, timed out), or ""
};

// The plugins' answer with where it came from.
struct PluginAnswer {
    std::string text;  // "" when no plugin answered
    std::string file;
    std::string trigger;
    std::vector<PluginAsked> asked;  // in the order they were asked
};

class PluginAsker {
public:
    virtual ~PluginAsker() = default;
    // The first non-empty answer of an enabled plugin whose trigger the message meets, or "".
    virtual std::string AskPlugins(const std::string& message) = 0;
    // The same, telling which plugin answered and what each one asked said.
    virtual PluginAnswer AskPluginsWhy(const std::string& message) {
        PluginAnswer answer;
        answer.text = AskPlugins(message);
        return answer;
    }
    // One line per enabled plugin, for the command replies and the help text.
    virtual std::string PluginLines() = 0;
};

}  // namespace lanxi
