#pragma once
// lanxi-cli --explain: what the robot of the working folder would answer one message, and
// why. Nothing is signed in and nothing is sent.

#include <string>
#include <vector>

#include "robot/explain.h"
#include "settings/system_config.h"

namespace lanxi {

// Reads the settings, keyword library and plugins of `folder` ("" or ending in "/") and
// explains `message` (GBK). The plugins are asked through the helper, as the robot asks them.
Explanation ExplainInFolder(const std::string& folder, const SystemConfig& config, ExplainChat chat,
                            const std::string& message, const std::string& sender);

// The message as the router hands it on to the responder (the text piece as the service
// writes it in JSON, with its quotes), so that keywords and triggers meet what they meet live.
std::string ExplainReceived(ExplainChat chat, const std::string& text);

// The explanation as lines of GBK text: the steps, the answer (or its draw) and the source.
std::vector<std::string> ExplanationLines(const Explanation& explanation);

}  // namespace lanxi
