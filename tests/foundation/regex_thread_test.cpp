/*
 * Checks RegexMatcher's matching, group access, byte offsets, replacement syntax and compile
 * options, then three small helpers: PumpingSleep with positive, zero and negative times,
 * StartThread passing an argument and keeping a thrown exception on its own thread, and the host
 * sets built by EndpointsAt and DefaultEndpoints. Match and group indexes start at 1, and an index
 * out of range gives empty text with npos as the position.
 */
#include "foundation/endpoints.h"
#include "foundation/regex.h"
#include "foundation/thread.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

namespace lanxi {
namespace {

TEST(RegexMatcher, MatchesGroupsAndBytePositions) {
    RegexMatcher re;
    ASSERT_TRUE(re.Create("(\\d+)-(\\d+)", "中 12-34 b 5-6"));
    EXPECT_EQ(re.Pattern(), "(\\d+)-(\\d+)");
    // There are two matches, "12-34" and "5-6", and each has two groups.
    EXPECT_EQ(re.MatchCount(), 2);
    EXPECT_EQ(re.SubmatchCount(), 2);
    std::size_t pos = 0;
    EXPECT_EQ(re.MatchText(1, &pos), "12-34");
    EXPECT_EQ(pos, 3u);  // bytes: 中 is two
    EXPECT_EQ(re.SubmatchText(2, 2, &pos), "6");
    // The second match starts at byte 11 (2 for 中, then " 12-34 b "), so its second group "6" sits
    // at byte 13.
    EXPECT_EQ(pos, 13u);
    EXPECT_EQ(re.MatchText(3, &pos), "");
    EXPECT_EQ(pos, std::string::npos);
    EXPECT_EQ(re.SubmatchText(1, 3), "");
    // $1 and $2 insert groups, $$ inserts a literal dollar sign and $& inserts the whole match.
    EXPECT_EQ(re.Replace("<$2:$1$$$&>"), "中 <34:12$12-34> b <6:5$5-6>");

    // The copy must carry the match results along with the pattern.
    RegexMatcher copy = re;
    EXPECT_EQ(copy.MatchText(2), "5-6");
}

TEST(RegexMatcher, Options) {
    RegexMatcher re;
    EXPECT_TRUE(re.Create("abc", "xABCx"));                 // case-insensitive by default
    // Passing true as the third argument makes matching case-sensitive, so "ABC" no longer
    // matches.
    EXPECT_FALSE(re.Create("abc", "xABCx", true));
    EXPECT_TRUE(re.Create("^b$", "a\nb\nc"));               // multi-line by default
    // With the fourth argument false, ^ and $ anchor only at the ends of the whole subject.
    EXPECT_FALSE(re.Create("^b$", "a\nb\nc", false, false));
    ASSERT_TRUE(re.Create("a", "aaa", false, true, false));  // not global: the first only
    EXPECT_EQ(re.MatchCount(), 1);
    EXPECT_EQ(re.Replace("b"), "baa");
    // Empty matches advance instead of looping.
    ASSERT_TRUE(re.Create("x*", "axb"));
    // The matches are empty at 0, "x" at 1, and empty at 2 and 3, which gives four dashes.
    EXPECT_EQ(re.Replace("-"), "-a--b-");
    // A pattern that does not compile finds nothing and keeps the subject.
    EXPECT_FALSE(re.Create("(", "abc"));
    EXPECT_EQ(re.Pattern(), "");
    EXPECT_EQ(re.MatchCount(), 0);
    EXPECT_EQ(re.SubmatchCount(), 0);
    // After a failed compile, Replace returns the subject unchanged.
    EXPECT_EQ(re.Replace("z"), "abc");
}

TEST(PumpingSleep, PlainSleep) {
    using namespace std::chrono;
    auto start = steady_clock::now();
    PumpingSleep(30);
    EXPECT_GE(steady_clock::now() - start, milliseconds(30));
    PumpingSleep(0);
    // A zero and a negative time are only called, so the test passes as long as they return.
    PumpingSleep(-5);
}

TEST(StartThread, RunsWithItsArgumentAndContainsExceptions) {
    std::atomic<int> seen{0};
    std::thread t = StartThread([&](int value) { seen = value; }, 42);
    t.join();
    EXPECT_EQ(seen.load(), 42);
    std::thread failing = StartThread([](int) { throw std::runtime_error("boom"); }, 0);
    // An exception that escapes a std::thread function calls std::terminate, so joining normally
    // shows that StartThread catches it inside the thread.
    failing.join();  // reaching here means the exception stayed on its thread
}

TEST(Endpoints, OneHostForEveryRole) {
    Endpoints e = EndpointsAt("127.0.0.1:8080");
    for (const std::string* host : {&e.Login, &e.Captcha, &e.Channel, &e.Contact, &e.Avatar, &e.GroupAdmin,
                                    &e.WebClient, &e.Upload})
        EXPECT_EQ(*host, "127.0.0.1:8080");
    for (const std::string* page : {&e.UpdatePage, &e.Forum, &e.ForumIntro})
        EXPECT_EQ(page->rfind("http://127.0.0.1:8080/", 0), 0u) << *page;
    EXPECT_EQ(Endpoints::Base(e.Channel) + "/channel/poll2", "http://127.0.0.1:8080/channel/poll2");
    Endpoints d = DefaultEndpoints();
    EXPECT_EQ(d.Channel, "d.web2.qq.com");
    EXPECT_FALSE(d.UpdatePage.empty());
}

}  // namespace
}  // namespace lanxi
