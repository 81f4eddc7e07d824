#include "robot/reply_engine.h"

#include "foundation/text.h"
#include "robot/numbers.h"

namespace lanxi {

bool TextContains(std::string_view a, std::string_view b) {
    if (b.empty()) return !a.empty();
    return ContainsNoCase(a, b);
}

bool Blacklisted(std::string_view blacklist, std::string_view number) { return TextContains(blacklist, number); }

std::string PickKeywordReply(const std::vector<ReplyPair>& library, std::string_view message,
                             std::string_view defaultReply, std::mt19937& random) {
    std::size_t best = 0;
    std::vector<const std::string*> candidates;
    for (const ReplyPair& pair : library) {
        std::size_t length = pair.keyword.size();
        // A shorter keyword can no longer win, and a longer one than the message cannot match.
        if (length < best || length > message.size()) continue;
        if (!TextContains(message, pair.keyword)) continue;
        if (length > best || candidates.empty()) {
            candidates.clear();
            best = length;
        }
        candidates.push_back(&pair.reply);
    }
    if (candidates.empty()) return std::string(defaultReply);
    std::uniform_int_distribution<std::size_t> draw(0, candidates.size() - 1);
    return *candidates[draw(random)];
}

bool ReplyChanceHit(std::string_view chance, std::mt19937& random) {
    std::uniform_int_distribution<int> draw(1, 100);
    return LeadingInteger(chance) >= draw(random);
}

}  // namespace lanxi
