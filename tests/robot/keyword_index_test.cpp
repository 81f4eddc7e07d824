// The keyword index against the linear scan it replaces: the same candidates in the same
// order for every library and message, hence the same draw.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "robot/reply_engine.h"
#include "settings/tables.h"
#include "support/printers.h"

namespace lanxi {
namespace {

KeywordIndex IndexOf(const std::vector<ReplyPair>& pairs, std::size_t depth = kTrieDepth) {
    return KeywordIndex(KeywordsOf(pairs), HeldBytes(pairs), depth);
}

std::vector<std::uint32_t> IndexCandidates(const std::vector<ReplyPair>& pairs, std::string_view message) {
    std::vector<std::uint32_t> found;
    IndexOf(pairs).Candidates(message, found);
    return found;
}

TEST(KeywordIndex, DoubleByteCharactersAndCase) {
    // B0 A1 is one character; B0 61 and B0 5C are characters whose second byte is "a" and "\".
    struct Case {
        const char* name;
        std::vector<std::string> keywords;
        std::string message;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {"letters fold", {"Ok", "oK"}, "ok!", {0, 1}},
        {"no match on a second byte",
         {"a", "\\"},
         "\xB0"
         "a\xB0\\",
         {}},
        {"a second-byte letter keeps its case",
         {"\xB0"
          "A"},
         "\xB0"
         "a",
         {}},
        {"a whole character matches",
         {"\xB0"
          "a",
          "a"},
         "x\xB0"
         "a",
         {0}},
        {"a lone lead byte is not half a character",
         {"\xB0"},
         "\xB0"
         "a",
         {}},
        {"a lone lead byte before a non-trail byte", {"\xB0"}, "\xB0 ", {0}},
        {"a lone lead byte at the end", {"x\xB0"}, "x\xB0", {0}},
        {"the message's characters decide, not the keyword's", {"\xA1\xB0"}, "\xB0\xA1\xB0", {}},
        {"longest wins over earlier", {"ab", "abc", "b"}, "xabcx", {1}},
        {"a longer keyword starting inside a shorter one found after",
         {"zzzz", "ab", "abx", "bqqqqq"},
         "zzzzabqqqqq",
         {3}},
        {"equally long share, library order", {"hi", "yo", "hi", "x"}, "yo hi x", {0, 1, 2}},
        {"empty keywords only when nothing else", {"", "zz", ""}, "hello", {0, 2}},
        {"empty keywords lose to any match", {"", "h"}, "hello", {1}},
        {"nothing in the empty message", {"", "a"}, "", {}},
    };
    for (const Case& c : cases) {
        std::vector<ReplyPair> pairs;
        for (const std::string& keyword : c.keywords) pairs.push_back({keyword, "r"});
        EXPECT_EQ(ScanKeywordCandidates(pairs, c.message), c.expected) << c.name << " (the reference)";
        EXPECT_EQ(IndexCandidates(pairs, c.message), c.expected) << c.name;
    }
}

// A keyword longer than any message the robot can be handed is left out, with one log line
// for the library however many there are; the index then costs what the rest costs.
TEST(KeywordIndex, KeywordsLongerThanAnyMessageAreLeftOutAndLoggedOnce) {
    const std::string atBound(kLongestKeyword, 'x'), overlong(kLongestKeyword + 1, 'x');
    const std::vector<ReplyPair> pairs = {{overlong, "r0"}, {"hi", "r1"}, {atBound, "r2"}, {overlong + "y", "r3"}};
    std::vector<std::string> logged;
    SetLogSink([&](LogLevel, std::string_view area, std::string_view text) {
        if (area == "settings") logged.emplace_back(text);
    });
    KeywordIndex index = IndexOf(pairs);
    SetLogSink({});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("2 keyword(s) longer than 32768 bytes"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("pair 1"), std::string::npos) << logged[0];

    struct Case {
        const char* name;
        std::string message;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {"the keyword at the bound still counts", "hi " + atBound + "y", {2}},
        {"a longer one never does, even when contained", "hi " + overlong + "y", {2}},
        {"short keywords as before", "hi", {1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanKeywordCandidates(pairs, c.message), c.expected) << c.name << " (the reference)";
        std::vector<std::uint32_t> found;
        index.Candidates(c.message, found);
        EXPECT_EQ(found, c.expected) << c.name;
    }

    // One huge line costs the index nothing: the same bytes as the library without it.
    const std::vector<ReplyPair> huge = {{std::string(std::size_t{8} << 20, 'k'), "r"}, {"hi", "r1"}};
    const std::vector<ReplyPair> small = {{"hi", "r1"}};
    EXPECT_EQ(IndexOf(huge).MemoryBytes(), IndexOf(small).MemoryBytes());
}

std::size_t LibraryBytes(const std::vector<ReplyPair>& pairs) {
    auto bytes = [](const std::string& text) {
        return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
    };
    std::size_t total = pairs.capacity() * sizeof(ReplyPair);
    for (const ReplyPair& pair : pairs) total += bytes(pair.keyword) + bytes(pair.reply);
    return total;
}

// Libraries made to cost the trie many nodes per byte: the index stays within twice their
// own size and a constant, and still finds what the scan finds.
TEST(KeywordIndex, StaysWithinTwiceTheLibraryAndFindsTheSame) {
    std::mt19937 random(11);
    auto letters = [&](std::size_t length) {
        std::string text(length, ' ');
        for (char& c : text) c = static_cast<char>('a' + random() % 26);
        return text;
    };
    struct Case {
        const char* name;
        std::vector<ReplyPair> pairs;
    } cases[] = {{"distinct keywords as long as the trie is deep", {}},
                 {"two by two sharing all but the last byte", {}},
                 {"sharing all but the last byte at several lengths", {}},
                 {"each keyword the one before and a byte", {}},
                 {"long keywords sharing all but the last byte", {}}};
    for (int i = 0; i < 10000; ++i) cases[0].pairs.push_back({letters(kTrieDepth), "r"});
    for (int i = 0; i < 5000; ++i) {
        std::string shared = letters(kTrieDepth - 1);
        cases[1].pairs.push_back({shared + "x", "r"});
        cases[1].pairs.push_back({shared + "Y", "r"});
    }
    for (int i = 0; i < 3000; ++i) {
        std::string shared = letters(4 + random() % 40);
        for (const char* last : {"1", "2", "3"}) cases[2].pairs.push_back({shared + last, "r"});
    }
    for (int i = 1; i <= 1500; ++i) cases[3].pairs.push_back({std::string(static_cast<std::size_t>(i), 'a'), "r"});
    for (int i = 0; i < 16; ++i) {
        std::string shared = letters(kLongestKeyword - 1);
        cases[4].pairs.push_back({shared + "1", "r"});
        cases[4].pairs.push_back({shared + "2", "r"});
    }
    for (Case& c : cases) {
        c.pairs.shrink_to_fit();
        const std::size_t library = LibraryBytes(c.pairs);
        KeywordIndex index = IndexOf(c.pairs);
        EXPECT_LE(index.MemoryBytes(), 2 * library + 128 * 1024) << c.name << ": library " << library;

        // Messages around keywords of the library, whole, cut short and with the last byte
        // changed, in both cases of their letters.
        for (int m = 0; m < 40; ++m) {
            std::string keyword = c.pairs[random() % c.pairs.size()].keyword;
            if (m % 4 == 1) keyword.pop_back();
            if (m % 4 == 2) keyword.back() = '9';
            if (m % 8 >= 4)
                for (char& ch : keyword)
                    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            const std::string message = letters(random() % 8) + keyword + letters(random() % 8);
            std::vector<std::uint32_t> found;
            index.Candidates(message, found);
            ASSERT_EQ(found, ScanKeywordCandidates(c.pairs, message)) << c.name << ", message " << m;
        }
    }
}

// Pieces that make keywords and messages overlap in every way that matters: letters in both
// cases, backslashes, whole double-byte characters, characters whose second byte is a letter
// or a backslash, lone lead bytes and bytes that are never part of a character.
const char* const kPieces[] = {"a", "A", "b", "B", "\\", " ", "1", "\xB0\xA1", "\xB0" "a", "\xB0" "A",
                               "\x81\\", "\x81\x81", "\xB0", "\x81", "\xFE", "\x7F", "\x40"};

std::string RandomText(std::mt19937& random, int maxPieces) {
    std::uniform_int_distribution<int> count(0, maxPieces);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::string text;
    for (int i = count(random); i > 0; --i) text += kPieces[piece(random)];
    return text;
}

// `depths`: shallow tries besides the usual one, which leave most keywords' tails to be
// compared with the message.
void ExpectSameAsScan(const std::vector<ReplyPair>& pairs, const std::vector<std::string>& messages, std::uint32_t seed,
                      std::initializer_list<std::size_t> depths) {
    KeywordLibrary library(pairs);
    std::vector<KeywordIndex> shallow;
    for (std::size_t depth : depths) shallow.push_back(IndexOf(pairs, depth));
    for (const std::string& message : messages) {
        for (const KeywordIndex& index : shallow) {
            std::vector<std::uint32_t> found;
            index.Candidates(message, found);
            ASSERT_EQ(found, ScanKeywordCandidates(pairs, message))
                << "shallow trie, library seed " << seed << ", message " << ::testing::PrintToString(message);
        }
        std::vector<std::uint32_t> found;
        library.index.Candidates(message, found);
        std::vector<std::uint32_t> expected = ScanKeywordCandidates(pairs, message);
        ASSERT_EQ(found, expected) << "library seed " << seed << ", message " << ::testing::PrintToString(message);
        std::mt19937 a(seed), b(seed);
        ASSERT_EQ(PickKeywordReply(library, message, "default", a), DrawReply(pairs, expected, "default", b));
    }
}

TEST(KeywordIndex, SameCandidatesAsTheScanOnRandomLibraries) {
    for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
        std::mt19937 random(seed);
        std::vector<ReplyPair> pairs(std::uniform_int_distribution<std::size_t>(0, 40)(random));
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            // About one keyword in ten is empty and one in four long; some keywords come back
            // in another case.
            const int pieces = random() % 4 == 0 ? 10 : 4;
            pairs[i].keyword = random() % 10 == 0 ? std::string() : RandomText(random, pieces);
            if (i > 0 && random() % 8 == 0) {
                pairs[i].keyword = pairs[random() % i].keyword;
                for (char& c : pairs[i].keyword)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            pairs[i].reply = "r" + std::to_string(i);
        }
        std::vector<std::string> messages;
        for (int m = 0; m < 25; ++m) messages.push_back(RandomText(random, 14));
        // And messages made of the library's own keywords, long ones included, so that one
        // is found before or inside another.
        for (int m = 0; m < 15 && !pairs.empty(); ++m) {
            std::string message = RandomText(random, 2);
            for (int k = random() % 3; k >= 0; --k)
                message += pairs[random() % pairs.size()].keyword + RandomText(random, 2);
            messages.push_back(message);
        }
        ExpectSameAsScan(pairs, messages, seed, {1, 3});
    }
}

TEST(KeywordIndex, SameCandidatesAsTheScanOnALargeLibrary) {
    // Many keywords sharing prefixes and suffixes give deep tries and long fail chains.
    std::mt19937 random(77);
    std::vector<ReplyPair> pairs(20000);
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {RandomText(random, 7), "r" + std::to_string(i)};
    std::vector<std::string> messages;
    for (int m = 0; m < 300; ++m) messages.push_back(RandomText(random, 60));
    ExpectSameAsScan(pairs, messages, 77, {4});
}

}  // namespace
}  // namespace lanxi
