#include "robot/reply_guard.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "support/recording_platform.h"

namespace lanxi {
namespace {

constexpr const char* kSelf = "2483577968";

class ReplyGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogSink([this](LogLevel, std::string_view area, std::string_view text) {
            std::lock_guard lock(m_mutex);
            if (area == "guard") m_log.emplace_back(text);
        });
    }
    void TearDown() override { SetLogSink(nullptr); }

    std::vector<std::string> Log() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    // How many of `count` answers to one conversation pass.
    static int Passing(ReplyGuard& guard, ReplyTo kind, const std::string& id, int count) {
        int passed = 0;
        for (int i = 0; i < count; ++i) passed += guard.Pass(kind, id, "answer " + std::to_string(i));
        return passed;
    }

    test::FakeClock clock;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

TEST_F(ReplyGuardTest, EachConversationHasItsOwnLimitOverASlidingMinute) {
    ReplyGuard guard(clock, 3, [] { return std::string(kSelf); });
    // The same number in different kinds of conversation is a different conversation.
    for (ReplyTo kind : {ReplyTo::Friend, ReplyTo::Group, ReplyTo::Temp}) {
        EXPECT_EQ(Passing(guard, kind, "100", 5), 3);
    }
    EXPECT_EQ(Passing(guard, ReplyTo::Group, "200", 5), 3);

    // The window slides: answers leave it one minute after they were sent.
    ReplyGuard sliding(clock, 2, {});
    EXPECT_TRUE(sliding.Pass(ReplyTo::Friend, "1", "a"));
    clock.AdvanceSeconds(30);
    EXPECT_TRUE(sliding.Pass(ReplyTo::Friend, "1", "b"));
    EXPECT_FALSE(sliding.Pass(ReplyTo::Friend, "1", "c"));
    clock.AdvanceSeconds(29);
    EXPECT_FALSE(sliding.Pass(ReplyTo::Friend, "1", "d"));  // 59 s: "a" still counts
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(sliding.Pass(ReplyTo::Friend, "1", "e"));  // 60 s: "a" is out
    EXPECT_FALSE(sliding.Pass(ReplyTo::Friend, "1", "f"));
    clock.AdvanceSeconds(60);
    EXPECT_EQ(Passing(sliding, ReplyTo::Friend, "1", 3), 2);
}

TEST_F(ReplyGuardTest, ZeroTurnsTheGuardOffButOwnMessagesStayUnanswered) {
    ReplyGuard guard(clock, 0, [] { return std::string(kSelf); });
    EXPECT_EQ(Passing(guard, ReplyTo::Group, "100", 500), 500);
    EXPECT_EQ(Passing(guard, ReplyTo::Friend, "100", 500), 500);
    EXPECT_TRUE(guard.Admit(ReplyTo::Group, "100", "42", "\"answer 499\""));
    EXPECT_FALSE(guard.Admit(ReplyTo::Group, "100", kSelf, "\"hi\""));
    EXPECT_FALSE(guard.Admit(ReplyTo::Friend, "100", kSelf, "hi"));
    EXPECT_TRUE(Log().empty());
}

TEST_F(ReplyGuardTest, DropsAreLoggedAtMostOncePerConversationAndMinute) {
    ReplyGuard guard(clock, 2, {});
    EXPECT_EQ(Passing(guard, ReplyTo::Group, "100", 12), 2);
    // The first drop is told at once, the next nine wait for the minute to pass.
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_NE(Log()[0].find("1 answer(s) to group 100 dropped"), std::string::npos) << Log()[0];
    EXPECT_EQ(Passing(guard, ReplyTo::Temp, "7", 3), 2);
    EXPECT_EQ(Log().size(), 2u);  // another conversation has its own line
    clock.AdvanceSeconds(59);
    EXPECT_EQ(Passing(guard, ReplyTo::Group, "100", 1), 0);
    EXPECT_EQ(Log().size(), 2u);
    clock.AdvanceSeconds(1);
    // The minute is over: the next answer passes and tells what the minute dropped.
    EXPECT_TRUE(guard.Pass(ReplyTo::Group, "100", "x"));
    ASSERT_EQ(Log().size(), 3u);
    EXPECT_NE(Log()[2].find("10 answer(s) to group 100 dropped: more than 2 in a minute"), std::string::npos)
        << Log()[2];
}

TEST_F(ReplyGuardTest, OwnMessagesAndRepeatsOfTheLastGroupAnswer) {
    std::string self = kSelf;
    ReplyGuard guard(clock, 20, [&] { return self; });
    struct Case {
        ReplyTo kind;
        const char* sender;
        const char* message;
        bool admitted;
    } fresh[] = {
        {ReplyTo::Friend, kSelf, "hi", false}, {ReplyTo::Group, kSelf, "\"hi\"", false},
        {ReplyTo::Temp, kSelf, "hi", false},   {ReplyTo::Group, "42", "\"hi\"", true},
        {ReplyTo::Group, "", "\"hi\"", true},  // a sender the lookup could not name
    };
    for (const auto& c : fresh) {
        EXPECT_EQ(guard.Admit(c.kind, "100", c.sender, c.message), c.admitted) << c.sender << " " << c.message;
    }

    ASSERT_TRUE(guard.Pass(ReplyTo::Group, "100", "复读：x"));
    ASSERT_TRUE(guard.Pass(ReplyTo::Friend, "100", "复读：x"));
    Case afterAnswer[] = {
        {ReplyTo::Group, "42", "\"复读：x\"", false},   // as the router hands it
        {ReplyTo::Group, "42", "\"复读：x \"", false},  // the web client's trailing space
        {ReplyTo::Group, "42", "复读：x", false},
        {ReplyTo::Group, "42", "\"复读：xy\"", true},
        {ReplyTo::Group, "42", "\"复读：\"", true},
        {ReplyTo::Friend, "42", "复读：x", true},  // only groups repeat the robot's words
    };
    for (const auto& c : afterAnswer) {
        EXPECT_EQ(guard.Admit(c.kind, "100", c.sender, c.message), c.admitted) << c.message;
    }
    EXPECT_TRUE(guard.Admit(ReplyTo::Group, "200", "42", "\"复读：x\""));  // another group

    clock.AdvanceSeconds(9);
    EXPECT_FALSE(guard.Admit(ReplyTo::Group, "100", "42", "\"复读：x\""));
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(guard.Admit(ReplyTo::Group, "100", "42", "\"复读：x\""));

    // Before the sign-in there is no own account: nobody is taken for the robot.
    self.clear();
    EXPECT_TRUE(guard.Admit(ReplyTo::Group, "100", "", "\"hi\""));
}

TEST_F(ReplyGuardTest, QuietConversationsAreForgottenWithTheirDropsTold) {
    ReplyGuard guard(clock, 1, {});
    EXPECT_EQ(Passing(guard, ReplyTo::Friend, "1", 3), 1);
    EXPECT_EQ(Log().size(), 1u);
    EXPECT_EQ(Passing(guard, ReplyTo::Friend, "1", 1), 0);  // the second drop waits for its minute
    clock.AdvanceSeconds(61);
    // Many conversations later the first one's last drop is told as it is forgotten.
    for (int i = 0; i < 300; ++i) guard.Pass(ReplyTo::Friend, "n" + std::to_string(i), "a");
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_NE(Log()[1].find("2 answer(s) to friend 1 dropped"), std::string::npos) << Log()[1];
    EXPECT_TRUE(guard.Pass(ReplyTo::Friend, "1", "a"));
}

}  // namespace
}  // namespace lanxi
