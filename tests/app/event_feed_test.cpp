// The event feed: message pieces read from the router's text, group notices turned into
// member and join-request events, and subscribers that come and go while events flow.

#include "app/event_feed.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "channel/events.h"
#include "foundation/text.h"
#include "support/printers.h"

namespace lanxi {
namespace {

using P = MessagePiece;

// Each case gives the router's message text. In the friend form the text begins without the
// opening quote of its first string. A final text element of a single space yields no piece.
TEST(EventFeed, MessagePiecesAsTheRouterHandsThemOn) {
    struct Case {
        const char* name;
        std::string message;
        bool friendForm;
        std::vector<MessagePiece> pieces;
    };
    const Case cases[] = {
        {"friend text", "hello\"", true, {{P::Text, "hello", 0}}},
        {"group text and face", "\"aa\",[\"face\",14],\" \"", false, {{P::Text, "aa", 0}, {P::Face, {}, 14}}},
        {"friend with faces and an offline picture",
         "1222\",[\"face\",1],\"222\",[\"offpic\",{\"success\":1,\"file_path\":\"/7acc\"}],\"331\",[\"face\",111],\" \"",
         true,
         {{P::Text, "1222", 0},
          {P::Face, {}, 1},
          {P::Text, "222", 0},
          {P::Picture, "/7acc", 0},
          {P::Text, "331", 0},
          {P::Face, {}, 111}}},
        {"escapes undone", "\"a\\\"b\\\\c\\/d\\ne\"", false, {{P::Text, "a\"b\\c/d\ne", 0}}},
        // 乗 is 0x81 0x5C in GBK: its second byte is no escape.
        {"GBK second byte is a backslash", "\"\x81\x5C\"", false, {{P::Text, "\x81\x5C", 0}}},
        {"group picture", "[\"cface\",\"group\",\"ABC.jpg\"],\" \"", false, {{P::Picture, "ABC.jpg", 0}}},
        {"unknown element skipped", "\"x\",[\"shake\",1]", false, {{P::Text, "x", 0}}},
        {"cut off", "\"abc", false, {{P::Text, "abc", 0}}},
    };
    // The case name is streamed into the failure message so that a mismatch names its row.
    for (const Case& c : cases) EXPECT_EQ(ReadMessagePieces(c.message, c.friendForm), c.pieces) << c.name;
    // A face renders as [bq] followed by its number, and any picture as [picture].
    EXPECT_EQ(PiecesText({{P::Text, "hi", 0}, {P::Face, {}, 5}, {P::Picture, "x", 0}}), "hi[bq5][picture]");
}

// The account comes from the t_ field when it holds a number. Otherwise it comes from looking up
// the member's uin. The detail is taken from op_type, or is the request's message for msg_type 35,
// whose flag joins from_uin and request_uin with a colon.
TEST(EventFeed, GroupNoticesBecomeMemberAndRequestEvents) {
    struct Case {
        const char* name;
        std::string element;
        bool carried;
        FeedEvent::Kind kind;
        std::string account, detail, flag;
    };
    const Case cases[] = {
        {"joined by invitation, number looked up",
         R"({"msg_type":33,"from_uin":370154409,"t_gcode":249818602,"op_type":3,"new_member":2501542492,"t_new_member":"","admin_uin":1})",
         true, FeedEvent::Kind::MemberJoined, "42", "invite", ""},
        {"joined by request, number given",
         R"({"msg_type":33,"from_uin":370154409,"t_gcode":249818602,"op_type":2,"new_member":77,"t_new_member":12345,"x":1})",
         true, FeedEvent::Kind::MemberJoined, "12345", "approve", ""},
        {"left on their own",
         R"({"msg_type":34,"from_uin":1528509098,"t_gcode":249818602,"op_type":2,"old_member":574849996,"t_old_member":""})",
         true, FeedEvent::Kind::MemberLeft, "42", "leave", ""},
        {"removed", R"({"msg_type":34,"from_uin":1,"t_gcode":2,"op_type":3,"old_member":5,"t_old_member":66,"x":1})",
         true, FeedEvent::Kind::MemberLeft, "66", "kick", ""},
        {"join request",
         R"({"msg_type":35,"from_uin":3060007976,"t_gcode":249818602,"request_uin":2297680537,"t_request_uin":"","msg":"\u4F60"})",
         true, FeedEvent::Kind::JoinRequest, "42", "你", "3060007976:2297680537"},
        {"rank change is not carried",
         R"({"msg_type":44,"from_uin":1,"t_gcode":2,"op_type":1,"uin":3,"t_uin":4,"x":1})",
         false,
         {},
         "",
         "",
         ""},
    };
    std::vector<std::string> looked;
    // Records every uin it is asked about and always answers "42", so the cases can tell a
    // looked-up number from one given in the notice.
    auto numberOf = [&](const std::string& uin) {
        looked.push_back(uin);
        return std::string("42");
    };
    for (const Case& c : cases) {
        // Built by hand the way the router would fill it. The element points into the case, which
        // outlives the call.
        RoutedEvent routed;
        routed.kind = EventKind::GroupSystem;
        routed.fromUin = JsonNumberField(c.element, "from_uin");
        routed.groupNumber = JsonNumberField(c.element, "t_gcode");
        routed.element = &c.element;
        FeedEvent event;
        bool carried = FeedEventOf(routed, numberOf, event);
        // ASSERT so that a wrongly carried notice stops the case before its event fields are
        // compared.
        ASSERT_EQ(carried, c.carried) << c.name;
        if (!carried) continue;
        EXPECT_EQ(event.kind, c.kind) << c.name;
        EXPECT_EQ(event.account, c.account) << c.name;
        EXPECT_EQ(event.detail, c.detail) << c.name;
        EXPECT_EQ(event.flag, c.flag) << c.name;
        EXPECT_EQ(event.groupNumber, routed.groupNumber) << c.name;
    }
    // Only notices without the member's number cost a lookup.
    EXPECT_EQ(looked, (std::vector<std::string>{"2501542492", "574849996", "2297680537"}));
}

// After Unsubscribe returns, no callback may still be running or start later, even while another
// thread keeps publishing.
TEST(EventFeed, UnsubscribeWaitsForACallUnderWay) {
    EventFeed feed;
    EXPECT_FALSE(feed.HasSubscribers());
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::uint64_t id = feed.Subscribe([&](const FeedEvent&) { ++calls; });
    EXPECT_TRUE(feed.HasSubscribers());
    std::thread publisher([&] {
        FeedEvent event;
        while (!stop) feed.Publish(event);
    });
    while (calls.load() < 100) std::this_thread::yield();
    // Called while the publisher thread is busy, so a call is likely under way at this moment.
    feed.Unsubscribe(id);
    int after = calls.load();
    // Gives the publisher 20 ms to call the removed subscriber; any such call would raise the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), after);
    // The publisher must stop and be joined before the feed and the atomics it captured by
    // reference go out of scope.
    stop = true;
    publisher.join();
    EXPECT_FALSE(feed.HasSubscribers());
}

}  // namespace
}  // namespace lanxi
