// Contact-server answers: member order the robot's cutting relies on, lookups, refusals.

#include <gtest/gtest.h>

#include "signin.h"

namespace lanxi::test {
namespace {

using namespace lanxi::sim::defaults;

// Signs one client in before each test, so every request below can carry a live vfwebqq; channel
// holds the values SignIn returned.
class SimContacts : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // SignIn must run before any Api call, because Api appends channel.vfwebqq and a wrong
        // vfwebqq gets retcode 100101, as the last test shows.
        channel = SignIn(client, *m_sim);
    }
    // Appends the session's vfwebqq and t=1 with '&', so pathAndQuery must already contain a '?';
    // only the body is returned, and status and cookies are dropped.
    std::string Api(const std::string& pathAndQuery) { return client.Get(SimUrl(pathAndQuery + "&vfwebqq=" + channel.vfwebqq + "&t=1")).body; }
    Client client;
    Channel channel;
};

TEST_F(SimContacts, FriendListEndsEachInfoEntryWithTheUin) {
    // Adds a second friend whose nick holds a quote, so the answer must show it JSON-escaped as
    // a\"b.
    ASSERT_TRUE(Sim().AddFriend(kAccount, {"55501", "9001", "a\"b"}));
    std::string body = client.Post(SimUrl("/api/get_user_friends2"), "r=%7B%22h%22%3A%22hello%22%2C%22vfwebqq%22%3A%22" + channel.vfwebqq + "%22%7D").body;
    // Searching only from the info array onwards keeps matches in earlier parts of the answer from
    // counting.
    std::string info = body.substr(body.find("\"info\":["));
    // The seeded owner entry must end with its uin and be followed at once by the next entry; a
    // reader cutting an entry at "uin": depends on the uin being its last member.
    EXPECT_NE(info.find(std::string("\"uin\":") + kOwnerUin + "},{"), std::string::npos) << info;
    // The added friend is the last entry, closed by }] directly after its uin 55501.
    EXPECT_NE(info.find("\"nick\":\"a\\\"b\",\"uin\":55501}]"), std::string::npos) << info;
    EXPECT_NE(body.find(U8(u8"\"nick\":\"小明\"")), std::string::npos) << "contact answers carry UTF-8 as it is";
}

TEST_F(SimContacts, GroupListEndsEachEntryWithTheCodeAfterTheGid) {
    // The brace list fills the group in order: gid 300, code 400, number 500, name "second", no
    // members.
    ASSERT_TRUE(Sim().AddGroup(kAccount, {"300", "400", "500", "second", {}}));
    std::string body = client.Post(SimUrl("/api/get_group_name_list_mask2"), "r=%7B%22vfwebqq%22%3A%22" + channel.vfwebqq + "%22%7D").body;
    std::string names = body.substr(body.find("\"gnamelist\":["));
    // Each gnamelist entry must carry gid and then code as its last two members.
    EXPECT_NE(names.find(std::string("\"gid\":") + kGroupGid + ",\"code\":" + kGroupCode + "},{"), std::string::npos) << names;
    EXPECT_NE(names.find("\"name\":\"second\",\"gid\":300,\"code\":400}]"), std::string::npos) << names;
}

TEST_F(SimContacts, AccountLookupInBothModes) {
    struct Case {
        std::string tuin, type, account;
    };
    // Each case gives the tuin, the mode sent as type, and the expected account; an empty account
    // means the answer must hold no "account" member at all.
    const Case cases[] = {
        {kOwnerUin, "1", kOwnerAccount},         // a friend
        {kStrangerUin, "4", kStrangerAccount},   // a temporary-chat partner
        {kGroupCode, "4", kGroupNumber},         // a group code gives the group number
        {kGroupCode, "1", ""},                   // but not in friend mode
        {"42", "1", ""},                         // nobody
    };
    for (const Case& c : cases) {
        std::string body = Api("/api/get_friend_uin2?tuin=" + c.tuin + "&verifysession=&type=" + c.type + "&code=");
        if (c.account.empty()) {
            EXPECT_EQ(body.find("\"account\""), std::string::npos) << c.tuin << " " << body;
        } else {
            // A hit must match the whole body exactly, with uiuin empty and the tuin echoed back
            // as uin.
            EXPECT_EQ(body, "{\"retcode\":0,\"result\":{\"uiuin\":\"\",\"account\":" + c.account + ",\"uin\":" + c.tuin + "}}");
        }
    }
}

TEST_F(SimContacts, ProfileStrangerSignatureAndAvatar) {
    std::string own = Api(std::string("/api/get_friend_info2?tuin=") + kAccount + "&verifysession=&code=");
    EXPECT_NE(own.find(U8(u8"\"nick\":\"岚汐\"")), std::string::npos) << own;
    std::string stranger = Api(std::string("/api/get_stranger_info2?tuin=") + kRequesterUin + "&verifysession=&gid=0&code=");
    EXPECT_NE(stranger.find(U8(u8"\"nick\":\"新人\"")), std::string::npos) << stranger;
    std::string signature = Api(std::string("/api/get_single_long_nick2?tuin=") + kAccount);
    EXPECT_EQ(signature, U8(u8"{\"retcode\":0,\"result\":[{\"uin\":") + kUin + U8(u8",\"lnick\":\"挂机中，有事请留言\"}]}"));
    Reply avatar = client.Get(SimUrl(std::string("/cgi/svr/face/getface?cache=0&type=1&fid=0&uin=") + kAccount + "&vfwebqq=" + channel.vfwebqq));
    // Bytes 1 to 3 of a PNG file are the letters PNG, so this checks the format without comparing
    // the whole image.
    EXPECT_EQ(avatar.body.substr(1, 3), "PNG");
    EXPECT_EQ(avatar.contentType, "image/png");
}

TEST_F(SimContacts, WrongVfwebqqIsRefusedEverywhere) {
    // Each GET path gets vfwebqq=wrong appended and must answer exactly retcode 100101.
    for (const char* path : {"/api/get_friend_uin2?tuin=1&type=1", "/api/get_stranger_info2?tuin=1", "/api/get_single_long_nick2?tuin=1",
                             "/api/get_friend_info2?tuin=1"}) {
        EXPECT_EQ(client.Get(SimUrl(std::string(path) + "&vfwebqq=wrong&t=1")).body, "{\"retcode\":100101}") << path;
    }
    EXPECT_EQ(client.Post(SimUrl("/api/get_user_friends2"), "r=%7B%22vfwebqq%22%3A%22x%22%7D").body, "{\"retcode\":100101}");
    // An empty POST body carries no vfwebqq at all and is refused in the same way.
    EXPECT_EQ(client.Post(SimUrl("/api/get_group_name_list_mask2"), "").body, "{\"retcode\":100101}");
    // The avatar path refuses with HTTP 403 rather than with a JSON retcode.
    EXPECT_EQ(client.Get(SimUrl("/cgi/svr/face/getface?uin=1&vfwebqq=x")).status, 403);
}

}  // namespace
}  // namespace lanxi::test
