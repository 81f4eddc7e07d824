#include "settings/keyword_index.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "foundation/text.h"

namespace lanxi {
namespace {

// The bytes that start and end a double-byte character, as GbkCharLength reads them.
bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsGbkTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// Eight bytes of a keyword from `from`, most significant first, zeros past its end: two of
// them decide nearly every comparison of the sort without touching the bytes themselves.
std::uint64_t PrefixKey(const char* bytes, std::size_t length, std::size_t from) {
    std::uint64_t key = 0;
    for (std::size_t i = from; i < from + 8; ++i)
        key = (key << 8) | (i < length ? static_cast<unsigned char>(bytes[i]) : 0u);
    return key;
}

constexpr std::size_t kKeyBytes = 16;

// Whether the message from `from` on, read as the trie reads it (single-byte characters
// folded, double-byte ones as they are), starts with `tail`. `charStart` is where the
// next character starts: `from`, or the byte after when `from` is the second half of one.
// The message holds at least as many bytes from `from` as the tail.
bool TailMatches(std::string_view message, std::size_t from, std::size_t charStart, std::string_view tail) {
    std::size_t p = from, k = 0;
    if (charStart > from && k < tail.size()) {
        if (message[p++] != tail[k++]) return false;
    }
    while (k < tail.size()) {
        auto c = static_cast<unsigned char>(message[p]);
        if (IsGbkLead(c) && p + 1 < message.size() && IsGbkTrail(static_cast<unsigned char>(message[p + 1]))) {
            if (message[p] != tail[k]) return false;
            if (k + 1 < tail.size() && message[p + 1] != tail[k + 1]) return false;
            p += 2;
            k += 2;
        } else {
            if (static_cast<char>(Fold(c)) != tail[k]) return false;
            ++p;
            ++k;
        }
    }
    return true;
}

constexpr std::size_t kLinearChildSearch = 8;

// What a trie node holds: its first child, label, fail and dictionary links and output.
constexpr std::size_t kNodeBytes = 4 * sizeof(std::uint32_t) + 1;

// Room every index has, whatever the library: a small library keeps the whole depth.
constexpr std::size_t kSlackBytes = 64 * 1024;

}  // namespace

KeywordIndex::KeywordIndex() : m_first{1, 1}, m_label{0}, m_fail{0}, m_output{0}, m_dict{0}, m_pairStart{0} {}

KeywordIndex::KeywordIndex(const std::vector<std::string_view>& keywords, std::size_t libraryBytes,
                           std::size_t trieDepth)
    : KeywordIndex() {
    auto depthLimit = static_cast<std::uint32_t>(std::clamp<std::size_t>(trieDepth, 1, kLongestKeyword));
    // Fold every keyword as its own characters say: single-byte letters to upper case,
    // double-byte characters as they are. Only keywords with a lower-case letter are copied.
    struct Item {
        std::uint64_t high, low;  // the first 16 bytes
        const char* bytes;
        std::uint32_t pair;
        std::uint32_t length;  // with kLoneLeadEnd
    };
    std::size_t total = 0;
    for (std::string_view keyword : keywords)
        if (keyword.size() <= kLongestKeyword) total += keyword.size();
    std::string folded;
    folded.reserve(total);  // never grows past this, so the items' pointers stay valid
    std::vector<Item> items;
    items.reserve(keywords.size());
    std::size_t overlong = 0, firstOverlong = 0;
    for (std::size_t p = 0; p < keywords.size(); ++p) {
        std::string_view keyword = keywords[p];
        if (keyword.empty()) {
            m_emptyKeywordPairs.push_back(static_cast<std::uint32_t>(p));
            continue;
        }
        // Longer than any message the robot can be handed; it could never be contained.
        if (keyword.size() > kLongestKeyword) {
            if (overlong++ == 0) firstOverlong = p;
            continue;
        }
        bool lower = false, loneLead = false;
        for (std::size_t i = 0; i < keyword.size();) {
            std::size_t length = GbkCharLength(keyword, i);
            auto c = static_cast<unsigned char>(keyword[i]);
            lower = lower || (length == 1 && c >= 'a' && c <= 'z');
            loneLead = length == 1 && IsGbkLead(c);
            i += length;
        }
        const char* bytes = keyword.data();
        if (lower) {
            bytes = folded.data() + folded.size();
            for (std::size_t i = 0; i < keyword.size();) {
                std::size_t length = GbkCharLength(keyword, i);
                if (length == 1) folded.push_back(static_cast<char>(Fold(static_cast<unsigned char>(keyword[i]))));
                else folded.append(keyword.substr(i, 2));
                i += length;
            }
        }
        auto length = static_cast<std::uint32_t>(keyword.size());
        items.push_back({PrefixKey(bytes, length, 0), PrefixKey(bytes, length, 8), bytes,
                         static_cast<std::uint32_t>(p), length | (loneLead ? kLoneLeadEnd : 0u)});
    }
    if (overlong > 0)
        LogWarning("settings", std::to_string(overlong) + " keyword(s) longer than " + std::to_string(kLongestKeyword) +
                                   " bytes left out of the keyword library, the first in pair " +
                                   std::to_string(firstOverlong + 1) + ": no message is that long");
    auto bytesOf = [](const Item& item) { return std::string_view(item.bytes, item.length & ~kLoneLeadEnd); };
    // Byte order of the folded keywords: equal keys leave the bytes past the 16th, then the
    // length (a keyword before its own extensions) to decide.
    auto compare = [&](const Item& a, const Item& b) {
        if (a.high != b.high) return a.high < b.high ? -1 : 1;
        if (a.low != b.low) return a.low < b.low ? -1 : 1;
        std::uint32_t lengthA = a.length & ~kLoneLeadEnd, lengthB = b.length & ~kLoneLeadEnd;
        if (lengthA > kKeyBytes && lengthB > kKeyBytes) return bytesOf(a).compare(bytesOf(b));
        return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
    };
    // The pairs of one keyword stay in library order.
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        int order = compare(a, b);
        return order != 0 ? order < 0 : a.pair < b.pair;
    });

    // The distinct keywords, their bytes copied in sorted order so that building the trie
    // below reads them front to back, once per depth.
    std::string sorted;
    sorted.reserve(total);
    std::vector<std::size_t> keywordOffset;
    m_pairStart.clear();
    m_pairs.reserve(items.size());
    const Item* previousItem = nullptr;
    for (const Item& item : items) {
        if (!previousItem || compare(*previousItem, item) != 0) {
            previousItem = &item;
            m_pairStart.push_back(static_cast<std::uint32_t>(m_pairs.size()));
            m_keywordLength.push_back(item.length);
            keywordOffset.push_back(sorted.size());
            sorted.append(bytesOf(item));
        }
        m_pairs.push_back(item.pair);
    }
    m_pairStart.push_back(static_cast<std::uint32_t>(m_pairs.size()));
    std::vector<Item>().swap(items);
    std::string().swap(folded);
    const auto keywordCount = static_cast<std::uint32_t>(m_keywordLength.size());
    auto lengthOf = [&](std::uint32_t k) { return m_keywordLength[k] & ~kLoneLeadEnd; };

    // The trie, one depth at a time. A node stands for the keywords of a range of the sorted
    // list that share its bytes; its children split the range by the next byte. A keyword
    // alone in its range goes no deeper: the node stands for it and the rest of it is
    // compared with the message where the node is reached, so a keyword costs a node for
    // each byte it shares with another keyword, not for each of its own.
    struct Range {
        std::uint32_t lo, hi;
    };
    auto split = [&](Range range, std::uint32_t depth, auto&& onChild) {
        if (depth > 0 && range.hi - range.lo == 1) return;  // alone: the trie ends here for it
        std::uint32_t i = range.lo;
        if (i < range.hi && lengthOf(i) == depth) ++i;
        while (i < range.hi) {
            char c = sorted[keywordOffset[i] + depth];
            std::uint32_t end = i + 1;
            while (end < range.hi && sorted[keywordOffset[end] + depth] == c) ++end;
            onChild(Range{i, end}, c);
            i = end;
        }
    };

    // Keywords that share long beginnings still cost a node per shared byte, so the depth
    // is the deepest whose nodes fit in twice the library's own bytes (less what the rest
    // of the index takes); below it, keywords are told apart by their tails. Hand-written
    // libraries are far inside this and keep the whole depth.
    const std::size_t restBytes =
        sizeof(std::uint32_t) * (4 * (std::size_t{keywordCount} + 1) + m_pairs.size() + m_emptyKeywordPairs.size()) +
        sorted.size();
    const std::size_t budget = 2 * libraryBytes + kSlackBytes;
    const std::size_t nodeBudget = budget > restBytes ? (budget - restBytes) / kNodeBytes : 0;
    std::size_t nodeTotal = 1;
    {
        std::vector<Range> level{{0, keywordCount}}, next;
        for (std::uint32_t depth = 0; depth < depthLimit && !level.empty(); ++depth) {
            next.clear();
            for (const Range& range : level) split(range, depth, [&](Range child, char) { next.push_back(child); });
            // The root's children always fit in the constant part.
            if (depth > 0 && nodeTotal + next.size() > nodeBudget) {
                depthLimit = depth;
                break;
            }
            nodeTotal += next.size();
            level.swap(next);
        }
    }

    m_first.clear();
    m_first.reserve(nodeTotal + 1);
    m_label.reserve(nodeTotal);
    m_output.reserve(nodeTotal);
    std::vector<Range> level{{0, keywordCount}}, next;
    std::uint32_t nodeCount = 1;
    m_cutNode.assign(keywordCount, kNoNode);
    std::vector<std::uint32_t> cutDepth(keywordCount, 0);
    for (std::uint32_t depth = 0; !level.empty(); ++depth) {
        next.clear();
        for (const Range& range : level) {
            const std::uint32_t node = static_cast<std::uint32_t>(m_first.size());
            m_first.push_back(nodeCount);
            std::uint32_t i = range.lo;
            if (i < range.hi && lengthOf(i) == depth) m_output[node] = ++i;  // keyword i - 1
            if (depth == depthLimit || (depth > 0 && range.hi - range.lo == 1)) {
                // The trie ends here for the range's longer keywords, told apart by their
                // tails, so the node counts as an output for them too.
                if (i < range.hi)
                    m_output[node] = m_output[node] ? m_output[node] | kLonger : (i + 1) | kLonger | kNotExact;
                for (; i < range.hi; ++i) {
                    m_cutNode[i] = node;
                    cutDepth[i] = depth;
                }
                continue;
            }
            split(range, depth, [&](Range child, char c) {
                next.push_back(child);
                m_label.push_back(static_cast<unsigned char>(c));
                m_output.push_back(0);
                ++nodeCount;
            });
        }
        level.swap(next);
    }
    m_first.resize(nodeCount + 1, nodeCount);

    // The tails: keyword k's bytes past its cut node are m_tails[m_tailStart[k] ..
    // m_tailStart[k + 1]), none for a keyword that ends at its node.
    std::size_t tailBytes = 0;
    for (std::uint32_t k = 0; k < keywordCount; ++k)
        if (m_cutNode[k] != kNoNode) tailBytes += lengthOf(k) - cutDepth[k];
    if (tailBytes == 0) {
        std::vector<std::uint32_t>().swap(m_cutNode);
    } else {
        m_tails.reserve(tailBytes);
        m_tailStart.reserve(std::size_t{keywordCount} + 1);
        for (std::uint32_t k = 0; k < keywordCount; ++k) {
            m_tailStart.push_back(static_cast<std::uint32_t>(m_tails.size()));
            if (m_cutNode[k] == kNoNode) continue;
            m_tails.append(sorted, keywordOffset[k] + cutDepth[k], lengthOf(k) - cutDepth[k]);
        }
        m_tailStart.push_back(static_cast<std::uint32_t>(m_tails.size()));
    }
    std::string().swap(sorted);

    // Fail and dictionary links, breadth first: a node's links lead to shallower nodes,
    // whose own links are then already known.
    for (std::uint32_t child = m_first[0]; child < m_first[1]; ++child) m_root[m_label[child]] = child;
    m_fail.assign(nodeCount, 0);
    m_dict.assign(nodeCount, 0);
    for (std::uint32_t node = 1; node < nodeCount; ++node) {
        for (std::uint32_t child = m_first[node]; child < m_first[node + 1]; ++child) {
            std::uint32_t fail = Step(m_fail[node], m_label[child]);
            m_fail[child] = fail;
            m_dict[child] = m_output[fail]
                                ? fail | ((m_output[fail] & kLonger) ? kLongerOnChain : m_dict[fail] & kLongerOnChain)
                                : m_dict[fail];
        }
    }
}

std::uint32_t KeywordIndex::Child(std::uint32_t node, unsigned char byte) const {
    const unsigned char* labels = m_label.data();
    std::uint32_t lo = m_first[node], hi = m_first[node + 1];
    if (hi - lo <= kLinearChildSearch) {
        for (std::uint32_t i = lo; i < hi; ++i)
            if (labels[i] == byte) return i;
        return 0;
    }
    const unsigned char* found = std::lower_bound(labels + lo, labels + hi, byte);
    return found != labels + hi && *found == byte ? static_cast<std::uint32_t>(found - labels) : 0;
}

std::uint32_t KeywordIndex::Step(std::uint32_t node, unsigned char byte) const {
    for (;;) {
        if (node == 0) return m_root[byte];
        if (std::uint32_t child = Child(node, byte)) return child;
        node = m_fail[node];
    }
}

void KeywordIndex::Candidates(std::string_view message, std::vector<std::uint32_t>& out) const {
    out.clear();
    const std::size_t n = message.size();
    if (n == 0) return;  // nothing is contained in the empty message, not even the empty keyword

    // Where the message's characters start: a keyword counts only from one of them.
    std::uint64_t stackStarts[64];
    std::vector<std::uint64_t> heapStarts;
    std::uint64_t* starts = stackStarts;
    if (n > 64 * 64) {
        heapStarts.resize((n + 63) / 64);
        starts = heapStarts.data();
    } else {
        std::memset(stackStarts, 0, sizeof stackStarts);
    }

    // The message as the trie reads it, whole, for comparing keyword tails past the byte
    // being scanned: single-byte characters folded, double-byte ones as they are.

    std::uint32_t best = 0;  // length of the longest contained keyword so far; `out` holds those
    // Keyword k, found ending at message[end]: a candidate if it starts on a character
    // boundary and is not cut by its lone lead byte, and is no shorter than the best.
    auto consider = [&](std::uint32_t keyword, std::size_t end) {
        std::uint32_t length = m_keywordLength[keyword] & ~kLoneLeadEnd;
        if (length < best) return;
        std::size_t start = end + 1 - length;
        if (!(starts[start >> 6] & (std::uint64_t{1} << (start & 63)))) return;
        // A lone lead byte at the keyword's end must not be the first half of a character here.
        if ((m_keywordLength[keyword] & kLoneLeadEnd) && end + 1 < n &&
            IsGbkTrail(static_cast<unsigned char>(message[end + 1])))
            return;
        if (length > best) {
            best = length;
            out.clear();
        }
        out.push_back(keyword);
    };
    std::uint32_t state = 0;
    std::size_t charEnd = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(message[i]);
        if (i == charEnd) {
            starts[i >> 6] |= std::uint64_t{1} << (i & 63);
            if (IsGbkLead(c) && i + 1 < n && IsGbkTrail(static_cast<unsigned char>(message[i + 1]))) {
                charEnd = i + 2;
            } else {
                charEnd = i + 1;
                c = Fold(c);
            }
        }
        state = Step(state, c);
        // The keywords ending here, longest first; shorter ones than the best cannot win,
        // unless a node further down the chain also stands for longer keywords, whose
        // tails are compared with the message ahead.
        for (std::uint32_t node = m_output[state] ? state : m_dict[state] & ~kLongerOnChain; node != 0;
             node = m_dict[node] & ~kLongerOnChain) {
            const std::uint32_t output = m_output[node];
            std::uint32_t keyword = (output & ~(kLonger | kNotExact)) - 1;
            const bool hasLonger = output & kLonger;
            if (!(output & kNotExact)) {
                if ((m_keywordLength[keyword] & ~kLoneLeadEnd) < best && !hasLonger && !(m_dict[node] & kLongerOnChain))
                    break;
                consider(keyword, i);
                ++keyword;
            }
            for (; hasLonger && keyword < m_cutNode.size() && m_cutNode[keyword] == node; ++keyword) {
                const std::size_t tail = m_tailStart[keyword + 1] - m_tailStart[keyword];
                if ((m_keywordLength[keyword] & ~kLoneLeadEnd) < best || i + tail >= n) continue;
                if (!TailMatches(message, i + 1, charEnd, std::string_view(m_tails).substr(m_tailStart[keyword], tail)))
                    continue;
                consider(keyword, i + tail);
            }
        }
    }

    if (out.empty()) {
        out = m_emptyKeywordPairs;
        return;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.size() == 1) {
        std::uint32_t keyword = out[0];
        out.assign(m_pairs.begin() + m_pairStart[keyword], m_pairs.begin() + m_pairStart[keyword + 1]);
        return;
    }
    // Equally long keywords: their pairs merged back into library order.
    std::vector<std::uint32_t> merged;
    for (std::uint32_t keyword : out)
        merged.insert(merged.end(), m_pairs.begin() + m_pairStart[keyword], m_pairs.begin() + m_pairStart[keyword + 1]);
    std::sort(merged.begin(), merged.end());
    out.swap(merged);
}

std::size_t KeywordIndex::MemoryBytes() const {
    auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return sizeof(*this) + bytes(m_first) + bytes(m_label) + bytes(m_fail) + bytes(m_output) + bytes(m_dict) +
           bytes(m_keywordLength) + bytes(m_pairStart) + bytes(m_pairs) + bytes(m_emptyKeywordPairs) +
           bytes(m_cutNode) + bytes(m_tailStart) + (m_tails.capacity() > 15 ? m_tails.capacity() + 1 : 0);
}

}  // namespace lanxi
