// Group administration and custom faces, applied to the stand-in's world.

#include <algorithm>

#include <gtest/gtest.h>

#include "signin.h"

namespace lanxi::test {
namespace {

using namespace lanxi::sim::defaults;

// Each test starts signed in. channel keeps the session values SignIn returned; Query reuses them
// for channel URLs, and the picture list reuses them through vfwebqq.
class SimAdmin : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        channel = SignIn(client, *m_sim);
    }
    // Session parameters for the /channel/ URLs, with t fixed at 1.
    std::string Query() { return "clientid=" + channel.clientid + "&psessionid=" + channel.psessionid + "&t=1"; }
    // Checks the current member list of the group kGroupGid for the given uin.
    bool IsMember(const std::string& uin) {
        auto members = Sim().Members(kGroupGid);
        return std::any_of(members.begin(), members.end(), [&](const lanxi::sim::Person& p) { return p.uin == uin; });
    }
    // Injects a join request from uin into account kAccount's world. The ASSERT here returns only
    // from this helper, not from the test.
    void RequestJoin(const std::string& uin) {
        lanxi::sim::Event request;
        request.kind = lanxi::sim::Event::JoinRequest;
        request.gid = kGroupGid;
        request.uin = uin;
        ASSERT_TRUE(Sim().Inject(kAccount, request));
    }
    Client client;
    Channel channel;
};

TEST_F(SimAdmin, JoinRequestsApprovedAndRefused) {
    // Two pending requests: the first is approved with op_type=2, the second refused with
    // op_type=3.
    RequestJoin(kRequesterUin);
    RequestJoin(kStrangerUin);
    std::string base = std::string("/channel/op_group_join_req?group_uin=") + kGroupGid + "&req_uin=";
    EXPECT_EQ(client.Get(SimUrl(base + kRequesterUin + "&msg=&op_type=2&" + Query())).body, "{\"retcode\":0,\"result\":\"ok\"}\r\n");
    EXPECT_TRUE(IsMember(kRequesterUin));
    // A refusal reason travels as UTF-8 in percent form, every other byte escaped.
    EXPECT_EQ(client.Get(SimUrl(base + kStrangerUin + "&msg=%E4%B8%8D%E8%A1%8C%20%21&op_type=3&" + Query())).body,
              "{\"retcode\":0,\"result\":\"ok\"}\r\n");
    EXPECT_FALSE(IsMember(kStrangerUin));
    // Nothing left to answer, and a stale session is refused.
    EXPECT_EQ(client.Get(SimUrl(base + kStrangerUin + "&msg=&op_type=2&" + Query())).body, "{\"retcode\":100001,\"errmsg\":\"\"}\r\n");
    // A request with a clientid and psessionid that do not match the session gets retcode 103.
    EXPECT_EQ(client.Get(SimUrl(base + kStrangerUin + "&msg=&op_type=2&clientid=1&psessionid=x")).body, "{\"retcode\":103,\"errmsg\":\"\"}\r\n");

    // Every answer is recorded, including the two at the end that changed nothing, so four calls
    // give four entries.
    auto answers = Sim().JoinAnswers();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_TRUE(answers[0].applied);
    EXPECT_EQ(answers[0].opType, "2");
    EXPECT_TRUE(answers[1].applied);
    // The reason arrives decoded: %E4%B8%8D%E8%A1%8C are the UTF-8 bytes of 不行, %20 is a space and
    // %21 is '!'.
    EXPECT_EQ(answers[1].msg, U8(u8"不行 !"));
    EXPECT_FALSE(answers[2].applied);
    EXPECT_FALSE(answers[3].applied);
}

// An outsider client has none of the sign-in cookies and gets ec 1. The signed-in client removes
// the member and gets ec 0. Group number 1 gets ec 2. ul is a comma-terminated list of accounts.
TEST_F(SimAdmin, MemberRemovalNeedsTheSignInCookie) {
    std::string url = SimUrl(std::string("/air/?w=a&c=admin&a=member&g=") + kGroupNumber);
    Client outsider;
    EXPECT_EQ(outsider.Post(url, std::string("ul=") + kMemberAccount + "%2C&m=bdu").body, "{\"ec\":1}");
    EXPECT_TRUE(IsMember(kMemberUin));
    EXPECT_EQ(client.Post(url, std::string("ul=") + kMemberAccount + "%2C&m=bdu").body, "{\"ec\":0}");
    EXPECT_FALSE(IsMember(kMemberUin));
    EXPECT_EQ(client.Post(SimUrl("/air/?w=a&c=admin&a=member&g=1"), "ul=1%2C&m=bdu").body, "{\"ec\":2}");
    // All three attempts are recorded. Entry 1 is the successful removal; entry 0, the outsider's
    // attempt, removed nothing.
    auto removals = Sim().Removals();
    ASSERT_EQ(removals.size(), 3u);
    EXPECT_EQ(removals[1].members, std::vector<std::string>{kMemberAccount});
    EXPECT_EQ(removals[1].removed, std::vector<std::string>{kMemberAccount});
    EXPECT_TRUE(removals[0].removed.empty());
}

// The robot's upload body: the file part named custom_face, then the callback field.
std::string UploadBody(const std::string& boundary, const std::string& type, const std::string& bytes) {
    // Each part starts with "--" and the boundary, and the body ends with the boundary followed by
    // "--".
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"custom_face\"; filename=\"pic\"\r\nContent-Type: " + type +
           "\r\n\r\n" + bytes + "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" +
           "EQQ.View.ChatBox.uploadCustomFaceCallback\r\n--" + boundary + "--\r\n";
}

TEST_F(SimAdmin, UploadedPictureIsListedAndPreviewed) {
    const std::string boundary = "0123456789ABCDEF01234567";
    // The bytes begin with the PNG signature. The stored name gets ".png" although the upload
    // declares image/JPG, so the type follows the content, not the declared type.
    const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0') + "end";
    Reply upload = client.Post(SimUrl("/cgi-bin/cface_upload"), UploadBody(boundary, "image/JPG", bytes),
                               "multipart/form-data;boundary=" + boundary);
    // The stored name is the upper-case hex MD5 of the bytes plus the extension.
    std::string name = Md5UpperHex(bytes) + ".png";
    EXPECT_NE(upload.body.find("parent.EQQ.View.ChatBox.uploadCustomFaceCallback({'ret':0,'msg':'" + name + "'})"), std::string::npos)
        << upload.body;
    // Uploading the same bytes again gets ret 4.
    Reply again = client.Post(SimUrl("/cgi-bin/cface_upload"), UploadBody(boundary, "image/png", bytes), "multipart/form-data;boundary=" + boundary);
    EXPECT_NE(again.body.find("{'ret':4,"), std::string::npos) << "a picture already stored";

    // The list is cut between "data:[[" and "]]};", items split at "],[", name first.
    std::string list = client.Get(SimUrl("/cgi-bin/webqq_app/?cmd=1?t=1&vfwebqq=" + channel.vfwebqq)).body;
    std::size_t from = list.find("data:[[");
    ASSERT_NE(from, std::string::npos) << list << upload.body;
    // from + 7 skips the seven characters of "data:[[". The cut ends at "]]};".
    std::string data = list.substr(from + 7, list.find("]]};") - from - 7);
    EXPECT_EQ(data.substr(0, name.size() + 2), "\"" + name + "\"");
    EXPECT_EQ(data.find("],["), std::string::npos) << "one item";

    Reply preview = client.Get(SimUrl("/cgi-bin/webqq_app/?cmd=2&bd=" + name));
    EXPECT_EQ(preview.body, bytes);
    EXPECT_EQ(preview.contentType, "image/png");
    // A name that decodes to "../nothing" gets a 404 rather than a file.
    EXPECT_EQ(client.Get(SimUrl("/cgi-bin/webqq_app/?cmd=2&bd=..%2Fnothing")).status, 404);

    Client outsider;
    EXPECT_NE(outsider.Post(SimUrl("/cgi-bin/cface_upload"), UploadBody(boundary, "image/png", "x"), "multipart/form-data;boundary=" + boundary)
                  .body.find("'ret':1,"),
              std::string::npos);
    // The outsider's upload got ret 1 and stored nothing, so only the first picture remains.
    EXPECT_EQ(Sim().Pictures(kAccount).size(), 1u);
}

// With no pictures, the list omits the data marker entirely, so a parser must not expect it.
TEST_F(SimAdmin, EmptyPictureListHasNoDataMarker) {
    std::string list = client.Get(SimUrl("/cgi-bin/webqq_app/?cmd=1?t=1&vfwebqq=" + channel.vfwebqq)).body;
    EXPECT_EQ(list.find("data:[["), std::string::npos) << list;
}

}  // namespace
}  // namespace lanxi::test
