/*
 * Tests how outgoing text is encoded. BuildContentPieces turns robot text with face, line-break
 * and name tags into the escaped pieces of the request's JSON content string. The other checks
 * cover percent-encoding, the MsgIdSequence counter that numbers messages, and RandomColour. One
 * test parses the pieces back as JSON to show the escaping round-trips, and another draws ids from
 * four threads at once.
 */
#include "outgoing/encoding.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/charsets.h"

namespace lanxi {
namespace {

// Q: the backslash-quote a quote becomes inside the JSON string of the request.
#define Q "\\\""

TEST(BuildContentPieces, Table) {
    struct Case {
        const char* name;
        std::string text, expected;
    };
    // A face is [bq] with 1 to 134 and no leading zero, in either case. It becomes a ["face",n]
    // element and is always followed by a text piece, which is empty when nothing follows. Text
    // before a face is closed and joined with a comma. The GBK cases show that a byte following a
    // lead byte such as 0x81 is never read as a backslash or a bracket. Empty text gives no piece
    // at all, not an empty quoted one.
    const Case cases[] = {
        {"plain", "hello", Q "hello" Q},
        {"text then face", "hello[bq14]", Q "hello" Q ",[" Q "face" Q ",14]," Q Q},
        {"face alone", "[bq5]", "[" Q "face" Q ",5]," Q Q},
        {"face then text", "[bq1]x", "[" Q "face" Q ",1]," Q "x" Q},
        {"two faces", "[bq1][bq134]", "[" Q "face" Q ",1],[" Q "face" Q ",134]," Q Q},
        {"face 13 is not face 1", "[bq13]", "[" Q "face" Q ",13]," Q Q},
        {"capitals are a face", "[BQ7]", "[" Q "face" Q ",7]," Q Q},
        {"above 134", "[bq135]", Q "[bq135]" Q},
        {"leading zero", "[bq05]", Q "[bq05]" Q},
        {"zero", "[bq0]", Q "[bq0]" Q},
        {"four digits", "[bq1000]", Q "[bq1000]" Q},
        {"no digits", "[bq]", Q "[bq]" Q},
        {"unclosed", "[bq13", Q "[bq13" Q},
        {"bracket inside", "[bq[bq2]]", Q "[bq" Q ",[" Q "face" Q ",2]," Q "]" Q},
        {"enter", "a[enter]b", Q "a\\\\nb" Q},
        {"enter in capitals", "a[ENTER]b", Q "a\\\\nb" Q},
        {"CR LF", "a\r\nb", Q "a\\\\nb" Q},
        {"lone CR and LF stay", "a\rb\nc", Q "a\rb\nc" Q},
        {"backslash becomes four", "a\\b", Q "a\\\\\\\\b" Q},
        {"quote", "say \"hi\"", Q "say \\\\\\\"hi\\\\\\\"" Q},
        {"robot name", "I am [zrname]!", Q "I am 岚汐!" Q},
        {"robot name any case", "[ZRName]", Q "岚汐" Q},
        // 乗 is 81 5C in GBK: its trail byte is a backslash and must stay one byte.
        {"GBK trail backslash is no backslash", "\x81\x5C", Q "\x81\x5C" Q},
        {"GBK trail bracket is no bracket", "\x81[bq1]", Q "\x81[bq1]" Q},
        {"empty", "", ""},
    };
    // The second argument is the name that replaces [zrname], matched in any case.
    for (const Case& c : cases) EXPECT_EQ(BuildContentPieces(c.text, "岚汐"), c.expected) << c.name;
}

// Every replacement goes on from its hit: long runs of the replaced characters come out
// whole (80,000 backslashes once took about ten seconds, each hit searching from the start).
TEST(BuildContentPieces, LongRunsOfReplacedCharacters) {
    const std::size_t n = 80000;
    // Each backslash becomes four, so n backslashes give 4n characters between the quotes.
    EXPECT_EQ(BuildContentPieces(std::string(n, '\\'), ""), Q + std::string(4 * n, '\\') + Q);
    std::string quotes, expected;
    // Each input pair adds seven characters: the quote becomes three backslashes and a quote, and
    // [enter] becomes two backslashes and n.
    for (std::size_t i = 0; i < n; ++i) quotes += "\"[enter]", expected += "\\\\\\\"\\\\n";
    EXPECT_EQ(BuildContentPieces(quotes, ""), Q + expected + Q);
}

// Read back as the service does, the pieces give the text with line breaks as LF.
TEST(BuildContentPieces, DecodesBackToTheText) {
    const std::string text = "a\"b\\c[enter]d\r\ne/中文";
    // The pieces sit in an array written inside a JSON string. So the answer is parsed twice:
    // first to read "content" as a string, then to read that string as the array.
    std::string r = "{\"content\":\"[" + GbkToUtf8(BuildContentPieces(text, "")) + "]\"}";
    auto content = nlohmann::json::parse(nlohmann::json::parse(r)["content"].get<std::string>());
    ASSERT_EQ(content.size(), 1u);
    // Both [enter] and CR LF come back as a single LF.
    EXPECT_EQ(Utf8ToGbk(content[0].get<std::string>()), "a\"b\\c\nd\ne/中文");
}

TEST(UrlEncodeUtf8, Table) {
    struct Case {
        std::string text, expected;
    };
    // Only ASCII letters and digits pass through. Every other byte, even -_.~*, becomes %XX in
    // uppercase hex, and each UTF-8 byte of 中 is encoded separately.
    const Case cases[] = {
        {"aZ09", "aZ09"},
        {" ,\n\t", "%20%2C%0A%09"},
        {"-_.~*", "%2D%5F%2E%7E%2A"},
        {"中", "%E4%B8%AD"},
        {"\\\"", "%5C%22"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UrlEncodeUtf8(c.text), c.expected) << c.text;
}

TEST(MsgIdSequence, StartsAtThousandsThenCounts) {
    MsgIdSequence ids;
    std::string first = ids.Next();
    // The first id has eight digits ending in 0000, so it lies between 10000000 and 99990000; each
    // later Next adds one.
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(first.substr(4), "0000");
    EXPECT_GE(std::stoll(first), 10000000);
    EXPECT_LE(std::stoll(first), 99990000);
    EXPECT_EQ(std::stoll(ids.Next()), std::stoll(first) + 1);
    EXPECT_EQ(std::stoll(ids.Next()), std::stoll(first) + 2);
}

TEST(MsgIdSequence, ConcurrentDrawsAreDistinctAndConsecutive) {
    MsgIdSequence ids;
    std::vector<std::vector<long long>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& mine : drawn) {
        threads.emplace_back([&ids, &mine] {
            for (int i = 0; i < 1000; ++i) mine.push_back(std::stoll(ids.Next()));
        });
    }
    for (auto& t : threads) t.join();
    std::set<long long> all;
    for (auto& mine : drawn) all.insert(mine.begin(), mine.end());
    // All 4000 ids drawn by four threads are distinct and form one unbroken run from a multiple of
    // 10000, so concurrent draws neither repeat nor skip a number.
    ASSERT_EQ(all.size(), 4000u);
    EXPECT_EQ(*all.rbegin() - *all.begin(), 3999);
    EXPECT_EQ(*all.begin() % 10000, 0);
}

TEST(RandomColour, SixUpperHexDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string colour = RandomColour();
        ASSERT_EQ(colour.size(), 6u);
        for (char c : colour) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << colour;
        seen.insert(colour);
    }
    // At least two of 50 draws differ, so the colour is not a constant.
    EXPECT_GT(seen.size(), 1u);
}

}  // namespace
}  // namespace lanxi
