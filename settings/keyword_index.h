#pragma once
// An index of the keyword library that finds, for one message, the pairs whose keyword the
// message contains and that are longest: the same pairs, in the same library order, as
// testing every pair's keyword in turn, at a cost that depends on the message rather than
// on the size of the library.
//
// It is an Aho-Corasick automaton over the keywords' first bytes with single-byte letters
// folded to one case. A keyword's path ends where no other keyword shares it, or at the
// trie's depth, and the rest of the keyword is compared where its first bytes were found.
// A keyword found in the message counts only where it starts on a character
// boundary of the message and its characters line up with the message's: a keyword that
// ends in a lone lead byte must not end on the first half of a double-byte character.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

// The longest keyword that takes part in matching. The service delivers chat messages of a
// few thousand characters at most, so no message the robot is handed comes near 32 KiB and
// a longer keyword could never be contained in one and would only take room. Longer
// keywords are left out of the index and of the scan alike, and the log says so once per
// library.
inline constexpr std::size_t kLongestKeyword = 32 * 1024;

// How deep the trie goes at most. Each node costs 17 bytes, so keywords that share long
// beginnings would cost many times their own size; the trie is made shallower still when
// its nodes would not fit in twice the library's own bytes. Hand-written keywords part
// ways within a few bytes and never get there.
inline constexpr std::size_t kTrieDepth = 32;

class KeywordIndex {
public:
    KeywordIndex();
    // `keywords` in library order: a keyword's place is its pair's. `libraryBytes`: what the
    // library holds; the trie stays within about twice that. `trieDepth` is kTrieDepth but in
    // tests, which make it small to reach the tails often.
    KeywordIndex(const std::vector<std::string_view>& keywords, std::size_t libraryBytes,
                 std::size_t trieDepth = kTrieDepth);

    // Positions in the library (0-based, ascending) of the pairs that share the draw for
    // `message`: those of the longest contained keywords; the pairs with an empty keyword
    // when no other keyword is contained and the message is not empty; none otherwise.
    void Candidates(std::string_view message, std::vector<std::uint32_t>& out) const;

    // Bytes held by the index, for comparing with the library itself.
    std::size_t MemoryBytes() const;

private:
    static constexpr std::uint32_t kLoneLeadEnd = 0x80000000u;  // flag in m_keywordLength

    std::uint32_t Child(std::uint32_t node, unsigned char byte) const;
    std::uint32_t Step(std::uint32_t node, unsigned char byte) const;

    // Nodes in breadth-first order, the root first; the children of a node are consecutive,
    // in increasing byte order: node v's children are m_first[v] .. m_first[v + 1] - 1.
    std::vector<std::uint32_t> m_first;
    std::vector<unsigned char> m_label;   // the byte on the edge into the node
    std::vector<std::uint32_t> m_fail;    // the longest proper suffix that is a node
    // The first keyword + 1 the node stands for, 0 for none; with kLonger when keywords go
    // on past it, and kNotExact when none ends there.
    std::vector<std::uint32_t> m_output;
    static constexpr std::uint32_t kLonger = 0x80000000u, kNotExact = 0x40000000u;
    std::vector<std::uint32_t> m_dict;    // nearest node with an output on the fail chain, 0 for none
    // Flag in m_dict: a node on the rest of the chain stands for keywords longer than itself.
    static constexpr std::uint32_t kLongerOnChain = 0x80000000u;
    std::array<std::uint32_t, 256> m_root{};  // the root's move for every byte

    // Distinct folded keywords in byte order: length (with kLoneLeadEnd), and their pairs
    // m_pairs[m_pairStart[k] .. m_pairStart[k + 1]) in library order.
    std::vector<std::uint32_t> m_keywordLength;
    std::vector<std::uint32_t> m_pairStart;
    std::vector<std::uint32_t> m_pairs;
    std::vector<std::uint32_t> m_emptyKeywordPairs;

    // Keywords the trie ends in before their end: the node their first bytes lead to
    // (kNoNode for the others), and their folded bytes past it, keyword k's in
    // m_tails[m_tailStart[k] .. m_tailStart[k + 1]); both empty when there are none.
    static constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;
    std::vector<std::uint32_t> m_cutNode;
    std::vector<std::uint32_t> m_tailStart;
    std::string m_tails;
};

}  // namespace lanxi
