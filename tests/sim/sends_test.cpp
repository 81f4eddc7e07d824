// Messages the robot posts: decoded, recorded, and refused as the service would.

#include <gtest/gtest.h>

#include "signin.h"

namespace lanxi::test {
namespace {

using namespace lanxi::sim::defaults;
using lanxi::sim::Piece;

// The style tail and font literal of the robot's wire bodies, with its values inserted.
std::string Tail(const Channel& c, const std::string& msgId, bool temp) {
    // Builds what follows the font name: size 10, style 1,0,1, colour C71585, the msg_id,
    // service_type 0 for temporary chat only, and then clientid and psessionid both inside r and
    // as form fields.
    return std::string("10") + "%5C%22%2C%5C%22style%5C%22%3A%5B" + "1" + "%2C" + "0" + "%2C" + "1" +
           "%5D%2C%5C%22color%5C%22%3A%5C%22" + "C71585" + "%5C%22%7D%5D%5D%22%2C%22msg_id%22%3A" + msgId +
           (temp ? "%2C%22service_type%22%3A0%2C%22clientid%22%3A%22" : "%2C%22clientid%22%3A%22") + c.clientid +
           "%22%2C%22psessionid%22%3A%22" + c.psessionid + "%22%7D&clientid=" + c.clientid + "&psessionid=" + c.psessionid;
}
// Opens the font piece with its name already percent-encoded; Tail supplies the rest of the font.
const std::string kSongFont =
    "%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%AE%8B%E4%BD%93%5C%22%2C%5C%22size%5C%22%3A%5C%22";

std::string FriendBody(const Channel& c, const std::string& to, const std::string& pieces, const std::string& msgId = "12340000") {
    // pieces is the already escaped inside of the content array, which Encode percent-encodes; the
    // face value is fixed.
    return "r=%7B%22to%22%3A" + to + "%2C%22face%22%3A561%2C%22content%22%3A%22%5B" + Encode(pieces) + kSongFont + Tail(c, msgId, false);
}

class SimSends : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        channel = SignIn(client, *m_sim);
    }
    // Posts to /channel/<endpoint> with the default form content type.
    Reply Post(const std::string& endpoint, const std::string& body) { return client.Post(SimUrl("/channel/" + endpoint), body); }
    // The query string with the channel's ids, for the GET endpoints.
    std::string Query() { return "clientid=" + channel.clientid + "&psessionid=" + channel.psessionid + "&t=1"; }
    Client client;
    Channel channel;
};

TEST_F(SimSends, FriendTextIsDecodedWithPiecesFontStyleColourAndId) {
    // hello[bq14], then a quote, a backslash and a line break as the robot escapes them.
    std::string pieces = "\\\"hello\\\",[\\\"face\\\",14],\\\"a\\\\\\\"b c\\\\\\\\d x\\\\ny\\\"";
    // The text is escaped twice over, because content is a JSON string inside the JSON in r; the
    // last piece must decode to a"b c\d x, a newline, y.
    Reply reply = Post("send_buddy_msg2", FriendBody(channel, kOwnerUin, pieces));
    EXPECT_EQ(reply.body, "{\"retcode\":0,\"result\":\"ok\"}\r\n");
    auto sends = Sim().Sends();
    ASSERT_EQ(sends.size(), 1u);
    const lanxi::sim::SentMessage& s = sends[0];
    EXPECT_EQ(s.endpoint, "send_buddy_msg2");
    EXPECT_EQ(s.account, kAccount);
    EXPECT_EQ(s.to, kOwnerUin);
    EXPECT_EQ(s.msgId, "12340000");
    // Three pieces: a text, face 14 and another text.
    ASSERT_EQ(s.pieces.size(), 3u);
    EXPECT_EQ(s.pieces[0].text, "hello");
    EXPECT_EQ(s.pieces[1].kind, Piece::Face);
    EXPECT_EQ(s.pieces[1].face, 14);
    EXPECT_EQ(s.pieces[2].text, "a\"b c\\d x\ny");
    // s.text joins the pieces, writing a face as [face 14].
    EXPECT_EQ(s.text, "hello[face 14]a\"b c\\d x\ny");
    EXPECT_EQ(s.font.name, U8(u8"宋体"));
    EXPECT_EQ(s.font.size, "10");
    EXPECT_EQ(s.font.bold, 1);
    EXPECT_EQ(s.font.italic, 0);
    EXPECT_EQ(s.font.underline, 1);
    EXPECT_EQ(s.font.color, "C71585");
    EXPECT_EQ(s.retcode, 0);
}

TEST_F(SimSends, LongFormBodiesAreTakenAndRecorded) {
    // Far beyond the 8 KB the HTTP library would take as a form by itself.
    for (std::size_t length : {std::size_t{9000}, std::size_t{300000}}) {
        // Clearing the records leaves exactly one send to check for each length.
        Sim().ClearRecords();
        std::string text(length, 'a');
        Reply reply = Post("send_buddy_msg2", FriendBody(channel, kOwnerUin, "\\\"" + text + "\\\""));
        EXPECT_EQ(reply.body, "{\"retcode\":0,\"result\":\"ok\"}\r\n") << length;
        auto sends = Sim().Sends();
        ASSERT_EQ(sends.size(), 1u) << length;
        // The whole text must come back unchanged, whatever its length.
        EXPECT_EQ(sends[0].text, text);
    }
}

// A long run excuses a lost reply only when a fault is on record for it: each fault that met a
// send names the message, and says whether the service got it.
TEST_F(SimSends, FaultsOnSendsRecordTheMessageTheyMet) {
    using lanxi::sim::Fault;
    // Pairs each fault kind with whether the service swallowed the message; only Status500 and
    // Hang are expected to keep it from being delivered.
    struct Case {
        Fault::Kind kind;
        bool swallowed;
    };
    const Case cases[] = {{Fault::Status500, true},  {Fault::Hang, true},   {Fault::Garbage, false},
                          {Fault::Truncated, false}, {Fault::Close, false}, {Fault::Delay, false}};
    for (const Case& c : cases) {
        Sim().ClearRecords();
        Fault fault;
        fault.kind = c.kind;
        fault.count = 1;
        Sim().SetFault("/channel/send_buddy_msg2", fault);
        // Naming the message after the kind gives each case its own text.
        const std::string text = "m" + std::to_string(static_cast<int>(c.kind));
        // A hang holds the request until the fault is lifted: the client gives up first.
        client.Post(SimUrl("/channel/send_buddy_msg2"), FriendBody(channel, kOwnerUin, "\\\"" + text + "\\\"", "777"),
                    "application/x-www-form-urlencoded", c.kind == Fault::Hang ? 300 : 10000);
        // Clearing the faults also releases a hang the server may still be holding.
        Sim().ClearFaults();
        // TakeFaultedSends hands the records over and empties them, as the second call below
        // shows.
        auto faulted = Sim().TakeFaultedSends();
        ASSERT_EQ(faulted.size(), 1u) << text;
        EXPECT_EQ(faulted[0].kind, c.kind) << text;
        EXPECT_EQ(faulted[0].swallowed, c.swallowed) << text;
        EXPECT_EQ(faulted[0].message.endpoint, "send_buddy_msg2");
        EXPECT_EQ(faulted[0].message.text, text);
        EXPECT_EQ(faulted[0].message.to, kOwnerUin);
        EXPECT_EQ(faulted[0].message.msgId, "777");
        // A swallowed message must be missing from Sends, and a message let through must be there.
        EXPECT_EQ(Sim().Sends().size(), c.swallowed ? 0u : 1u)
            << "a message the fault let through is delivered: " << text;
        EXPECT_TRUE(Sim().TakeFaultedSends().empty()) << "taken once";
    }
    // Faults on other requests, and sends without a fault, leave no such record.
    Fault fault;
    fault.kind = Fault::Status500;
    fault.count = 1;
    // A fault on poll2 and a send without a fault must together leave no faulted-send record.
    Sim().SetFault("/channel/poll2", fault);
    client.Get(SimUrl("/channel/poll2?" + Query()));
    Post("send_buddy_msg2", FriendBody(channel, kOwnerUin, "\\\"x\\\""));
    EXPECT_TRUE(Sim().TakeFaultedSends().empty());
}

TEST_F(SimSends, RefusalsAreAnsweredAndRecorded) {
    // A copy of the live channel with a psessionid the server does not know.
    Channel wrong = channel;
    wrong.psessionid = "nope";
    struct Case {
        const char* name;
        std::string body;
        std::string answer;
    };
    // Each refusal has an exact answer: 103 for a bad session or an empty body, 100001 for a
    // recipient who is not a friend, 100006 for a malformed r or content.
    const Case cases[] = {
        {"wrong psessionid", FriendBody(wrong, kOwnerUin, "\\\"x\\\""), "{\"retcode\":103,\"errmsg\":\"\"}\r\n"},
        {"not a friend", FriendBody(channel, kStrangerUin, "\\\"x\\\""), "{\"retcode\":100001,\"errmsg\":\"\"}\r\n"},
        {"r is not JSON", "r=%7B%22to&clientid=" + channel.clientid + "&psessionid=" + channel.psessionid,
         "{\"retcode\":100006,\"errmsg\":\"\"}\r\n"},
        {"content is not an array", FriendBody(channel, kOwnerUin, "\\\"x\\\"%%") , "{\"retcode\":100006,\"errmsg\":\"\"}\r\n"},
        {"no body", "", "{\"retcode\":103,\"errmsg\":\"\"}\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Post("send_buddy_msg2", c.body).body, c.answer) << c.name;
    auto sends = Sim().Sends();
    // Refusals are recorded as sends as well, one for each case and each with a non-zero retcode.
    ASSERT_EQ(sends.size(), std::size(cases));
    for (const auto& s : sends) EXPECT_NE(s.retcode, 0);
}

TEST_F(SimSends, GroupPictureNeedsTheSignatureAndAStoredPicture) {
    // Stores a picture for the account; the name the server gave it is read back below.
    ASSERT_TRUE(Sim().AddPicture(kAccount, "image/png", "\x89PNG fake"));
    std::string name = Sim().Pictures(kAccount).at(0).name;
    auto body = [&](const std::string& key, const std::string& sig, const std::string& file) {
        // The group picture body carries key and sig, a cface piece naming the file and then an
        // escaped newline text piece.
        return "r=%7B%22group_uin%22%3A" + std::string(kGroupGid) + "%2C%22group_code%22%3A" + kGroupCode + "%2C%22key%22%3A%22" + key +
               "%22%2C%22sig%22%3A%22" + sig + "%22%2C%22content%22%3A%22%5B%5B%5C%22cface%5C%22%2C%5C%22group%5C%22%2C%5C%22" + file +
               "%5C%22%5D%2C%5C%22%5C%5Cn%5C%22" + kSongFont + Tail(channel, "5", false);
    };
    // Without key and sig the send is refused with 100006.
    EXPECT_EQ(Post("send_qun_msg2", body("", "", name)).body, "{\"retcode\":100006,\"errmsg\":\"\"}\r\n");
    std::string answer = client.Get(SimUrl("/channel/get_gface_sig2?" + Query())).body;
    std::string key = Field(answer, "gface_key"), sig = Field(answer, "gface_sig");
    // The key handed out is 16 characters long.
    EXPECT_EQ(key.size(), 16u);
    // A valid key and sig still do not cover a picture name the account has not stored.
    EXPECT_EQ(Post("send_qun_msg2", body(key, sig, "unknown.png")).body, "{\"retcode\":100006,\"errmsg\":\"\"}\r\n");
    EXPECT_EQ(Post("send_qun_msg2", body(key, sig, name)).body, "{\"retcode\":0,\"result\":\"ok\"}\r\n");
    // The last recorded send is the accepted one: a CustomFace piece with the stored name, then
    // the newline.
    const auto s = Sim().Sends().back();
    EXPECT_EQ(s.groupCode, kGroupCode);
    ASSERT_EQ(s.pieces.size(), 2u);
    EXPECT_EQ(s.pieces[0].kind, Piece::CustomFace);
    EXPECT_EQ(s.pieces[0].text, name);
    EXPECT_EQ(s.pieces[1].text, "\n");
}

TEST_F(SimSends, GroupTextReachesTheGroupsOtherSignedInAccountsBounded) {
    // Two more accounts in the group, one signed in, and one signed in outside the group.
    auto account = [&](const char* number, bool inGroup) {
        // Adds an account with password pw and, when inGroup is set, the seeded group without
        // members; an ASSERT inside this void lambda returns from the lambda only.
        lanxi::sim::AccountInfo info;
        info.account = number;
        info.password = "pw";
        ASSERT_TRUE(Sim().AddAccount(info));
        if (inGroup) {
            ASSERT_TRUE(Sim().AddGroup(number, {kGroupGid, kGroupCode, kGroupNumber, "g", {}}));
        }
    };
    account("3000000001", true);
    account("3000000002", true);
    account("3000000003", false);
    Client second, outside;
    // Only 3000000001 and 3000000003 sign in; 3000000002 is in the group but has no session.
    Channel secondChannel = SignIn(second, *m_sim, "3000000001", "pw");
    SignIn(outside, *m_sim, "3000000003", "pw");
    auto body = [&](int id) {
        // A group text with msg_id id, sent over the first account's channel.
        return "r=%7B%22group_uin%22%3A" + std::string(kGroupGid) + "%2C%22group_code%22%3A" + kGroupCode +
               "%2C%22content%22%3A%22%5B%5C%22hi%5C%22" + kSongFont + Tail(channel, std::to_string(id), false);
    };
    ASSERT_EQ(Post("send_qun_msg2", body(1)).body, "{\"retcode\":0,\"result\":\"ok\"}\r\n");
    // The message is queued only for the other group member that has a session.
    EXPECT_EQ(Sim().PendingEvents("3000000001"), 1u);
    EXPECT_EQ(Sim().PendingEvents(kAccount), 0u);      // not back to the sender
    EXPECT_EQ(Sim().PendingEvents("3000000002"), 0u);  // no session, nothing kept for one
    EXPECT_EQ(Sim().PendingEvents("3000000003"), 0u);
    std::string element = second
                              .Get(SimUrl("/channel/poll2?key=0&clientid=" + secondChannel.clientid +
                                          "&psessionid=" + secondChannel.psessionid + "&t=1"))
                              .body;
    // The delivered element names the sender by kUin and the group by its number.
    for (const std::string& part : {std::string("\"poll_type\":\"group_message\""), std::string("\"send_uin\":") + kUin,
                                    std::string("\"info_seq\":") + kGroupNumber, std::string("\"hi\"")})
        EXPECT_NE(element.find(part), std::string::npos) << part << " in " << element;

    // A session that stops polling keeps a bounded backlog.
    for (int i = 2; i < 260; ++i) Post("send_qun_msg2", body(i));
    // The loop runs i from 2 to 259, 258 sends without a poll, yet the backlog stops at 200.
    EXPECT_EQ(Sim().PendingEvents("3000000001"), 200u);
}

TEST_F(SimSends, TemporaryChatNeedsTheSignatureHandedOutForThatPartner) {
    auto body = [&](const std::string& sig) {
        // The temporary chat body carries the signature in group_sig, a font other than kSongFont,
        // and Tail with temp set, which adds service_type 0.
        return "r=%7B%22to%22%3A" + std::string(kStrangerUin) + "%2C%22group_sig%22%3A%22" + sig +
               "%22%2C%22face%22%3A561%2C%22content%22%3A%22%5B" + Encode("\\\"hi\\\"") +
               "%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%BE%AE%E8%BD%AF%E9%9B%85%E9%BB%91%5C%22%2C%5C%22size%5C%22%3A%5C%22" +
               Tail(channel, "6", true);
    };
    // Asks for the signature that belongs to the seeded group and the stranger.
    std::string answer = client.Get(SimUrl(std::string("/channel/get_c2cmsg_sig2?id=") + kGroupGid + "&to_uin=" + kStrangerUin +
                                           "&service_type=0&" + Query())).body;
    std::string sig = Field(answer, "value");
    // The signature handed out is 96 characters long.
    EXPECT_EQ(sig.size(), 96u) << answer;
    // A signature the server never handed out is refused with 100006.
    EXPECT_EQ(Post("send_sess_msg2", body("forged")).body, "{\"retcode\":100006,\"errmsg\":\"\"}\r\n");
    EXPECT_EQ(Post("send_sess_msg2", body(sig)).body, "{\"retcode\":0,\"result\":\"ok\"}\r\n");
    const auto s = Sim().Sends().back();
    // The send is recorded with service type "0", the font named in the body, and the plain text.
    EXPECT_EQ(s.serviceType, "0");
    EXPECT_EQ(s.font.name, U8(u8"微软雅黑"));
    EXPECT_EQ(s.text, "hi");
}

}  // namespace
}  // namespace lanxi::test
