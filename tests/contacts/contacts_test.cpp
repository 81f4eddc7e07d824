// The start-up loads against the in-process stand-in: own profile, contact lists with their
// row-fill jobs, the latest-version notice and the custom-face upload.

#include "contacts/contacts.h"

#include <gtest/gtest.h>

#include "outgoing/custom_face.h"
#include "app/update_notice.h"
#include "foundation/endpoints.h"
#include "login/web_login.h"
#include "outgoing/queue.h"
#include "sim/defaults.h"
#include "sim/server.h"
#include "support/recording_screen.h"

namespace lanxi {
namespace {

namespace defaults = sim::defaults;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Pops jobs until TakeHead yields nothing, so the vector keeps queue order and the queue is left
// empty; the tests rely on that order to match jobs to row numbers.
std::vector<OutgoingJob> Drain(OutgoingQueue& queue) {
    std::vector<OutgoingJob> jobs;
    while (auto job = queue.TakeHead()) jobs.push_back(*job);
    return jobs;
}

class StartUpLoads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_server.Start(), 0);
        m_endpoints = EndpointsAt(m_server.Address());
        LoginContext context{m_session, m_endpoints, m_screen};
        ASSERT_EQ(SignIn(context, defaults::kAccount, defaults::kPassword, Status::Online), LoginOutcome::SignedIn);
    }

    sim::Server m_server;
    Endpoints m_endpoints;
    WebSession m_session;
    test::RecordingScreen m_screen;
    OutgoingQueue m_queue;
};

TEST_F(StartUpLoads, OwnProfile) {
    EXPECT_EQ(LoadSignature(m_session, m_endpoints), defaults::kSignature);
    EXPECT_EQ(LoadOwnNick(m_session, m_endpoints), defaults::kNick);
    std::string avatar = LoadAvatar(m_session, m_endpoints);
    EXPECT_FALSE(avatar.empty());
}

// The friend list is expected as owner, default friend, then the added 55501, with a single
// (Friends, 3) row report for all three.
TEST_F(StartUpLoads, FriendListFillsRowsAndQueuesOneRowFillPerFriend) {
    ASSERT_TRUE(m_server.AddFriend(defaults::kAccount, {"55501", "9001", U8(u8"引号\"在中间")}));
    Contacts contacts(m_session, m_endpoints, m_queue, m_screen);
    contacts.LoadFriendList();

    const std::vector<std::string> uins = {defaults::kOwnerUin, defaults::kFriendUin, "55501"};
    EXPECT_EQ(contacts.FriendUins(), uins);
    ASSERT_EQ(m_screen.ListRows().size(), 1u);
    EXPECT_EQ(m_screen.ListRows()[0], std::make_pair(ContactList::Friends, 3));
    std::vector<OutgoingJob> jobs = Drain(m_queue);
    ASSERT_EQ(jobs.size(), 3u);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].kind, JobKind::FriendRowFill);
        // Row targets are 1-based strings: job i fills row i + 1, so the third friend's job
        // targets "3".
        EXPECT_EQ(jobs[i].target, std::to_string(i + 1));
        EXPECT_EQ(jobs[i].text, uins[i]);
    }
    EXPECT_EQ(jobs[0].extra, defaults::kOwnerNick);
    // The nickname is cut at the escaped quote, as the answer is never unescaped.
    EXPECT_EQ(jobs[2].extra, "引号\\");
}

// A second group (gid 300, code 400) joins the default one, so both the list order and the row
// numbering can be checked.
TEST_F(StartUpLoads, GroupListClearsFirstAndKeepsGidsAndCodesParallel) {
    sim::GroupInfo second{"300", "400", "500", U8(u8"第二群"), {}};
    ASSERT_TRUE(m_server.AddGroup(defaults::kAccount, second));
    Contacts contacts(m_session, m_endpoints, m_queue, m_screen);
    contacts.LoadGroupList();

    // Gids and codes are index-aligned: index 1 holds the added group's gid 300 and its code 400.
    EXPECT_EQ(contacts.GroupGids(), (std::vector<std::string>{defaults::kGroupGid, "300"}));
    EXPECT_EQ(contacts.GroupCodes(), (std::vector<std::string>{defaults::kGroupCode, "400"}));
    auto rows = m_screen.ListRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], std::make_pair(ContactList::Groups, 0));  // cleared before the request
    EXPECT_EQ(rows[1], std::make_pair(ContactList::Groups, 2));
    std::vector<OutgoingJob> jobs = Drain(m_queue);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].kind, JobKind::GroupRowFill);
    EXPECT_EQ(jobs[0].target, "1");
    // A group row is filled with the group's code, not its gid, and carries the group name as
    // extra.
    EXPECT_EQ(jobs[0].text, defaults::kGroupCode);
    EXPECT_EQ(jobs[0].extra, defaults::kGroupName);
    EXPECT_EQ(jobs[1].target, "2");
    EXPECT_EQ(jobs[1].text, "400");
    EXPECT_EQ(jobs[1].extra, "第二群");
}

// The first loads fill both lists and Drain throws their jobs away; an expired Vfwebqq then gets
// both loads refused, which must empty the lists and queue nothing new.
TEST_F(StartUpLoads, ARefusedSessionEmptiesBothLists) {
    Contacts contacts(m_session, m_endpoints, m_queue, m_screen);
    contacts.LoadFriendList();
    contacts.LoadGroupList();
    Drain(m_queue);
    m_session.Update([](SessionTexts& texts) { texts.Vfwebqq = "expired"; });
    contacts.LoadFriendList();
    contacts.LoadGroupList();
    EXPECT_TRUE(contacts.FriendUins().empty());
    EXPECT_TRUE(contacts.GroupGids().empty());
    EXPECT_TRUE(contacts.GroupCodes().empty());
    EXPECT_TRUE(Drain(m_queue).empty());
    // The Groups list is cleared to 0 rows before its request, and nothing raises the count after
    // the refusal.
    EXPECT_EQ(m_screen.ListRows().back(), std::make_pair(ContactList::Groups, 0));
}

TEST_F(StartUpLoads, LatestVersionFromTheUpdatePage) {
    m_server.SetLatestVersion("2.5");
    EXPECT_EQ(ReadLatestVersion(m_endpoints), "2.5");
    Endpoints nowhere = m_endpoints;
    // Nothing is expected to listen on port 1, so the read fails and an empty version comes back
    // instead of an error.
    nowhere.UpdatePage = "http://127.0.0.1:1/update.html";
    EXPECT_EQ(ReadLatestVersion(nowhere), "");
}

TEST_F(StartUpLoads, UploadedPictureIsStored) {
    std::size_t before = m_server.Pictures(defaults::kAccount).size();
    std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
    UploadPicture(m_endpoints, gif, "/tmp/smile.gif");
    auto pictures = m_server.Pictures(defaults::kAccount);
    ASSERT_EQ(pictures.size(), before + 1);
    EXPECT_EQ(pictures.back().bytes, gif);
    EXPECT_EQ(pictures.back().contentType, "image/gif");
}

}  // namespace
}  // namespace lanxi
