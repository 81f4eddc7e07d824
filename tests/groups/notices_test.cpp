// Group notices end to end: the stand-in queues a group system notice, the robot polls it,
// routes it and group management acts on it. What goes to the group is read off the send
// queue; removals and join answers are read off the stand-in's records.

#include "groups/group_manager.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "channel/handlers.h"
#include "channel/inbox.h"
#include "channel/poll_loop.h"
#include "channel/router.h"
#include "foundation/endpoints.h"
#include "login/web_login.h"
#include "sim/defaults.h"
#include "sim/server.h"
#include "support/recording_screen.h"
#include "support/wait.h"

namespace lanxi {
namespace {

namespace d = sim::defaults;
using Job = std::pair<std::string, std::string>;  // group uin, text of a GroupText job

// The built-in world's nicknames as the robot holds them, in GBK.
const std::string kRequesterNick = "新人";
const std::string kOwnerNick = "小明";
const std::string kMemberNick = "路人甲";
const std::string kStrangerNick = "j85379868";

const char* Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The one element of a published poll answer, with some of its values replaced by the
// stand-in world's.
std::string PublishedElement(const std::string& name, const std::map<std::string, std::string>& values) {
    std::ifstream in(std::string(LANXI_SOURCE_DIR) + "/tests/fixtures/webqq/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string answer = bytes.str();
    std::size_t start = answer.find("\"result\":[") + 10, end = answer.rfind("]}");
    std::string element = answer.substr(start, end - start);
    for (const auto& [key, value] : values) {
        std::string marker = "\"" + key + "\":";
        std::size_t at = element.find(marker);
        EXPECT_NE(at, std::string::npos) << key;
        if (at == std::string::npos) continue;
        at += marker.size();
        element.replace(at, element.find_first_of(",}", at) - at, value);
    }
    return element;
}

// A published notice for the stand-in's group, with further values replaced as above.
std::string PublishedGroupNotice(const std::string& name, std::map<std::string, std::string> values) {
    values.emplace("from_uin", d::kGroupGid);
    values.emplace("t_gcode", d::kGroupNumber);
    return PublishedElement(name, values);
}

// Hands group notices to group management and tells the test when one has been dealt with.
class NoticeHandlers : public MessageHandlers {
public:
    explicit NoticeHandlers(GroupManager& manager) : m_manager(manager) {}
    void OnFriendMessage(const std::string&, const std::string&, const std::string&) override {}
    void OnGroupMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {}
    void OnTempMessage(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    void HandleGroupNotice(const std::string& element) override {
        m_manager.HandleGroupNotice(element);
        std::lock_guard lock(m_mutex);
        ++m_handled;
        m_changed.notify_all();
    }
    bool WaitFor(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_handled >= count; });
    }

private:
    GroupManager& m_manager;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_handled = 0;
};

class GroupNotices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_server.Start(), 0);
        m_server.SetPollHold(300);
        // The member's number inside join requests and join notices, as group management
        // reads it today; the service itself left it empty ("").
        m_server.SetJoinNoticeNumbers(true);
        m_endpoints = EndpointsAt(m_server.Address());
        LoginContext context{m_session, m_endpoints, m_screen, 10};
        ASSERT_EQ(SignIn(context, d::kAccount, d::kPassword, Status::Online), LoginOutcome::SignedIn);
        m_loop.Start();
    }
    void TearDown() override { m_loop.Stop(); }

    void Settings(bool memberNotices, bool groupAdmin, bool autoAccept, std::string blacklist = {}) {
        RobotSettings settings;
        settings.MemberNotices = memberNotices;
        settings.GroupAdmin = groupAdmin;
        settings.AutoAccept = autoAccept;
        settings.Blacklist = std::move(blacklist);
        m_settings.Publish(settings);
    }

    // Injects the event and waits until group management has dealt with it.
    void Notice(sim::Event::Kind kind, const std::string& uin, int op = 3, std::string text = {}) {
        sim::Event event;
        event.kind = kind;
        event.gid = d::kGroupGid;
        event.uin = uin;
        event.op = op;
        event.text = std::move(text);
        Deliver(event);
    }
    void Raw(const std::string& element) {
        sim::Event event;
        event.kind = sim::Event::Raw;
        event.text = element;
        Deliver(event);
    }
    void Deliver(const sim::Event& event) {
        std::string error;
        ASSERT_TRUE(m_server.Inject(d::kAccount, event, &error)) << error;
        ASSERT_TRUE(m_handlers.WaitFor(++m_sent)) << "the notice never reached group management";
    }

    // The jobs queued so far, taken off the queue.
    std::vector<Job> Queued() {
        std::vector<Job> jobs;
        while (auto job = m_queue.TakeHead()) {
            EXPECT_EQ(job->kind, JobKind::GroupText);
            EXPECT_EQ(job->extra, "") << "notices go out without a group code";
            jobs.emplace_back(job->target, job->text);
        }
        return jobs;
    }

    sim::Server m_server;
    Endpoints m_endpoints;
    WebSession m_session;
    test::RecordingScreen m_screen;
    SettingsHolder m_settings;
    GroupRuleTable m_rules;
    OutgoingQueue m_queue;
    NewMessageCount m_count;
    GroupManager m_manager{m_settings, m_rules, m_session, m_endpoints, m_queue};
    NoticeHandlers m_handlers{m_manager};
    EventRouter m_router{m_session, m_endpoints, m_screen, m_count, m_settings, m_queue, m_handlers};
    std::atomic<bool> m_closing{false};
    PollLoop m_loop{m_session, m_endpoints, m_screen,
                    [this](const std::string& element, EventKind kind) { m_router.RouteEvent(element, kind); },
                    m_closing};
    int m_sent = 0;
};

TEST_F(GroupNotices, EveryMemberNoticeOfTheTable) {
    Settings(true, false, false);
    Notice(sim::Event::MemberJoined, d::kRequesterUin, 3);
    Notice(sim::Event::AdminSet, d::kOwnerUin);
    Notice(sim::Event::AdminUnset, d::kOwnerUin);
    Notice(sim::Event::MemberJoined, d::kStrangerUin, 2);
    Notice(sim::Event::MemberRemoved, d::kStrangerUin);
    Notice(sim::Event::MemberLeft, d::kMemberUin);
    const std::string group = d::kGroupGid;
    EXPECT_EQ(Queued(), (std::vector<Job>{
                            {group, kRequesterNick + "应邀加入群~"},
                            {group, kOwnerNick + "成为了管理，恭喜~"},
                            {group, kOwnerNick + "被取消了管理！"},
                            {group, kStrangerNick + ",欢迎加入群~"},
                            {group, kStrangerNick + "被移出了群！"},
                            {group, kMemberNick + "离开了群！"},
                        }));

    // Without member notices only the welcome of a member who joined by request is left.
    Settings(false, false, false);
    Notice(sim::Event::MemberJoined, d::kRequesterUin, 3);
    Notice(sim::Event::AdminSet, d::kOwnerUin);
    Notice(sim::Event::MemberJoined, d::kStrangerUin, 2);
    Notice(sim::Event::MemberLeft, d::kMemberUin);
    EXPECT_EQ(Queued(), (std::vector<Job>{{group, kStrangerNick + ",欢迎加入群~"}}));
    EXPECT_TRUE(m_server.Removals().empty());
    EXPECT_TRUE(m_server.JoinAnswers().empty());
}

TEST_F(GroupNotices, JoinRequestApprovedAfterTheWelcomeIsQueued) {
    Settings(false, true, true);
    m_rules.Replace({{d::kGroupNumber, "10001,10002", "no"}});
    // The approval is held at the stand-in for a while: the welcome must be queued before it.
    sim::Fault slow;
    slow.kind = sim::Fault::Delay;
    slow.delayMs = 1500;
    m_server.SetFault("/channel/op_group_join_req", slow);
    sim::Event event;
    event.kind = sim::Event::JoinRequest;
    event.gid = d::kGroupGid;
    event.uin = d::kRequesterUin;
    ASSERT_TRUE(m_server.Inject(d::kAccount, event));
    EXPECT_TRUE(test::WaitUntil([&] { return !m_queue.Empty(); }, std::chrono::seconds(10), "the welcome queued"));
    EXPECT_TRUE(m_server.JoinAnswers().empty()) << "the approval was answered before the welcome was queued";
    ASSERT_TRUE(m_handlers.WaitFor(++m_sent));

    EXPECT_EQ(Queued(), (std::vector<Job>{{d::kGroupGid, kRequesterNick + ",欢迎加入群~"}}));
    std::vector<sim::JoinAnswer> answers = m_server.JoinAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].gid, d::kGroupGid);
    EXPECT_EQ(answers[0].requesterUin, d::kRequesterUin);
    EXPECT_EQ(answers[0].opType, "2");
    EXPECT_EQ(answers[0].msg, "");
    EXPECT_TRUE(answers[0].applied);
    EXPECT_EQ(answers[0].retcode, 0);
}

TEST_F(GroupNotices, JoinRequestRefusedWithAChineseReasonOrLeftOpen) {
    // Auto-accept off: the request stays open for the group's administrators.
    Settings(true, true, false);
    m_rules.Replace({{d::kGroupNumber, d::kRequesterAccount, "走开 吧,谢谢"}});
    Notice(sim::Event::JoinRequest, d::kRequesterUin);
    EXPECT_TRUE(m_server.JoinAnswers().empty());
    EXPECT_TRUE(Queued().empty());

    Settings(true, true, true);
    Notice(sim::Event::JoinRequest, d::kRequesterUin);
    EXPECT_TRUE(Queued().empty()) << "a refused requester is not welcomed";
    std::vector<sim::JoinAnswer> answers = m_server.JoinAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].opType, "3");
    EXPECT_EQ(answers[0].msg, Utf8(u8"走开 吧,谢谢"));
    EXPECT_TRUE(answers[0].applied);
    // Every byte but ASCII letters and digits travels escaped, the space and comma included.
    bool seen = false;
    for (const sim::RequestRecord& request : m_server.Requests()) {
        if (request.target.find("/channel/op_group_join_req") != 0) continue;
        seen = true;
        EXPECT_NE(request.target.find("&msg=%E8%B5%B0%E5%BC%80%20%E5%90%A7%2C%E8%B0%A2%E8%B0%A2&op_type=3&"),
                  std::string::npos)
            << request.target;
    }
    EXPECT_TRUE(seen);
}

TEST_F(GroupNotices, BarredMemberRemovedWithoutWelcomeUnlessGroupAdminIsOff) {
    m_rules.Replace({{"x" + std::string(d::kGroupNumber) + "x", "[t*]", ""}});
    Settings(true, true, false);
    Notice(sim::Event::MemberJoined, d::kRequesterUin, 2);
    EXPECT_TRUE(Queued().empty());
    std::vector<sim::Removal> removals = m_server.Removals();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].groupNumber, d::kGroupNumber);
    EXPECT_EQ(removals[0].members, (std::vector<std::string>{d::kRequesterAccount}));

    // Invited members are never removed; with group management off the newcomer is welcomed.
    Notice(sim::Event::MemberJoined, d::kStrangerUin, 3);
    Settings(true, false, false);
    Notice(sim::Event::MemberJoined, d::kRequesterUin, 2);
    EXPECT_EQ(Queued(), (std::vector<Job>{{d::kGroupGid, kStrangerNick + "应邀加入群~"},
                                          {d::kGroupGid, kRequesterNick + ",欢迎加入群~"}}));
    EXPECT_EQ(m_server.Removals().size(), 1u);
}

// The service's notices carry "" where the member's number would be: a rule decision takes
// the number from an account lookup of the member's uin, and a member whose number stays
// unknown is never approved, welcomed or removed on a guess.
TEST_F(GroupNotices, PublishedNoticesWithoutMemberNumbers) {
    // A barred requester is refused, not approved and welcomed.
    Settings(true, true, true);
    m_rules.Replace({{d::kGroupNumber, d::kRequesterAccount, "走开"}});
    Raw(PublishedGroupNotice("poll2-sys_g_msg-group_request_join-1.txt", {{"request_uin", d::kRequesterUin}}));
    EXPECT_TRUE(Queued().empty());
    std::vector<sim::JoinAnswer> answers = m_server.JoinAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].opType, "3");
    EXPECT_EQ(answers[0].msg, Utf8(u8"走开"));

    // A requester whose number cannot be found stays open, even where everyone is welcome.
    m_rules.Replace({{d::kGroupNumber, "1", "no"}});
    Raw(PublishedGroupNotice("poll2-sys_g_msg-group_request_join-2.txt", {{"request_uin", "424242"}}));
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(m_server.JoinAnswers().size(), 1u);

    // "[t*]": a member who joined by request is removed by number, and not greeted.
    m_rules.Replace({{d::kGroupNumber, "[t*]", ""}});
    Raw(PublishedGroupNotice("poll2-sys_g_msg-group_join-1.txt", {{"op_type", "2"}, {"new_member", d::kRequesterUin}}));
    EXPECT_TRUE(Queued().empty());
    std::vector<sim::Removal> removals = m_server.Removals();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].members, (std::vector<std::string>{d::kRequesterAccount}));
    for (const sim::RequestRecord& request : m_server.Requests()) {
        if (request.target.rfind("/air/", 0) == 0) {
            EXPECT_EQ(request.body, std::string("ul=") + d::kRequesterAccount + "%2C&m=bdu");
        }
    }

    // Invited members and members who left are announced as before.
    Raw(PublishedGroupNotice("poll2-sys_g_msg-group_join-2.txt", {{"new_member", d::kStrangerUin}}));
    Raw(PublishedGroupNotice("poll2-sys_g_msg-group_leave-1.txt", {{"old_member", d::kMemberUin}}));
    EXPECT_EQ(Queued(), (std::vector<Job>{{d::kGroupGid, kStrangerNick + "应邀加入群~"},
                                          {d::kGroupGid, kMemberNick + "离开了群！"}}));
}

// A rule's reason is the text of the refusal, except the whole texts "1" (approve, after
// the welcome) and "2" (leave the request to the group's administrators).
TEST_F(GroupNotices, JoinRequestAnsweredByTheRulesReason) {
    Settings(false, true, true);
    struct Case {
        std::string reason;
        bool welcomed;
        const char* opType;  // nullptr: the request is not answered
        std::string msg;     // as the service decodes it from the request
    };
    const Case cases[] = {
        {"1", true, "2", ""},
        {"2", false, nullptr, ""},
        {"", false, "3", ""},
        {" ", false, "3", " "},
        {"走开", false, "3", Utf8(u8"走开")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("reason \"" + c.reason + "\"");
        m_server.ClearRecords();
        m_rules.Replace({{d::kGroupNumber, "[a*]", c.reason}});
        Notice(sim::Event::JoinRequest, d::kRequesterUin);
        std::vector<Job> welcome;
        if (c.welcomed) welcome.emplace_back(d::kGroupGid, kRequesterNick + ",欢迎加入群~");
        EXPECT_EQ(Queued(), welcome);
        std::vector<sim::JoinAnswer> answers = m_server.JoinAnswers();
        if (!c.opType) {
            EXPECT_TRUE(answers.empty());
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].requesterUin, d::kRequesterUin);
        EXPECT_EQ(answers[0].opType, c.opType);
        EXPECT_EQ(answers[0].msg, c.msg);
    }
}

// A plain notice needs only the member's name: it goes out with "" for the member's number
// even while the account lookup fails, after exactly one nickname lookup.
TEST_F(GroupNotices, PlainNoticesWithoutMemberNumbersNeedOnlyTheName) {
    Settings(true, false, false);
    sim::Fault broken;
    broken.kind = sim::Fault::Status500;
    m_server.SetFault("/api/get_friend_uin2", broken);
    struct Case {
        const char* published;
        std::map<std::string, std::string> values;
        std::string text;
    };
    const std::string member = d::kMemberUin;
    const Case cases[] = {
        {"poll2-sys_g_msg-group_join-2.txt", {{"new_member", member}}, "应邀加入群~"},
        {"poll2-sys_g_msg-group_leave-kicked-1.txt", {{"old_member", member}}, "被移出了群！"},
        {"poll2-sys_g_msg-group_leave-1.txt", {{"old_member", member}}, "离开了群！"},
        {"poll2-sys_g_msg-group_admin_op-set_member-1.txt", {{"uin", member}, {"t_uin", "\"\""}}, "成为了管理，恭喜~"},
        {"poll2-sys_g_msg-group_admin_op-unset_member-1.txt", {{"uin", member}, {"t_uin", "\"\""}}, "被取消了管理！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.published);
        m_server.ClearRecords();
        Raw(PublishedGroupNotice(c.published, c.values));
        EXPECT_EQ(Queued(), (std::vector<Job>{{d::kGroupGid, kMemberNick + c.text}}));
        std::vector<std::string> nickLookups;
        for (const sim::RequestRecord& request : m_server.Requests()) {
            if (request.target.rfind("/api/get_stranger_info2", 0) == 0) nickLookups.push_back(request.target);
        }
        ASSERT_EQ(nickLookups.size(), 1u);
        EXPECT_EQ(nickLookups[0].find("/api/get_stranger_info2?tuin=" + member + "&"), 0u) << nickLookups[0];
    }
}

TEST_F(GroupNotices, BlacklistedGroupIsIgnored) {
    m_rules.Replace({{d::kGroupNumber, "[t*]", "no"}});
    Settings(true, true, true, std::string("11111,") + d::kGroupNumber);
    Notice(sim::Event::MemberJoined, d::kRequesterUin, 3);
    Notice(sim::Event::MemberJoined, d::kStrangerUin, 2);
    Notice(sim::Event::AdminSet, d::kOwnerUin);
    Notice(sim::Event::JoinRequest, d::kRequesterUin);
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(m_server.Removals().empty());
    EXPECT_TRUE(m_server.JoinAnswers().empty());
}

TEST_F(GroupNotices, NoticesWithMissingOrOddFieldsAreIgnored) {
    Settings(true, true, true);
    m_rules.Replace({{"5", "[t*]", "no"}});
    const std::string head = R"({"poll_type":"sys_g_msg","value":{"msg_id":1,)";
    const char* elements[] = {
        // no group uin
        R"("to_uin":1,"msg_type":33,"t_gcode":555,"op_type":3,"new_member":2,"t_new_member":3}})",
        // no group number
        R"("from_uin":77,"to_uin":1,"msg_type":33,"op_type":3,"new_member":2,"t_new_member":3}})",
        // no member number
        R"("from_uin":77,"msg_type":33,"t_gcode":555,"op_type":2,"new_member":2,"admin":0}})",
        // no member number field in a plain notice (the service's "" is a field)
        R"("from_uin":77,"msg_type":44,"t_gcode":555,"op_type":1,"uin":2,"uin_flag":1}})",
        // no member uin
        R"("from_uin":77,"msg_type":35,"t_gcode":555,"t_request_uin":3,"msg":""}})",
        // a type the table does not know: a group was created
        R"("from_uin":77,"msg_type":38,"t_gcode":555,"op_type":3,"new_member":2,"t_new_member":3}})",
        // a known type with an unknown operation
        R"("from_uin":77,"msg_type":44,"t_gcode":555,"op_type":7,"uin":2,"t_uin":3}})",
        // join request agreed elsewhere
        R"("from_uin":77,"msg_type":36,"t_gcode":555,"admin_uin":4,"msg":""}})",
    };
    for (const char* element : elements) Raw(head + element);
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(m_server.Removals().empty());
    EXPECT_TRUE(m_server.JoinAnswers().empty());
    for (const sim::RequestRecord& request : m_server.Requests()) {
        EXPECT_EQ(request.target.find("/api/get_stranger_info2"), std::string::npos)
            << "an ignored notice looked a name up";
    }
}

}  // namespace
}  // namespace lanxi
