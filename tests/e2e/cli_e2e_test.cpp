// The built lanxi-cli against the stand-in, through its real standard input and output and
// real signals. Texts to and from the stand-in and the program's output are UTF-8; the
// robot's own files are GBK (this file is compiled with GBK literals).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <signal.h>

#include "cli_process.h"
#include "sim/defaults.h"
#include "sim/server.h"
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
        std::map<std::string, std::string> env = {
            {"LANXI_PASSWORD", password},
            {"HOME", m_folder.Path()},
            {"DISPLAY", ""},                   // no watchdog
            {"DBUS_SESSION_BUS_ADDRESS", ""},  // never the user's keyring
        };
        auto process = std::make_unique<CliProcess>(
            std::string(LANXI_BINARY_DIR) + "/cli/lanxi-cli",
            std::vector<std::string>{"--server", m_server.Address(), "--account", defaults::kAccount},
            m_folder.Path(), env);
        EXPECT_TRUE(process->Started());
        return process;
    }

    // Starts the robot and waits for the end of its start-up.
    std::unique_ptr<CliProcess> StartSignedIn() {
        auto process = Start();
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

    sim::Server m_server;
    TempFolder m_folder;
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

}  // namespace
}  // namespace lanxi::test
