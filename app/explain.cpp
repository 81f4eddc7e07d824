/*
 * Runs the robot's reply logic on one typed message outside a live session. ExplainReceived wraps
 * the text as the router would hand it on. ExplainInFolder loads a folder's settings, keyword
 * library and plugins into objects local to the call and passes them, with that text, to
 * ExplainReply. ExplanationLines turns the result into printable lines.
 */
#include "app/explain.h"

#include "plugins/host.h"
#include "settings/settings_store.h"

namespace lanxi {

// The text piece as the service writes it in JSON, with its closing quote (a group's or
// temporary chat's with its opening one as well).
std::string ExplainReceived(ExplainChat chat, const std::string& text) {
    // Only group and temporary-chat text opens with a quote, because a friend message arrives
    // without its first one. Example: the text a"b comes out as "a\"b" for a group and as a\"b"
    // for a friend.
    std::string received = chat == ExplainChat::Friend ? "" : "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A double-byte character goes whole: its second byte may be a backslash's.
        if (static_cast<unsigned char>(c) >= 0x81 && i + 1 < text.size()) {
            received += text.substr(i++, 2);
            continue;
        }
        // Only quote, backslash and line feed are escaped here; every other byte is copied as it
        // is.
        if (c == '"' || c == '\\') received += '\\';
        if (c == '\n') {
            received += "\\n";
            continue;
        }
        received += c;
    }
    return received + "\"";
}

Explanation ExplainInFolder(const std::string& folder, const SystemConfig& config, ExplainChat chat,
                            const std::string& message, const std::string& sender) {
    SettingsHolder settings;
    ReplyLibrary library;
    GroupRuleTable rules;
    SettingsStore store(folder, settings, library, rules);
    store.LoadReplyLibrary();
    store.LoadSettings();
    store.CaptureSettings();
    PluginHost plugins(folder, PluginHostOptions{.helperProgram = {},
                                                 .timeLimitMs = config.PluginTimeLimitMs,
                                                 .memoryLimitMb = static_cast<std::size_t>(config.PluginMemoryMb)});
    plugins.ScanPlugins();
    plugins.LoadPluginStates();
    return ExplainReply(chat, ExplainReceived(chat, message), sender, *settings.Get(), *library.Snapshot(), plugins);
}

// Without an answer the list ends in "answer: none" and has no source line. An answer with no
// reply texts is shown as the command's report. Two replies give "answer, 1 of 2: …" and "answer,
// 2 of 2: …", followed by the source.
std::vector<std::string> ExplanationLines(const Explanation& explanation) {
    std::vector<std::string> lines = explanation.steps;
    if (!explanation.answers) {
        lines.push_back("answer: none");
        return lines;
    }
    if (explanation.replies.empty()) {
        lines.push_back("answer: the command's report");
    } else if (explanation.replies.size() == 1) {
        lines.push_back("answer: " + explanation.replies[0]);
    } else {
        for (std::size_t i = 0; i < explanation.replies.size(); ++i)
            lines.push_back("answer, " + std::to_string(i + 1) + " of " + std::to_string(explanation.replies.size()) +
                            ": " + explanation.replies[i]);
    }
    lines.push_back("source: " + explanation.source);
    return lines;
}

}  // namespace lanxi
