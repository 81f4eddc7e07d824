// The long poll and the events it delivers.

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "signin.h"
#include "support/wait.h"

namespace lanxi::test {
namespace {

using namespace lanxi::sim::defaults;
using lanxi::sim::Event;

// Signs one client in before each test; PollUrl and Message build requests and events from that
// channel and the seeded owner.
class SimPoll : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        channel = SignIn(client, *m_sim);
    }
    std::string PollUrl() {
        // Uses the channel's clientid and psessionid; a psessionid the server does not know gets
        // retcode 103, as shown below.
        return SimUrl("/channel/poll2?key=0&clientid=" + channel.clientid + "&psessionid=" + channel.psessionid + "&t=1");
    }
    Event Message(const std::string& text) {
        // A friend message from the seeded owner with a single text piece; callers may append more
        // pieces.
        Event e;
        e.kind = Event::FriendMessage;
        e.uin = kOwnerUin;
        e.content = {lanxi::sim::TextPiece(text)};
        return e;
    }
    Client client;
    Channel channel;
};

TEST_F(SimPoll, HeldPollReturnsAnEventInjectedWhileItWaits) {
    // Holds an empty poll for up to 20 s so the event can arrive while the poll waits; the 30 s
    // client timeout stays above that hold.
    Sim().SetPollHold(20000);
    Reply reply;
    // The poll blocks, so it runs on another thread with its own Client.
    std::thread poller([&] {
        Client other;
        reply = other.Get(PollUrl(), 30000);
    });
    // Inject only once the poll is being held by the stand-in.
    auto polls = [&] {
        auto requests = Sim().Requests();
        // Counts the recorded requests whose target starts with /channel/poll2; rfind at position
        // 0 is a prefix test.
        return std::count_if(requests.begin(), requests.end(),
                             [](const lanxi::sim::RequestRecord& r) { return r.target.rfind("/channel/poll2", 0) == 0; });
    };
    ASSERT_TRUE(WaitUntil([&] { return polls() > 0; }, std::chrono::seconds(10), "the poll held by the stand-in"));
    Event e = Message(U8(u8"你好"));
    e.content.push_back(lanxi::sim::FacePiece(14));
    // The injected event must reach the held poll, which then returns and lets join finish.
    ASSERT_TRUE(Sim().Inject(kAccount, e));
    poller.join();
    // The answer must start with exactly this prefix: retcode 0, then a message element whose
    // value opens with msg_id.
    EXPECT_EQ(reply.body.rfind("{\"retcode\":0,\"result\":[{\"poll_type\":\"message\",\"value\":{\"msg_id\":", 0), 0u) << reply.body;
    EXPECT_NE(reply.body.find(std::string("\"from_uin\":") + kOwnerUin + ","), std::string::npos);
    EXPECT_NE(reply.body.find("\"\\u4F60\\u597D\",[\"face\",14]]"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("\"name\":\"\\u5B8B\\u4F53\""), std::string::npos) << "font name escaped";
    EXPECT_EQ(reply.body.find_first_of("\x80\xff"), std::string::npos) << "only ASCII on the channel";
    // A poll answer ends with ]} and CRLF.
    EXPECT_EQ(reply.body.substr(reply.body.size() - 4), "]}\r\n");
}

TEST_F(SimPoll, SeveralWaitingEventsComeInOneAnswerInOrder) {
    // Three events are queued before any poll is made.
    for (const char* text : {"first", "second", "third"}) ASSERT_TRUE(Sim().Inject(kAccount, Message(text)));
    std::string body = client.Get(PollUrl()).body;
    std::size_t a = body.find("first"), b = body.find("second"), c = body.find("third");
    ASSERT_NE(c, std::string::npos) << body;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    std::size_t elements = 0;
    // Counts the occurrences of poll_type, showing that all three events came as three elements of
    // one answer.
    for (std::size_t at = body.find("\"poll_type\""); at != std::string::npos; at = body.find("\"poll_type\"", at + 1)) ++elements;
    EXPECT_EQ(elements, 3u);
    // The poll that delivered them also emptied the queue.
    EXPECT_EQ(Sim().PendingEvents(kAccount), 0u);
}

TEST_F(SimPoll, EmptyPollEndsWithReturnCodeAndNoResult) {
    Sim().SetPollHold(100);
    // With a 100 ms hold and nothing queued, the poll answers retcode 102; a psessionid the server
    // does not know answers 103.
    EXPECT_EQ(client.Get(PollUrl()).body, "{\"retcode\":102,\"errmsg\":\"\"}\r\n");
    EXPECT_EQ(client.Get(SimUrl("/channel/poll2?key=0&clientid=" + channel.clientid + "&psessionid=nope&t=1")).body,
              "{\"retcode\":103,\"errmsg\":\"\"}\r\n");
}

TEST_F(SimPoll, EventsInjectedBeforeTheChannelLoginWaitForIt) {
    // The event is queued for the account before the second channel login below.
    ASSERT_TRUE(Sim().Inject(kAccount, Message("hello")));
    Channel again;
    // Logs the channel in again with the ptwebqq cookie from the sign-in and a new clientid,
    // 7654321; the poll must then use that same clientid.
    again.psessionid = Field(client.Post(SimUrl("/channel/login2"), ChannelLoginBody("online", client.Cookie("ptwebqq"), "7654321")).body,
                             "psessionid");
    std::string body = client.Get(SimUrl("/channel/poll2?key=0&clientid=7654321&psessionid=" + again.psessionid + "&t=1")).body;
    // The event queued before this login is delivered on the new session.
    EXPECT_NE(body.find("hello"), std::string::npos) << body;
}

TEST_F(SimPoll, EveryKindWithTheMembersItsReadersCut) {
    struct Case {
        Event event;
        std::vector<std::string> expected;
    };
    // Builds an event of a kind from a uin; gid defaults to the seeded group.
    auto make = [](Event::Kind kind, std::string uin, std::string gid = kGroupGid) {
        Event e;
        e.kind = kind;
        e.uin = std::move(uin);
        e.gid = std::move(gid);
        return e;
    };
    // Holds the constants as std::string so that + concatenates them into the expected pieces.
    std::string gid = kGroupGid, code = kGroupCode, number = kGroupNumber;
    Event group = make(Event::GroupMessage, kMemberUin);
    group.content = {lanxi::sim::TextPiece("hi")};
    Event temp = make(Event::TempMessage, kStrangerUin);
    temp.content = {lanxi::sim::TextPiece("psst")};
    Event web = make(Event::GroupWebMessage, kMemberUin);
    web.text = "<d/>";
    Event request = make(Event::JoinRequest, kRequesterUin);
    request.text = "let me in";
    Event invited = make(Event::MemberJoined, kStrangerUin);
    Event removed = make(Event::MemberRemoved, kMemberUin);
    Event left = make(Event::MemberLeft, kOwnerUin);
    Event kick;
    kick.kind = Event::Kick;
    // Each case lists pieces that must appear somewhere in the poll answer for that event; it does
    // not match the whole answer.
    const std::vector<Case> cases = {
        {group, {"{\"poll_type\":\"group_message\",\"value\":{\"msg_id\":", "\"from_uin\":" + gid + ",", "\"group_code\":" + code + ",",
                 "\"send_uin\":" + std::string(kMemberUin) + ",", "\"info_seq\":" + number + ",", "}],\"hi\"]}}"}},
        {temp, {"\"poll_type\":\"sess_message\"", "\"id\":" + gid + ",", "\"service_type\":0,", "\"ruin\":" + std::string(kStrangerAccount)}},
        {make(Event::Shake, kOwnerUin), {"\"poll_type\":\"shake_message\"", "\"from_uin\":" + std::string(kOwnerUin) + ","}},
        {web, {"\"poll_type\":\"group_web_message\"", "\"xml\":\"<d/>\""}},
        {request, {"\"msg_type\":35,", "\"type\":\"group_request_join\"", "\"t_gcode\":" + number + ",",
                   "\"request_uin\":" + std::string(kRequesterUin) + ",", "\"t_request_uin\":" + std::string(kRequesterAccount) + ","}},
        {invited, {"\"msg_type\":33,", "\"op_type\":3,", "\"new_member\":" + std::string(kStrangerUin) + ",",
                   "\"t_new_member\":" + std::string(kStrangerAccount) + ","}},
        {removed, {"\"msg_type\":34,", "\"op_type\":3,", "\"t_old_member\":" + std::string(kMemberAccount) + ",", "\"admin_nick\":"}},
        // A departure by request ends with the member's number: readers cut it up to the brace.
        {left, {"\"op_type\":2,", "\"t_old_member\":" + std::string(kOwnerAccount) + "}}"}},
        {make(Event::AdminSet, kOwnerUin), {"\"msg_type\":44,", "\"type\":\"group_admin_op\"", "\"op_type\":1,", "\"t_uin\":" + std::string(kOwnerAccount) + ","}},
        {make(Event::AdminUnset, kOwnerUin), {"\"msg_type\":44,", "\"op_type\":0,"}},
        {kick, {"{\"poll_type\":\"kick_message\",\"value\":{\"way\":\"poll\",\"show_reason\":1,\"reason\":\"\\u60A8"}},
    };
    // Each event is injected and polled in turn; the member notices change the group, and kick
    // comes last because it ends the session.
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(Sim().Inject(kAccount, c.event, &error)) << error;
        std::string body = client.Get(PollUrl()).body;
        for (const std::string& piece : c.expected) EXPECT_NE(body.find(piece), std::string::npos) << piece << " in " << body;
    }
    // What the notices said happened to the group.
    auto members = Sim().Members(kGroupGid);
    auto has = [&](const std::string& uin) {
        return std::any_of(members.begin(), members.end(), [&](const lanxi::sim::Person& p) { return p.uin == uin; });
    };
    EXPECT_TRUE(has(kStrangerUin));
    EXPECT_FALSE(has(kMemberUin));
    EXPECT_FALSE(has(kOwnerUin));
    // The kick ended the session.
    EXPECT_FALSE(Sim().Session(kAccount).active);
    // A poll on the ended session gets retcode 121.
    EXPECT_EQ(client.Get(PollUrl()).body, "{\"retcode\":121,\"t\":\"0\"}\r\n");
}

TEST_F(SimPoll, InjectionRefusesWhatCannotBeDelivered) {
    Event e = Message("x");
    // An account the server does not hold, 999, is refused.
    EXPECT_FALSE(Sim().Inject("999", e));
    Event group;
    group.kind = Event::GroupMessage;
    group.gid = "1";
    group.uin = kOwnerUin;
    std::string error;
    // A group message for a gid the account is not in is refused with this exact error text.
    EXPECT_FALSE(Sim().Inject(kAccount, group, &error));
    EXPECT_EQ(error, "no such group");
}

}  // namespace
}  // namespace lanxi::test
