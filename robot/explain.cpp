/*
 * Rebuilds, as readable steps, the path the responder takes with one message: the blacklist, the
 * command words of the chat kind, the plugins, the group chance, then the keyword library. It
 * calls the responder's own helpers (CommandWordIn, HelpTextOf, the source builders, the library's
 * index), so its steps and sources match what the send log would show. Nothing is queued and no
 * command is run, but the plugins are really asked.
 */
#include "robot/explain.h"

#include <algorithm>
#include <map>

#include "foundation/numbers.h"
#include "robot/reply_engine.h"
#include "robot/responder.h"

namespace lanxi {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The keywords the message contains, longest first, each with the places of its pairs.
std::vector<std::string> ContainedKeywords(const KeywordLibrary& library, const std::string& message) {
    // Keyed by keyword, so duplicate keywords gather their 1-based pair positions on one line, in
    // library order; the map also puts equal-length keywords in byte order, which the stable sort
    // below keeps.
    std::map<std::string, std::vector<std::size_t>> places;
    for (std::size_t i = 0; i < library.pairs.size(); ++i) {
        const std::string& keyword = library.pairs[i].keyword;
        // The same length cap that ScanKeywordCandidates applies; an empty keyword counts as
        // contained in any non-empty message, as TextContains rules.
        if (keyword.size() > kLongestKeyword || !TextContains(message, keyword)) continue;
        places[keyword].push_back(i + 1);
    }
    std::vector<std::pair<std::string, std::vector<std::size_t>>> sorted(places.begin(), places.end());
    // Longest first, because only the longest contained length can reach the draw.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::vector<std::string> lines;
    for (const auto& [keyword, pairs] : sorted) {
        // For keyword "ab" found at pairs 3 and 7 this builds `  "ab", 2 bytes, pairs 3,7`.
        std::string line = "  " + Quoted(keyword) + ", " + std::to_string(keyword.size()) + " bytes, pair";
        line += pairs.size() > 1 ? "s " : " ";
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            // Appended piece by piece: "," + a temporary makes gcc's -O3 warn falsely (-Wrestrict).
            if (i) line += ',';
            line += std::to_string(pairs[i]);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void Library(Explanation& out, const std::string& message, const RobotSettings& settings,
             const KeywordLibrary& library) {
    std::vector<std::string> contained = ContainedKeywords(library, message);
    if (contained.empty()) {
        out.steps.push_back("keywords: none contained");
    } else {
        out.steps.push_back("keywords contained (" + std::to_string(contained.size()) + "):");
        out.steps.insert(out.steps.end(), contained.begin(), contained.end());
    }
    std::vector<std::uint32_t> candidates;
    // The index the robot itself draws from, so these are its real candidates, as 0-based
    // positions in library.pairs.
    library.index.Candidates(message, candidates);
    if (candidates.empty()) {
        // With no keyword contained the default reply answers; an empty one gives an empty answer,
        // which the handlers drop.
        if (settings.DefaultReply.empty()) {
            out.steps.push_back("default reply: empty, so no answer");
            return;
        }
        out.steps.push_back("default reply");
        out.answers = true;
        out.replies.push_back(settings.DefaultReply);
        // -1 marks the default reply and yields the send log's "default reply" source.
        out.source = KeywordChoiceSource(library, -1);
        return;
    }
    // All candidates share one length, so the first one's keyword gives the byte count for the tie
    // line.
    const std::string& keyword = library.pairs[candidates[0]].keyword;
    if (candidates.size() == 1) {
        out.steps.push_back("tie: none, the longest keyword " + Quoted(keyword) + " has one pair");
    } else {
        // The draw is uniform over the candidates, as in ChooseKeywordReply: three candidates give
        // each 1 in 3.
        out.steps.push_back("tie: " + std::to_string(candidates.size()) + " pairs of " +
                            std::to_string(keyword.size()) + " bytes share the draw, each 1 in " +
                            std::to_string(candidates.size()));
    }
    // Every candidate is listed instead of drawn, so their sources are joined with " | " in
    // candidate order.
    for (std::uint32_t pair : candidates) {
        out.replies.push_back(library.pairs[pair].reply);
        if (!out.source.empty()) out.source += " | ";
        out.source += KeywordChoiceSource(library, pair);
    }
    // An empty reply line is drawn like any other and then sends nothing.
    out.answers = std::any_of(out.replies.begin(), out.replies.end(), [](const std::string& r) { return !r.empty(); });
}

}  // namespace

Explanation ExplainReply(ExplainChat chat, const std::string& message, const std::string& sender,
                         const RobotSettings& settings, const KeywordLibrary& library, PluginAsker& plugins) {
    Explanation out;
    const char* kind = chat == ExplainChat::Friend ? "friend" : chat == ExplainChat::Group ? "group" : "temporary chat";
    out.steps.push_back(std::string(kind) + " message, as the robot reads it: " + message);

    if (sender.empty()) {
        out.steps.push_back("blacklist: no sender given, not checked");
    } else if (Blacklisted(settings.Blacklist, sender)) {
        out.steps.push_back("blacklist: " + sender + " is listed, so no answer");
        return out;
    } else {
        out.steps.push_back("blacklist: " + sender + " is not listed");
    }

    // The words each kind of chat answers before anything else.
    std::string word;
    bool help = false;
    // These mirror the handlers: a friend message runs the whole command table, a group message
    // only the help words 功能 then 1, a temporary chat only 全部功能. The first found wins, so a group
    // message holding both names 功能.
    if (chat == ExplainChat::Friend) {
        if (const char* found = CommandWordIn(message, &help)) word = found;
    } else if (chat == ExplainChat::Group) {
        for (const char* candidate : {"功能", "1"})
            if (word.empty() && TextContains(message, candidate)) word = candidate;
        help = !word.empty();
    } else if (TextContains(message, "全部功能")) {
        word = "全部功能";
        help = true;
    }
    if (!word.empty()) {
        out.answers = true;
        // Only the help text can be shown ahead of time; the other commands read statistics or act
        // on the machine, so they get a source but no reply.
        if (help) {
            out.steps.push_back("commands: " + Quoted(word) + " asks for the help text");
            out.replies.push_back(HelpTextOf(settings, plugins));
            out.source = HelpSource(word);
        } else {
            out.steps.push_back("commands: " + Quoted(word) +
                                " decides; its report is made when it runs (not run here)");
            out.source = CommandSource(word);
        }
        return out;
    }
    out.steps.push_back("commands: no command word");

    // The plugins are called for real and each call is recorded; a non-empty text answers, as in
    // PluginOrKeyword.
    PluginAnswer plugin = plugins.AskPluginsWhy(message);
    if (plugin.asked.empty()) out.steps.push_back("plugins: no enabled plugin's trigger is met");
    for (const PluginAsked& asked : plugin.asked) {
        std::string line = "plugins: asked " + asked.file + " (trigger " + Quoted(asked.trigger) + "): ";
        if (!asked.fault.empty()) line += "no answer, " + asked.fault;
        else if (asked.answer.empty()) line += "nothing to say";
        else line += "answered";
        out.steps.push_back(std::move(line));
    }
    if (!plugin.text.empty()) {
        out.answers = true;
        out.replies.push_back(plugin.text);
        out.source = PluginSource(plugin.file, plugin.trigger);
        return out;
    }

    if (chat == ExplainChat::Group) {
        // ReplyChanceHit compares the leading integer with a draw of 1..100, so values below 1
        // never hit and values above 100 always do; the clamp shows that, e.g. "150" reads as
        // 100%.
        std::int64_t chance = std::clamp<std::int64_t>(LeadingInteger(settings.ReplyChance), 0, 100);
        out.steps.push_back("chance: the library answers a group message when a draw of 1..100 is at most " +
                            std::to_string(chance) + ": probability " + std::to_string(chance) + "%");
        // Any chance above 0 can hit, so the library steps follow and `answers` tells what a hit
        // would send.
        if (chance == 0) {
            out.steps.push_back("so no answer");
            return out;
        }
    }
    Library(out, message, settings, library);
    return out;
}

}  // namespace lanxi
