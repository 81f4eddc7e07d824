#pragma once
// Choosing the robot's answer from the keyword library, and the tests every handler applies
// before answering. Containment never matches inside a double-byte character and ignores
// the case of single-byte letters.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "settings/tables.h"

namespace lanxi {

// A contains B; an empty B is contained in every non-empty A and in no empty A.
bool TextContains(std::string_view a, std::string_view b);

// A number is blacklisted when the blacklist text contains it, as a substring: with 123456
// listed, 12345 is silenced too, and an empty number whenever the list is not empty.
bool Blacklisted(std::string_view blacklist, std::string_view number);

// The longest contained keyword (GBK byte length) wins; the replies of all equally long
// contained keywords share the draw. No keyword contained: the default reply. The library's
// index finds the candidates.
std::string PickKeywordReply(const KeywordLibrary& library, std::string_view message,
                             std::string_view defaultReply, std::mt19937& random);

// The same candidates found by testing every pair in library order: the reference the
// index is checked against, and the baseline of its benchmark.
std::vector<std::uint32_t> ScanKeywordCandidates(const std::vector<ReplyPair>& pairs, std::string_view message);

// One of `candidates` (positions in `pairs`) drawn at random, each equally likely; the
// default reply when there are none.
std::string DrawReply(const std::vector<ReplyPair>& pairs, const std::vector<std::uint32_t>& candidates,
                      std::string_view defaultReply, std::mt19937& random);

// The keyword answer with where it came from: `pair` is the chosen pair's position in the
// library (-1 for the default reply); `candidates` are all the pairs that shared the draw.
struct KeywordChoice {
    std::string reply;
    std::int64_t pair = -1;
    std::vector<std::uint32_t> candidates;
};
// PickKeywordReply, telling which pair answered; draws exactly as PickKeywordReply does.
KeywordChoice ChooseKeywordReply(const KeywordLibrary& library, std::string_view message, std::string_view defaultReply,
                                 std::mt19937& random);

// Draws 1..100; true when the chance text, read as an integer, is at least the draw.
bool ReplyChanceHit(std::string_view chance, std::mt19937& random);

}  // namespace lanxi
