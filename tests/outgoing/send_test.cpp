/*
 * Drives MessageSender against test::ChannelFake, which records every request made to it. SendRig
 * fills the session's client id, psessionid and vfwebqq, publishes a robot style, and decodes the
 * "r" form field of a recorded post. The tests check the JSON of friend, group and temporary-chat
 * sends, the msg_id sequence, and how [picN] tags resolve through the list that LoadPictureList
 * fills. One test runs jobs through OutgoingQueue, SendWorkers and JobPerformer instead of calling
 * the sender directly.
 */
#include "outgoing/send.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/charsets.h"
#include "outgoing/workers.h"
#include "support/channel_fake.h"
#include "support/recording_screen.h"

namespace lanxi {
namespace {

using nlohmann::json;

struct SendRig {
    test::ChannelFake fake;
    Endpoints hosts = fake.Hosts();
    WebSession session;
    SettingsHolder settings;
    PictureList pictures;
    // Declared after the four objects it is given, because members are constructed in declaration
    // order.
    MessageSender sender{session, hosts, settings, pictures};

    SendRig() {
        session.Update([](SessionTexts& t) {
            t.ClientId = "5555";
            t.Psessionid = "PS1";
            t.Vfwebqq = "VF";
        });
        RobotSettings s;
        s.FontSize = "11";
        s.Bold = true;
        s.Italic = true;
        s.Colour = "00AA11";
        s.RobotName = "岚汐";
        // ExpectFont checks this style: size "11", bold and italic on, underline off, colour
        // "00AA11".
        settings.Publish(s);
    }
    // The "r" object of the n-th post to `path`, as the service reads it.
    json Posted(const std::string& path, std::size_t n = 0) {
        auto posts = fake.RequestsTo(path);
        EXPECT_GT(posts.size(), n) << path;
        // With too few posts the expectation above has already failed; returning an empty object
        // avoids indexing past the vector.
        if (posts.size() <= n) return json::object();
        EXPECT_EQ(posts[n].method, "POST");
        EXPECT_EQ(test::FormField(posts[n].body, "clientid"), "5555");
        EXPECT_EQ(test::FormField(posts[n].body, "psessionid"), "PS1");
        // Every post must also carry the session's clientid and psessionid as separate form
        // fields.
        return json::parse(test::FormField(posts[n].body, "r"));
    }
};

// "content" holds the array as a JSON string, so it is parsed a second time.
json Content(const json& r) { return json::parse(r.at("content").get<std::string>()); }

void ExpectFont(const json& font, const std::string& name) {
    // The style array [1,1,0] reads bold, italic, no underline, matching the published settings.
    EXPECT_EQ(font, json::parse(R"(["font",{"name":")" + GbkToUtf8(name) +
                                R"(","size":"11","style":[1,1,0],"color":"00AA11"}])"));
}

TEST(SendThroughTheQueue, FriendGroupAndTempTextsArriveWithTheRobotsStyle) {
    SendRig rig;
    test::RecordingScreen screen;
    JobPerformer performer(rig.settings, rig.sender, {});
    OutgoingQueue queue;
    SendWorkers workers(queue, [&](const OutgoingJob& job) { performer.Perform(job); });
    // Three jobs are queued before any worker starts, so all three are waiting when the workers
    // begin.
    queue.Enqueue(JobKind::FriendText, "101", "你好[enter][zrname]说\"嗨\"[bq14]");
    queue.Enqueue(JobKind::GroupText, "202", "群里好\r\n第二行", "303");
    queue.Enqueue(JobKind::TempText, "404", "临时\\会话", "505");
    workers.Start(5, 0);
    ASSERT_TRUE(rig.fake.WaitFor("/channel/send_", 3, 10000));
    workers.Stop();

    json friendR = rig.Posted("/channel/send_buddy_msg2");
    EXPECT_EQ(friendR.at("to"), 101);
    // Only the friend message carries "face":561; the group message is checked below to have no
    // such field.
    EXPECT_EQ(friendR.at("face"), 561);
    json content = Content(friendR);
    // There are four elements: the text up to the face, the face, the empty text piece after it,
    // and the font.
    ASSERT_EQ(content.size(), 4u);
    EXPECT_EQ(Utf8ToGbk(content[0].get<std::string>()), "你好\n岚汐说\"嗨\"");
    EXPECT_EQ(content[1], json::parse(R"(["face",14])"));
    EXPECT_EQ(content[2], "");
    ExpectFont(content[3], "宋体");

    json groupR = rig.Posted("/channel/send_qun_msg2");
    EXPECT_EQ(groupR.at("group_uin"), 202);
    EXPECT_FALSE(groupR.contains("face"));
    content = Content(groupR);
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(Utf8ToGbk(content[0].get<std::string>()), "群里好\n第二行");
    ExpectFont(content[1], "宋体");

    auto sigs = rig.fake.RequestsTo("/channel/get_c2cmsg_sig2");
    ASSERT_EQ(sigs.size(), 1u);
    // The temporary chat first fetches a signature, using the group 505 as id and 404 as to_uin.
    // The send then carries the fake's answer "C2CSIG" as group_sig.
    EXPECT_EQ(sigs[0].target.rfind("/channel/get_c2cmsg_sig2?id=505&to_uin=404&service_type=0&clientid=5555&psessionid=PS1&t=", 0), 0u)
        << sigs[0].target;
    json tempR = rig.Posted("/channel/send_sess_msg2");
    EXPECT_EQ(tempR.at("to"), 404);
    EXPECT_EQ(tempR.at("group_sig"), "C2CSIG");
    EXPECT_EQ(tempR.at("service_type"), 0);
    content = Content(tempR);
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(Utf8ToGbk(content[0].get<std::string>()), "临时\\会话");
    // Temporary chats use a different font name from friend and group messages.
    ExpectFont(content[1], "微软雅黑");
}

TEST(SendText, ConsecutiveSendsCarryConsecutiveIds) {
    SendRig rig;
    rig.sender.SendFriendText("1", "a");
    rig.sender.SendGroupText("2", "b", "3");
    rig.sender.SendTempText("4", "c", "5");
    long long first = rig.Posted("/channel/send_buddy_msg2").at("msg_id");
    // One sequence numbers all three kinds of send, so consecutive sends differ by one.
    EXPECT_EQ(rig.Posted("/channel/send_qun_msg2").at("msg_id").get<long long>(), first + 1);
    EXPECT_EQ(rig.Posted("/channel/send_sess_msg2").at("msg_id").get<long long>(), first + 2);
}

TEST(SendText, PictureTagsGoOutAsThePicture) {
    SendRig rig;
    // The list answer is a script assignment rather than plain JSON; its three names become [pic1]
    // to [pic3] in order.
    rig.fake.SetPictureAnswer(R"(var x={retcode:0,data:[["AAA.jpg",1],["BBB.gif",2],["CCC.png",3]]};)");
    auto tags = LoadPictureList(rig.session, rig.hosts, rig.pictures);
    EXPECT_EQ(tags, (std::vector<std::string>{"[pic1]", "[pic2]", "[pic3]"}));
    EXPECT_EQ(rig.pictures.Names(), (std::vector<std::string>{"AAA.jpg", "BBB.gif", "CCC.png"}));
    auto list = rig.fake.RequestsTo("/cgi-bin/webqq_app/");
    ASSERT_EQ(list.size(), 1u);
    // The list target has two question marks, "?cmd=1?t=", followed later by the vfwebqq.
    EXPECT_EQ(list[0].target.rfind("/cgi-bin/webqq_app/?cmd=1?t=", 0), 0u);
    EXPECT_NE(list[0].target.find("&vfwebqq=VF"), std::string::npos);

    rig.sender.SendFriendText("101", "[pic2]");
    json content = Content(rig.Posted("/channel/send_buddy_msg2"));
    ASSERT_EQ(content.size(), 3u);
    // A message that is only a tag sends a cface element with the picture's name, then a "\n" text
    // piece, then the font.
    EXPECT_EQ(content[0], json::parse(R"(["cface","BBB.gif"])"));
    EXPECT_EQ(content[1], "\n");  // a line break
    ExpectFont(content[2], "宋体");

    rig.sender.SendGroupText("202", "[pic2]", "303");
    // A group picture first fetches a signature once. The send then carries that answer's key and
    // sig together with group_code.
    ASSERT_EQ(rig.fake.RequestsTo("/channel/get_gface_sig2").size(), 1u);
    json groupR = rig.Posted("/channel/send_qun_msg2");
    EXPECT_EQ(groupR.at("group_code"), 303);
    EXPECT_EQ(groupR.at("key"), "KEY7");
    EXPECT_EQ(groupR.at("sig"), "SIG8");
    EXPECT_EQ(Content(groupR)[0], json::parse(R"(["cface","group","BBB.gif"])"));

    // Inside other text, or to a temporary chat, a tag is just text.
    rig.sender.SendFriendText("101", "x[pic2]");
    EXPECT_EQ(Content(rig.Posted("/channel/send_buddy_msg2", 1))[0], "x[pic2]");
    rig.sender.SendTempText("404", "[pic2]", "505");
    EXPECT_EQ(Content(rig.Posted("/channel/send_sess_msg2"))[0], "[pic2]");

    // An unusable list answer empties the list; the tag then goes out as text.
    rig.fake.SetPictureAnswer("{\"retcode\":100}");
    // After an answer with retcode 100 the list comes back empty, so [pic2] no longer matches
    // anything.
    EXPECT_TRUE(LoadPictureList(rig.session, rig.hosts, rig.pictures).empty());
    rig.sender.SendFriendText("101", "[pic2]");
    EXPECT_EQ(Content(rig.Posted("/channel/send_buddy_msg2", 2))[0], "[pic2]");
}

}  // namespace
}  // namespace lanxi
