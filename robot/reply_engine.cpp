#include "robot/reply_engine.h"

#include <array>

#include "foundation/text.h"
#include "foundation/numbers.h"

namespace lanxi {

bool TextContains(std::string_view a, std::string_view b) {
    if (b.empty()) return !a.empty();
    return ContainsNoCase(a, b);
}

bool Blacklisted(std::string_view blacklist, std::string_view number) { return TextContains(blacklist, number); }

std::vector<std::uint32_t> ScanKeywordCandidates(const std::vector<ReplyPair>& pairs, std::string_view message) {
    // Which bytes the message holds, letters in both cases: a keyword whose first or last
    // byte is missing cannot be contained, and most pairs are passed over on that alone.
    std::array<bool, 256> present{};
    for (unsigned char c : message) {
        present[c] = true;
        if (c >= 'a' && c <= 'z') present[c - 'a' + 'A'] = true;
        if (c >= 'A' && c <= 'Z') present[c - 'A' + 'a'] = true;
    }
    std::size_t best = 0;
    std::vector<std::uint32_t> candidates;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string& keyword = pairs[i].keyword;
        std::size_t length = keyword.size();
        // A shorter keyword can no longer win, and a longer one than the message cannot match.
        if (length < best || length > message.size() || length > kLongestKeyword) continue;
        if (length > 0 && (!present[static_cast<unsigned char>(keyword.front())] ||
                           !present[static_cast<unsigned char>(keyword.back())]))
            continue;
        if (!TextContains(message, keyword)) continue;
        if (length > best || candidates.empty()) {
            candidates.clear();
            best = length;
        }
        candidates.push_back(static_cast<std::uint32_t>(i));
    }
    return candidates;
}

std::string DrawReply(const std::vector<ReplyPair>& pairs, const std::vector<std::uint32_t>& candidates,
                      std::string_view defaultReply, std::mt19937& random) {
    if (candidates.empty()) return std::string(defaultReply);
    std::uniform_int_distribution<std::size_t> draw(0, candidates.size() - 1);
    return pairs[candidates[draw(random)]].reply;
}

std::string PickKeywordReply(const KeywordLibrary& library, std::string_view message,
                             std::string_view defaultReply, std::mt19937& random) {
    return ChooseKeywordReply(library, message, defaultReply, random).reply;
}

KeywordChoice ChooseKeywordReply(const KeywordLibrary& library, std::string_view message, std::string_view defaultReply,
                                 std::mt19937& random) {
    KeywordChoice choice;
    library.index.Candidates(message, choice.candidates);
    if (choice.candidates.empty()) {
        choice.reply = std::string(defaultReply);
        return choice;
    }
    // The same single draw as DrawReply, so the scan's answers in the tests compare alike.
    std::uniform_int_distribution<std::size_t> draw(0, choice.candidates.size() - 1);
    choice.pair = choice.candidates[draw(random)];
    choice.reply = library.pairs[static_cast<std::size_t>(choice.pair)].reply;
    return choice;
}

bool ReplyChanceHit(std::string_view chance, std::mt19937& random) {
    std::uniform_int_distribution<int> draw(1, 100);
    return LeadingInteger(chance) >= draw(random);
}

}  // namespace lanxi
