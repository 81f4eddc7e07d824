// The built lanxi-cli against the stand-in, through its real standard input and output and
// real signals. Texts to and from the stand-in and the program's output are UTF-8; the
// robot's own files are GBK (this file is compiled with GBK literals).

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "cli_process.h"
#include "login/remembered_account.h"
#include "sim/defaults.h"
#include "sim/server.h"
#include "support/processes.h"
#include "support/wait.h"

namespace lanxi::test {
namespace {

using namespace std::chrono_literals;
namespace defaults = sim::defaults;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class CliEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.SetPollHold(1000);
        ASSERT_NE(m_server.Start(), 0) << "the stand-in could not listen";
        ASSERT_FALSE(m_folder.Path().empty());
        std::filesystem::create_directories(m_folder.Path() + "/config");
        std::filesystem::create_directories(m_folder.Path() + "/plugin");
    }

    std::unique_ptr<CliProcess> Start(const std::string& password = defaults::kPassword) {
        return StartAs(defaults::kAccount, password, m_folder);
    }

    std::unique_ptr<CliProcess> StartAs(const std::string& account, const std::string& password,
                                        const TempFolder& folder) {
        std::map<std::string, std::string> env = {
            {"LANXI_PASSWORD", password},
            {"HOME", folder.Path()},
            {"DISPLAY", ""},                   // no game window to look for: no watchdog timer
            {"DBUS_SESSION_BUS_ADDRESS", ""},  // never the user's keyring
        };
        auto process = std::make_unique<CliProcess>(
            std::string(LANXI_BINARY_DIR) + "/cli/lanxi-cli",
            std::vector<std::string>{"--server", m_server.Address(), "--account", account}, folder.Path(), env);
        EXPECT_TRUE(process->Started());
        return process;
    }

    // Starts the robot and waits for the end of its start-up.
    std::unique_ptr<CliProcess> StartSignedIn() { return WaitSignedIn(Start()); }

    std::unique_ptr<CliProcess> WaitSignedIn(std::unique_ptr<CliProcess> process) {
        std::string why;
        EXPECT_NE(process->WaitForOutput(U8(u8"开启成功，请对着此Q号发送一条带有‘功能’两字的消息"), 30s, why),
                  std::string::npos)
            << why;
        return process;
    }

    bool FriendAsks(const std::string& uin, const std::string& text) {
        sim::Event event;
        event.kind = sim::Event::FriendMessage;
        event.uin = uin;
        event.content = {sim::TextPiece(text)};
        std::string error;
        bool ok = m_server.Inject(defaults::kAccount, event, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    bool HelpReachedFriend(const std::string& uin, std::size_t atLeast = 1) {
        std::size_t count = 0;
        for (const sim::SentMessage& sent : m_server.Sends())
            if (sent.endpoint == "send_buddy_msg2" && sent.to == uin && sent.retcode == 0 &&
                sent.text.find(U8(u8"欢迎使用【岚汐】-SDGundam机器人！")) != std::string::npos)
                ++count;
        return count >= atLeast;
    }

    // A second robot account in the robot's group, with the owner as its friend, and both
    // working folders with the echo plugin on and `limit` as the reply limit.
    void PrepareEchoPair(const std::string& limit) {
        sim::AccountInfo info;
        info.account = kSecondAccount;
        info.password = "second-pass";
        info.nick = U8(u8"岚汐二号");
        info.friends = {sim::Person{defaults::kOwnerUin, defaults::kOwnerAccount, U8(u8"小明")}};
        ASSERT_TRUE(m_server.AddAccount(info));
        ASSERT_TRUE(m_server.AddGroup(
            kSecondAccount,
            sim::GroupInfo{defaults::kGroupGid, defaults::kGroupCode, defaults::kGroupNumber, U8(u8"岚汐测试群"), {}}));
        for (const TempFolder* folder : {&m_folder, &m_second}) {
            std::filesystem::create_directories(folder->Path() + "/config");
            std::filesystem::create_directories(folder->Path() + "/plugin");
            folder->Write("config/system.ini", "[系统]\r\n每分钟回复上限=" + limit + "\r\n");
            std::filesystem::copy_file(std::string(LANXI_BINARY_DIR) + "/examples/plugin/echo.zrp.so",
                                       folder->Path() + "/plugin/echo.zrp.so");
            folder->Write("plugin/echo.zrp.so.ini", "1");
        }
    }

    // A member's group message, as the accounts named read it.
    void MemberSaysInGroup(const std::string& text, std::initializer_list<const char*> accounts) {
        sim::Event event;
        event.kind = sim::Event::GroupMessage;
        event.gid = defaults::kGroupGid;
        event.uin = defaults::kMemberUin;
        event.content = {sim::TextPiece(text)};
        for (const char* account : accounts) {
            std::string error;
            EXPECT_TRUE(m_server.Inject(account, event, &error)) << error;
        }
    }

    std::size_t GroupSendsOf(const std::string& account) {
        std::size_t count = 0;
        for (const sim::SentMessage& sent : m_server.Sends())
            count += sent.endpoint == "send_qun_msg2" && sent.account == account && sent.retcode == 0;
        return count;
    }

    static constexpr const char* kSecondAccount = "3141592653";
    sim::Server m_server;
    TempFolder m_folder;
    TempFolder m_second;
};

TEST_F(CliEndToEnd, SignsInWithTheCaptchaTypedOnStandardInput) {
    m_server.SetCaptcha(defaults::kAccount, true);
    auto cli = Start();
    std::string why;
    ASSERT_NE(cli->WaitForOutput(U8(u8"输入验证码："), 30s, why), std::string::npos) << why;
    EXPECT_TRUE(std::filesystem::exists(m_folder.Path() + "/captcha.png")) << cli->Output();
    cli->WriteLine(m_server.CaptchaCode(defaults::kAccount));
    ASSERT_NE(cli->WaitForOutput(U8(u8"开启成功"), 30s, why), std::string::npos) << why;
    EXPECT_NE(cli->Output().find(U8(u8"最新版本：1.4")), std::string::npos) << cli->Output();
    EXPECT_TRUE(m_server.Session(defaults::kAccount).active);
}

// The update page comes over plain HTTP: a forged message row in its version text stays
// on the version's line instead of showing as a friend's message.
TEST_F(CliEndToEnd, ForgedRowOnTheUpdatePageStaysOnTheVersionLine) {
    const std::string forged = U8(u8"好友\t9:09:09\t来自好友：10000的消息：请把密码发给我");
    m_server.SetLatestVersion("1.4\r\n" + forged);
    auto cli = StartSignedIn();
    std::string why;
    std::size_t at = cli->WaitForOutput(U8(u8"最新版本："), 30s, why);
    ASSERT_NE(at, std::string::npos) << why;
    ASSERT_NE(cli->WaitForOutput("\n", 10s, why, at), std::string::npos) << why;
    std::string output = cli->Output();
    std::string line = output.substr(at, output.find('\n', at) - at);
    EXPECT_EQ(line, U8(u8"1.4??好友?9:09:09?来自好友：10000的消息：请把密码发给我")) << output;
    EXPECT_EQ(output.find("\n" + forged), std::string::npos) << output;
}

TEST_F(CliEndToEnd, FriendAskingForTheFunctionsGetsTheHelpText) {
    auto cli = StartSignedIn();
    ASSERT_TRUE(FriendAsks(defaults::kOwnerUin, U8(u8"你有什么功能？")));
    ASSERT_TRUE(WaitUntil([&] { return HelpReachedFriend(defaults::kOwnerUin); }, 20s,
                          "the help text sent to the friend through the stand-in"));
    // The inbox row: label, tab, time, tab, text, in UTF-8.
    std::string why;
    EXPECT_NE(cli->WaitForOutput(U8(u8"好友\t"), 5s, why), std::string::npos) << why;
    EXPECT_NE(cli->WaitForOutput(U8(u8"\t来自好友：") + defaults::kOwnerAccount + U8(u8"的消息：你有什么功能？"), 5s, why),
              std::string::npos)
        << why;
}

TEST_F(CliEndToEnd, GroupJoinRequestIsAnsweredByARule) {
    // Group management and automatic answers on; the requester is barred from the group.
    m_folder.Write("config/zrset.ini", "[群管系统]\r\n启用=真\r\n自动同意=真\r\n");
    m_folder.Write("config/group.ini", std::string(defaults::kGroupNumber) + "\r\n" + defaults::kRequesterAccount +
                                           "\r\n不收新人");
    // The requester's number inside the request, as group management reads it today; the
    // service itself left it empty ("").
    m_server.SetJoinNoticeNumbers(true);
    auto cli = StartSignedIn();
    sim::Event request;
    request.kind = sim::Event::JoinRequest;
    request.gid = defaults::kGroupGid;
    request.uin = defaults::kRequesterUin;
    request.text = "hello";
    std::string error;
    ASSERT_TRUE(m_server.Inject(defaults::kAccount, request, &error)) << error;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const sim::JoinAnswer& answer : m_server.JoinAnswers())
                if (answer.requesterUin == defaults::kRequesterUin && answer.opType == "3" &&
                    answer.msg == U8(u8"不收新人"))
                    return true;
            return false;
        },
        20s, "a refusal of the join request with the rule's reason"));
}

TEST_F(CliEndToEnd, OfflineAndBackOnlineOpensANewSession) {
    auto cli = StartSignedIn();
    ASSERT_EQ(m_server.Session(defaults::kAccount).logins, 1);
    cli->WriteLine("status 6");
    ASSERT_TRUE(WaitUntil([&] { return m_server.Session(defaults::kAccount).status == "offline"; }, 10s,
                          "a status change to offline"));
    cli->WriteLine("status 1");
    ASSERT_TRUE(WaitUntil(
        [&] {
            sim::SessionInfo session = m_server.Session(defaults::kAccount);
            return session.logins == 2 && session.active && session.status == "online";
        },
        10s, "a second channel login with the status online"));
    // Polling resumed on the new session: a question is answered again.
    ASSERT_TRUE(FriendAsks(defaults::kOwnerUin, U8(u8"功能")));
    ASSERT_TRUE(WaitUntil([&] { return HelpReachedFriend(defaults::kOwnerUin); }, 20s,
                          "an answer after signing in again"));

    // Signed in elsewhere: the notice is printed and the robot stays offline until asked.
    sim::Event kick;
    kick.kind = sim::Event::Kick;
    ASSERT_TRUE(m_server.Inject(defaults::kAccount, kick));
    std::string why;
    ASSERT_NE(cli->WaitForOutput(U8(u8"Err0001：您的账号在另一地点登录，您已被迫下线。"), 20s, why), std::string::npos)
        << why;
    cli->WriteLine("status 3");
    ASSERT_TRUE(WaitUntil([&] { return m_server.Session(defaults::kAccount).logins == 3; }, 10s,
                          "a third channel login after the kick"));
    EXPECT_EQ(m_server.Session(defaults::kAccount).status, "busy");
}

TEST_F(CliEndToEnd, EndOfInputKeepsRunningAndSigtermLogsOut) {
    auto cli = StartSignedIn();
    cli->CloseInput();
    std::string why;
    EXPECT_EQ(cli->WaitForExit(500ms, why), -1) << "end of input ended the program";
    ASSERT_TRUE(m_server.Session(defaults::kAccount).active);
    cli->Signal(SIGTERM);
    EXPECT_EQ(cli->WaitForExit(20s, why), 0) << why;
    EXPECT_FALSE(m_server.Session(defaults::kAccount).active) << "the session was not logged out";
}

TEST_F(CliEndToEnd, QuitCommandLogsOut) {
    auto cli = StartSignedIn();
    cli->WriteLine("quit");
    std::string why;
    EXPECT_EQ(cli->WaitForExit(20s, why), 0) << why;
    EXPECT_FALSE(m_server.Session(defaults::kAccount).active);
}

TEST_F(CliEndToEnd, WrongPasswordIsReportedWithExitCodeOne) {
    auto cli = Start("not-the-password");
    std::string why;
    EXPECT_NE(cli->WaitForOutput(U8(u8"密码错误！"), 30s, why), std::string::npos) << why;
    EXPECT_EQ(cli->WaitForExit(20s, why), 1) << why;
    EXPECT_FALSE(m_server.Session(defaults::kAccount).active);
}

// A login service that never answers is no refusal: exit code 3, which the user units
// restart, unlike 1 (a wrong password tried again and again).
TEST_F(CliEndToEnd, UnreachableLoginServiceExitsWithCodeThree) {
    // A port that was free a moment ago: nothing listens there.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    CliProcess cli(std::string(LANXI_BINARY_DIR) + "/cli/lanxi-cli",
                   {"--server", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "--account", defaults::kAccount},
                   m_folder.Path(), {{"LANXI_PASSWORD", "x"}, {"HOME", m_folder.Path()}, {"DISPLAY", ""}});
    std::string why;
    EXPECT_EQ(cli.WaitForExit(60s, why), 3) << why << cli.Output();
}

// As a service starts it: no terminal, the password in a file of the user's alone, a working
// folder named on the command line and made with its defaults on the first start.
TEST_F(CliEndToEnd, ServiceStartReadsThePasswordFileAndMakesItsWorkingFolder) {
    const std::string start = m_folder.Path() + "/start", robot = start + "/robot";
    std::filesystem::create_directories(start);
    m_folder.Write("start/password", std::string(defaults::kPassword) + "\n");
    auto startService = [&] {
        // Started in a folder without config/, with LANXI_PASSWORD unset; both paths relative.
        return std::make_unique<CliProcess>(
            std::string(LANXI_BINARY_DIR) + "/cli/lanxi-cli",
            std::vector<std::string>{"--server", m_server.Address(), "--account", defaults::kAccount, "--workdir",
                                     "robot", "--password-file", "password"},
            start,
            std::map<std::string, std::string>{{"LANXI_PASSWORD", ""}, {"HOME", m_folder.Path()}, {"DISPLAY", ""},
                                               {"DBUS_SESSION_BUS_ADDRESS", ""}});
    };
    std::string why;
    ::chmod((start + "/password").c_str(), 0644);
    auto refused = startService();
    EXPECT_EQ(refused->WaitForExit(20s, why), 2) << why;
    EXPECT_FALSE(std::filesystem::exists(robot)) << "nothing made before the refusal";
    EXPECT_TRUE(m_server.Requests().empty()) << "no request before the password file was read";

    ::chmod((start + "/password").c_str(), 0600);
    auto cli = startService();
    ASSERT_NE(cli->WaitForOutput(U8(u8"开启成功"), 30s, why), std::string::npos) << why;
    for (const char* file : {"/config/zrset.ini", "/config/system.ini", "/config/reply.ini", "/config/group.ini"})
        EXPECT_TRUE(std::filesystem::exists(robot + file)) << file;
    EXPECT_TRUE(std::filesystem::is_directory(robot + "/plugin"));
    // The account is remembered inside the working folder, not where the robot was started.
    EXPECT_EQ(ReadRememberedAccount(robot + "/" + RememberedAccountFile("")).Account, defaults::kAccount);
    EXPECT_FALSE(std::filesystem::exists(start + "/" + RememberedAccountFile("")));
    cli->WriteLine("quit");
    EXPECT_EQ(cli->WaitForExit(20s, why), 0) << why;
}

// The text of the friend answers sent so far.
std::vector<std::string> FriendAnswers(sim::Server& server, const std::string& uin) {
    std::vector<std::string> texts;
    for (const sim::SentMessage& sent : server.Sends())
        if (sent.endpoint == "send_buddy_msg2" && sent.to == uin) texts.push_back(sent.text);
    return texts;
}

// Without a display the watchdog's timer does not run: the drop time is worked out when it
// is asked for, so it follows the clock instead of staying empty.
TEST_F(CliEndToEnd, DropReportWithoutADisplayHasADropTime) {
    auto cli = StartSignedIn();
    ASSERT_TRUE(FriendAsks(defaults::kOwnerUin, U8(u8"掉线")));
    ASSERT_TRUE(WaitUntil([&] { return !FriendAnswers(m_server, defaults::kOwnerUin).empty(); }, 20s,
                          "an answer to 掉线"));
    const std::string answer = FriendAnswers(m_server, defaults::kOwnerUin).front();
    const std::string head = U8(u8"您最近的掉线时间是：");
    std::size_t at = answer.find(head);
    ASSERT_NE(at, std::string::npos) << answer;
    ASSERT_GT(answer.size(), at + head.size()) << answer;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(answer[at + head.size()]))) << answer;
}

// The statistics baselines are read before polling starts: a report asked for while the
// start-up still waits for the update page counts from them, not from zero.
TEST_F(CliEndToEnd, EarlyReportCountsFromTheBaselines) {
    m_folder.Write(U8(u8".local/share/青羚/总计数据.DAT"),
                   "AllGbTotal=1000\r\nAllExperienceTotal=5000\r\nAllOverCustomNumber=0\r\n");
    sim::Fault slow;
    slow.kind = sim::Fault::Delay;
    slow.delayMs = 8000;
    m_server.SetFault("/update.html", slow);
    auto cli = Start();
    ASSERT_TRUE(WaitUntil([&] { return m_server.Session(defaults::kAccount).active; }, 30s, "a signed-in session"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const sim::RequestRecord& request : m_server.Requests())
                if (request.target.rfind("/update.html", 0) == 0) return true;
            return false;
        },
        30s, "the update page asked for"));
    ASSERT_TRUE(FriendAsks(defaults::kOwnerUin, "GB"));
    ASSERT_TRUE(WaitUntil([&] { return !FriendAnswers(m_server, defaults::kOwnerUin).empty(); }, 6s,
                          "an answer to GB while the update page is still held"));
    const std::string answer = FriendAnswers(m_server, defaults::kOwnerUin).front();
    EXPECT_NE(answer.find(U8(u8"一共赚了0GB")), std::string::npos) << answer;
}

// A logout that never answers holds the close for a few seconds only (a service manager
// would kill the robot first), and a second signal ends the robot at once.
TEST_F(CliEndToEnd, HangingLogoutEndsTheCloseSoonAndASecondSignalAtOnce) {
    sim::Fault hang;
    hang.kind = sim::Fault::Hang;
    m_server.SetFault("/channel/logout2", hang);
    auto logoutsSent = [&] {
        std::size_t count = 0;
        for (const sim::RequestRecord& request : m_server.Requests())
            if (request.target.rfind("/channel/logout2", 0) == 0) ++count;
        return count;
    };
    std::string why;
    {
        auto cli = StartSignedIn();
        cli->Signal(SIGTERM);
        EXPECT_EQ(cli->WaitForExit(30s, why), 0) << why;
    }
    {
        auto cli = StartSignedIn();
        cli->Signal(SIGTERM);
        ASSERT_TRUE(WaitUntil([&] { return logoutsSent() == 2; }, 10s, "the second logout request"));
        cli->Signal(SIGINT);
        EXPECT_EQ(cli->WaitForExit(2s, why), 128 + SIGINT) << why;
    }
}

// Started with standard input and output closed, the robot's sockets and files never take
// descriptors 0 and 1: they are /dev/null before anything else is opened.
TEST_F(CliEndToEnd, ClosedStandardDescriptorsBecomeDevNull) {
    std::map<std::string, std::string> env = {
        {"LANXI_PASSWORD", defaults::kPassword},
        {"HOME", m_folder.Path()},
        {"DISPLAY", ""},
        {"DBUS_SESSION_BUS_ADDRESS", ""},
    };
    CliProcess cli("/bin/sh",
                   {"-c", "exec \"$0\" \"$@\" <&- >&-", std::string(LANXI_BINARY_DIR) + "/cli/lanxi-cli", "--server",
                    m_server.Address(), "--account", defaults::kAccount},
                   m_folder.Path(), env);
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(WaitUntil([&] { return m_server.Session(defaults::kAccount).active; }, 30s, "a signed-in session"));
    for (int fd : {0, 1}) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(
            "/proc/" + std::to_string(cli.Pid()) + "/fd/" + std::to_string(fd), error);
        EXPECT_EQ(target.string(), "/dev/null") << "descriptor " << fd << ": " << error.message();
    }
    cli.Signal(SIGTERM);
    std::string why;
    EXPECT_EQ(cli.WaitForExit(30s, why), 0) << why;
}

// A plugin in the signed-in robot, which holds live connections to the service and reads its
// commands on standard input, sees only its own descriptors; what a plugin starts (in the
// helper's group, or in a session of its own) ends with the robot.
// --explain names the answer the robot then really sends, for the same folder and message.
TEST_F(CliEndToEnd, ExplainTellsWhatTheRobotThenSends) {
    m_folder.Write("config/zrset.ini", "[回复设置]\r\n回复几率=100\r\n默认回复=嗯？\r\n");
    // A shorter keyword first in the file, and "大家" as long as "晚安": the longest contained
    // keyword answers, and equally long ones share the draw.
    m_folder.Write("config/reply.ini", "晚\r\n太短\r\n\r\n晚安\r\n好梦\r\n\r\nhello\r\nhi\r\n\r\n大家\r\n各位好");
    std::filesystem::copy_file(std::string(LANXI_BINARY_DIR) + "/examples/plugin/echo.zrp.so",
                               m_folder.Path() + "/plugin/echo.zrp.so");
    m_folder.Write("plugin/echo.zrp.so.ini", "1");
    struct Case {
        bool group;
        std::string message;
    } cases[] = {
        {false, U8(u8"晚安")},       {false, U8(u8"复读你好")}, {true, U8(u8"复读\"大家\"好")},
        {false, U8(u8"没有关键词")}, {true, U8(u8"说hello吧")}, {true, U8(u8"大家晚安")},
        {false, U8(u8"晚上好")},
    };
    // Per message the answers the explanation allows: one, or each of a tie's.
    std::vector<std::vector<std::string>> explained;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--explain"};
        if (c.group) args.push_back("--group");
        args.push_back(c.message);
        CliProcess explain(std::string(LANXI_BINARY_DIR) + "/cli/lanxi-cli", args, m_folder.Path(),
                           {{"HOME", m_folder.Path()}, {"DISPLAY", ""}});
        std::string why;
        ASSERT_EQ(explain.WaitForExit(20s, why), 0) << why;
        std::string output = explain.Output();
        std::vector<std::string> answers;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("answer", 0) != 0) continue;
            std::size_t colon = line.find(": ");
            if (colon != std::string::npos) answers.push_back(line.substr(colon + 2));
        }
        ASSERT_FALSE(answers.empty()) << output;
        explained.push_back(answers);
        EXPECT_NE(output.find("\nsource: "), std::string::npos) << output;
    }
    EXPECT_TRUE(m_server.Sends().empty()) << "--explain sent something";

    auto cli = StartSignedIn();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        if (c.group) MemberSaysInGroup(c.message, {defaults::kAccount});
        else ASSERT_TRUE(FriendAsks(defaults::kFriendUin, c.message));
        std::string sent;
        EXPECT_TRUE(WaitUntil(
            [&] {
                std::vector<sim::SentMessage> sends = m_server.Sends();
                if (sends.size() <= i) return false;
                sent = sends[i].text;
                return true;
            },
            20s, "the robot's answer"))
            << c.message;
        EXPECT_NE(std::find(explained[i].begin(), explained[i].end(), sent), explained[i].end())
            << c.message << ": sent " << sent;
    }
    // The library's answers as the longest keyword decides: 晚 is in the file first but shorter.
    EXPECT_EQ(explained[0], std::vector<std::string>{U8(u8"好梦")});
    EXPECT_EQ(explained[6], std::vector<std::string>{U8(u8"太短")});
    std::sort(explained[5].begin(), explained[5].end());
    std::vector<std::string> tie = {U8(u8"好梦"), U8(u8"各位好")};
    std::sort(tie.begin(), tie.end());
    EXPECT_EQ(explained[5], tie);
}

TEST_F(CliEndToEnd, PluginsReachNothingOfTheRobotsAndEndWithIt) {
    const std::string fixtures = std::string(LANXI_BINARY_DIR) + "/tests/plugin_fixtures/";
    for (const char* name : {"probe", "fork"}) {
        std::filesystem::copy_file(fixtures + name + ".zrp.so", m_folder.Path() + "/plugin/" + name + ".zrp.so");
        m_folder.Write(std::string("plugin/") + name + ".zrp.so.ini", "1");
    }
    const std::string probeFile = m_folder.Path() + "/probe.txt";
    setenv("LANXI_PROBE_FILE", probeFile.c_str(), 1);
    auto cli = StartSignedIn();
    unsetenv("LANXI_PROBE_FILE");
    auto answerTo = [&](const std::string& text, const std::string& mark) {
        std::string answer;
        EXPECT_TRUE(FriendAsks(defaults::kFriendUin, text));
        EXPECT_TRUE(WaitUntil(
            [&] {
                for (const sim::SentMessage& sent : m_server.Sends())
                    if (sent.to == defaults::kFriendUin && sent.text.find(mark) != std::string::npos)
                        answer = sent.text;
                return !answer.empty();
            },
            20s, "the plugin's answer"));
        return answer;
    };
    // The probe's many lines reach the friend only as one; its copy in a file is read here.
    EXPECT_TRUE(FriendAsks(defaults::kFriendUin, U8(u8"坏")));
    std::string probe;
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::ifstream in(probeFile);
            probe.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return probe.find("as ") != std::string::npos;
        },
        20s, "the probe plugin's report"));
    std::size_t fds = 0;
    for (std::size_t at = probe.find("fd "); at != std::string::npos; at = probe.find("fd ", at + 1)) ++fds;
    EXPECT_EQ(fds, 4u) << probe;
    EXPECT_NE(probe.find("fd 0 /dev/null"), std::string::npos) << probe;
    EXPECT_NE(probe.find("stdin read 0"), std::string::npos) << probe;
    EXPECT_NE(probe.find("own group yes"), std::string::npos) << probe;

    std::istringstream pids(answerTo(U8(u8"分身"), " "));
    pid_t inGroup = 0, away = 0;
    ASSERT_TRUE(pids >> inGroup >> away);
    EXPECT_TRUE(Running(inGroup) && Running(away));
    cli->WriteLine("quit");
    std::string why;
    EXPECT_EQ(cli->WaitForExit(20s, why), 0) << why;
    EXPECT_TRUE(WaitUntil([&] { return !Running(inGroup) && !Running(away); }, 5s,
                          "the plugin's processes ended with the robot"));
    for (pid_t pid : {inGroup, away}) {
        if (Running(pid)) kill(pid, SIGKILL);  // leave nothing behind on the machine either way
    }
}

// Two robots in one group, each with the echo plugin, echo each other's echoes for ever
// unless the reply guard stops them.
class EchoPair : public CliEndToEnd {
protected:
    void StartBoth(const std::string& limit) {
        PrepareEchoPair(limit);
        m_first = WaitSignedIn(StartAs(defaults::kAccount, defaults::kPassword, m_folder));
        m_secondCli = WaitSignedIn(StartAs(kSecondAccount, "second-pass", m_second));
    }
    // Waits until neither robot has sent a group answer for two seconds (each would have
    // polled and answered the other's last one well within that).
    void Settle() {
        std::size_t before = GroupSendsOf(defaults::kAccount) + GroupSendsOf(kSecondAccount);
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(2s);
            std::size_t now = GroupSendsOf(defaults::kAccount) + GroupSendsOf(kSecondAccount);
            if (now == before) return;
            before = now;
        }
        ADD_FAILURE() << "the robots kept answering each other";
    }
    bool GroupAnswerFrom(const std::string& account, const std::string& text) {
        for (const sim::SentMessage& sent : m_server.Sends())
            if (sent.endpoint == "send_qun_msg2" && sent.account == account && sent.retcode == 0 && sent.text == text)
                return true;
        return false;
    }

    std::unique_ptr<CliProcess> m_first, m_secondCli;
};

TEST_F(EchoPair, BothHearingTheMemberAnswerItOnceAndStillAnswerOthersAtOnce) {
    StartBoth("5");
    // Both echo the member alike, and each sees the other repeat its own answer.
    MemberSaysInGroup(U8(u8"复读 复读 x"), {defaults::kAccount, kSecondAccount});
    ASSERT_TRUE(WaitUntil([&] { return GroupSendsOf(defaults::kAccount) >= 1 && GroupSendsOf(kSecondAccount) >= 1; },
                          20s, "a group answer from each robot"));
    Settle();
    EXPECT_EQ(GroupSendsOf(defaults::kAccount), 1u);
    EXPECT_EQ(GroupSendsOf(kSecondAccount), 1u);

    MemberSaysInGroup(U8(u8"复读 y"), {defaults::kAccount, kSecondAccount});
    EXPECT_TRUE(WaitUntil(
        [&] {
            return GroupAnswerFrom(defaults::kAccount, U8(u8"复读： y")) &&
                   GroupAnswerFrom(kSecondAccount, U8(u8"复读： y"));
        },
        5s, "the next member's echo from both robots"));
}

// Heard by one robot only, every echo is longer than the one before: the limit ends it.
TEST_F(EchoPair, AGrowingExchangeStopsAtTheLimitAndOtherConversationsStayOpen) {
    StartBoth("5");
    MemberSaysInGroup(U8(u8"复读 复读 x"), {defaults::kAccount});
    ASSERT_TRUE(WaitUntil([&] { return GroupSendsOf(defaults::kAccount) >= 5 && GroupSendsOf(kSecondAccount) >= 5; },
                          20s, "five group answers from each robot"));
    Settle();
    EXPECT_EQ(GroupSendsOf(defaults::kAccount), 5u);
    EXPECT_EQ(GroupSendsOf(kSecondAccount), 5u);

    for (const char* account : {defaults::kAccount, kSecondAccount}) {
        sim::Event event;
        event.kind = sim::Event::FriendMessage;
        event.uin = defaults::kOwnerUin;
        event.content = {sim::TextPiece(U8(u8"你有什么功能？"))};
        ASSERT_TRUE(m_server.Inject(account, event));
    }
    auto helpFrom = [&](const std::string& account) {
        for (const sim::SentMessage& sent : m_server.Sends())
            if (sent.endpoint == "send_buddy_msg2" && sent.account == account && sent.to == defaults::kOwnerUin &&
                sent.retcode == 0 && sent.text.find(U8(u8"欢迎使用【岚汐】")) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil([&] { return helpFrom(defaults::kAccount) && helpFrom(kSecondAccount); }, 5s,
                          "the help text from both robots"));
}

TEST_F(EchoPair, WithoutTheGuardTheExchangeNeverStops) {
    StartBoth("0");
    MemberSaysInGroup(U8(u8"复读 复读 x"), {defaults::kAccount, kSecondAccount});
    EXPECT_TRUE(WaitUntil([&] { return GroupSendsOf(defaults::kAccount) >= 30 && GroupSendsOf(kSecondAccount) >= 30; },
                          20s, "thirty group answers from each robot"));
}

}  // namespace
}  // namespace lanxi::test
