// The robot as a front end drives it, against the in-process stand-in with a recording screen
// and recording platform fakes: sign-in with the credential policy, start-up, a message
// answered, status changes, offline and back, close.

#include "app/robot_app.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/credentials.h"
#include "app/update_notice.h"
#include "foundation/log.h"
#include "foundation/thread.h"
#include "login/remembered_account.h"
#include "support/recording_platform.h"
#include "support/recording_screen.h"
#include "support/sim_fixture.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace lanxi {
namespace {

namespace fs = std::filesystem;
namespace defaults = sim::defaults;

using namespace std::chrono_literals;
using test::WaitUntil;

// Copies a char8_t literal's bytes into a std::string without converting them, so UTF-8 source
// text such as the help word can go where the fakes expect std::string.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Each test gets its own folder holding config/ and plugin/, a recording screen and fake platform
// that outlive the app, and an app built on demand by App().
class RobotAppTest : public test::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // Process id plus test name keeps concurrent runs and different tests apart; for example,
        // pid 4242 running LifeCycle uses lanxi-app-4242-LifeCycle under the temp directory.
        m_root = fs::temp_directory_path() /
                 ("lanxi-app-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run left behind if it died before TearDown.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "config");
        fs::create_directories(m_root / "plugin");
        // The trailing slash matters because the folder is used as a prefix that file names are
        // appended to, as in m_folder + name in the export test.
        m_folder = m_root.string() + "/";
    }
    void TearDown() override {
        // The app is destroyed first, while the folder, the simulator and the screen and platform
        // it was given still exist.
        m_app.reset();
        fs::remove_all(m_root);
        SimFixture::TearDown();
    }
    // Every call builds a new RobotApp and destroys any earlier one; its config is loaded from the
    // test folder, aimed at the simulator's address, and the optional argument plays the part of a
    // password handed in through the environment.
    RobotApp& App(std::optional<std::string> environmentPassword = std::nullopt) {
        m_app = std::make_unique<RobotApp>(m_screen, m_platform.services, LoadSystemConfig(m_folder, SimAddress()),
                                           m_folder, std::move(environmentPassword));
        return *m_app;
    }
    std::string RememberedFile() const { return RememberedAccountFile(m_folder); }
    // Counts the requests the simulator recorded for one endpoint, adding one for each match
    // through the bool-to-int conversion.
    int Sends(const std::string& endpoint) {
        int n = 0;
        for (const auto& s : Sim().Sends()) n += s.endpoint == endpoint;
        return n;
    }

    fs::path m_root;
    std::string m_folder;
    test::RecordingScreen m_screen;
    test::FakePlatform m_platform;
    std::unique_ptr<RobotApp> m_app;
};

TEST_F(RobotAppTest, LifeCycle) {
    RobotApp& app = App();
    // With a fresh folder there is no remembered account, so the prefill is empty and its source
    // is None.
    LoginPrefill prefill = app.Prefill();
    EXPECT_EQ(prefill.Account, "");
    EXPECT_EQ(prefill.Source, PasswordSource::None);

    ASSERT_EQ(app.SignIn(defaults::kAccount, defaults::kPassword, PasswordSource::Typed, Status::Busy),
              RobotApp::SignInResult::SignedIn);
    // The status chosen at sign-in reaches the server as its lower-case name.
    EXPECT_EQ(Sim().Session(defaults::kAccount).status, "busy");
    EXPECT_EQ(ReadRememberedAccount(RememberedFile()).Account, defaults::kAccount);
    EXPECT_EQ(m_platform.credentials->Kept().at(defaults::kAccount), defaults::kPassword)
        << "a typed password is kept after a successful sign-in";

    // Start-up must report its steps in exactly this order, with version last.
    app.StartUp();
    EXPECT_EQ(m_screen.StartUpSteps(),
              (std::vector<std::string>{"signature", "avatar", "nick", "windows", "pictures", "done", "version"}));

    // A friend asks for the help text and gets an answer.
    sim::Event ask;
    // The event arrives as a friend message from the owner's number, carrying one text piece.
    ask.kind = sim::Event::FriendMessage;
    ask.uin = defaults::kOwnerUin;
    ask.content = {sim::TextPiece(U8(u8"功能"))};
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, ask));
    // The answer is sent from the app's own threads, so the send count is polled, with a
    // ten-second limit.
    ASSERT_TRUE(WaitUntil([&] { return Sends("send_buddy_msg2") >= 1; }, 10s, "an answer to 功能"));
    // The message's row says what was answered and why (told just after the answer is queued).
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The row's source is filled only after the answer is queued, so a send count of one
            // does not yet mean the row is complete.
            auto rows = m_screen.InboxRows();
            return !rows.empty() && !rows.back().source.empty();
        },
        10s, "the answer in its row"));
    EXPECT_EQ(m_screen.InboxRows().back().source, "help text, word \"功能\"");
    EXPECT_FALSE(m_screen.InboxRows().back().reply.empty());

    app.ChooseStatus(Status::Away);
    EXPECT_EQ(Sim().Session(defaults::kAccount).status, "away");

    // Offline pauses polling; any status then opens a new channel session.
    app.ChooseStatus(Status::Offline);
    EXPECT_EQ(Sim().Session(defaults::kAccount).status, "offline");
    // The login count is read before going back online, so the check on the next lines proves that
    // a new channel login happened.
    int logins = Sim().Session(defaults::kAccount).logins;
    app.ChooseStatus(Status::Online);
    EXPECT_EQ(Sim().Session(defaults::kAccount).logins, logins + 1);
    EXPECT_EQ(Sim().Session(defaults::kAccount).status, "online");
    // The same question is asked again, and it is only answered if polling resumed after the
    // relogin.
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, ask));
    ASSERT_TRUE(WaitUntil([&] { return Sends("send_buddy_msg2") >= 2; }, 10s, "an answer after going online"));

    // Close logs the session out and, with nothing unsaved, asks the user no question.
    app.Close();
    EXPECT_TRUE(app.closing());
    EXPECT_FALSE(Sim().Session(defaults::kAccount).active) << "the close logs the session out";
    EXPECT_TRUE(m_screen.Questions().empty()) << "nothing unsaved, nothing asked";
}

// A wrong password fails, yet the account is still written so it is prefilled next time, and the
// credential store stays empty.
TEST_F(RobotAppTest, FailedSignInRemembersTheAccountButNotThePassword) {
    RobotApp& app = App();
    EXPECT_EQ(app.SignIn(defaults::kAccount, "wrong", PasswordSource::Typed, Status::Online),
              RobotApp::SignInResult::Failed);
    EXPECT_EQ(ReadRememberedAccount(RememberedFile()).Account, defaults::kAccount);
    EXPECT_TRUE(m_platform.credentials->Kept().empty());
    EXPECT_EQ(m_screen.Messages().size(), 1u) << "the failure is shown once";
}

TEST_F(RobotAppTest, EnvironmentPasswordIsUsedButNeverKept) {
    // The store already holds a different password, and the prefill must still choose the
    // environment one; after success the store keeps its earlier value, which shows the
    // environment password was not saved.
    m_platform.credentials->Save(defaults::kAccount, "from the store");
    ASSERT_TRUE(WriteRememberedAccount(RememberedFile(), defaults::kAccount));
    RobotApp& app = App(std::string(defaults::kPassword));
    LoginPrefill prefill = app.Prefill();
    EXPECT_EQ(prefill.Account, defaults::kAccount);
    EXPECT_EQ(prefill.Password, defaults::kPassword);
    EXPECT_EQ(prefill.Source, PasswordSource::Environment);
    ASSERT_EQ(app.SignIn(prefill.Account, prefill.Password, prefill.Source, Status::Online),
              RobotApp::SignInResult::SignedIn);
    EXPECT_EQ(m_platform.credentials->Kept().at(defaults::kAccount), "from the store");
}

TEST_F(RobotAppTest, OlderFilePasswordSurvivesAFailureAndMovesToTheStoreAfterSuccess) {
    // The remembered-account writer is used only to create the folder; the file is then
    // overwritten in the older two-line layout, which carries the password in clear text.
    ASSERT_TRUE(WriteRememberedAccount(RememberedFile(), "0"));  // creates the folder
    ASSERT_TRUE(ReplaceFileAtomically(RememberedFile(), std::string("号码：") + defaults::kAccount + "结束\r\n密码：" +
                                                             defaults::kPassword + "结束")
                    .ok);
    RobotApp& app = App();
    LoginPrefill prefill = app.Prefill();
    EXPECT_EQ(prefill.Source, PasswordSource::OldFile);
    EXPECT_EQ(prefill.Password, defaults::kPassword);

    Sim().ForceLoginCode(defaults::kAccount, 3);
    EXPECT_EQ(app.SignIn(prefill.Account, prefill.Password, prefill.Source, Status::Online),
              RobotApp::SignInResult::Failed);
    // The password stays in the old file after the failure, since it is still the only copy.
    EXPECT_EQ(ReadRememberedAccount(RememberedFile()).Password, defaults::kPassword)
        << "a failed attempt must not lose the only copy of the password";

    Sim().ForceLoginCode(defaults::kAccount, 0);
    ASSERT_EQ(app.SignIn(prefill.Account, prefill.Password, prefill.Source, Status::Online),
              RobotApp::SignInResult::SignedIn);
    EXPECT_EQ(m_platform.credentials->Kept().at(defaults::kAccount), defaults::kPassword);
    EXPECT_EQ(ReadRememberedAccount(RememberedFile()).Password, "") << "moved out of the file";
    EXPECT_EQ(ReadRememberedAccount(RememberedFile()).Account, defaults::kAccount);
}

// Checks CredentialPolicy without the app, using a fresh temp folder and memory store for each
// case; the password line must be cleared in all four cases, and the store holds the account only
// when it is available.
TEST(OlderFilePassword, NeverOutlivesTheFirstSignInAndTheLogSaysWhereItWent) {
    // The policy alone: the file's password entry after one successful sign-in, whatever kept
    // the password and wherever it came from.
    struct Case {
        const char* name;
        bool storeAvailable;
        PasswordSource source;
        bool kept;           // in the store afterwards
        const char* logged;  // part of the log line
    } cases[] = {
        {"moved into the store", true, PasswordSource::OldFile, true, "moved into the credential store"},
        {"no store: dropped", false, PasswordSource::OldFile, false, "was dropped (no credential store"},
        {"typed instead, store", true, PasswordSource::Typed, true, "the password typed is kept"},
        {"typed instead, no store", false, PasswordSource::Typed, false, "was dropped (no credential store"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        test::MemoryCredentialStore store;
        store.available = c.storeAvailable;
        CredentialPolicy policy(folder.Prefix(), store, std::nullopt);
        ASSERT_TRUE(WriteRememberedAccount(policy.RememberedFile(), "0"));  // creates the folder
        ASSERT_TRUE(
            ReplaceFileAtomically(policy.RememberedFile(), std::string("号码：10001结束\r\n密码：secret结束")).ok);
        std::vector<std::string> logged;
        SetLogSink([&](LogLevel, std::string_view area,
                       std::string_view text) { logged.push_back(std::string(area) + ": " + std::string(text)); },
                   LogLevel::Info);
        // BeforeAttempt comes before AfterSuccess, as around one successful sign-in.
        policy.BeforeAttempt("10001");
        policy.AfterSuccess("10001", "secret", c.source);
        SetLogSink({});
        RememberedLogin after = ReadRememberedAccount(policy.RememberedFile());
        EXPECT_EQ(after.Account, "10001");
        EXPECT_EQ(after.Password, "");
        EXPECT_EQ(store.Kept().count("10001") == 1, c.kept);
        // Exactly one line is logged, and it says where the password went without containing the
        // password itself.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find(c.logged), std::string::npos) << logged[0];
        EXPECT_EQ(logged[0].find("secret"), std::string::npos) << "the password never reaches the log";
    }
}

TEST_F(RobotAppTest, OlderFilePasswordStaysAfterAFailureAndGoesWithoutAStore) {
    ASSERT_TRUE(WriteRememberedAccount(RememberedFile(), "0"));  // creates the folder
    ASSERT_TRUE(ReplaceFileAtomically(RememberedFile(), std::string("号码：") + defaults::kAccount + "结束\r\n密码：" +
                                                             defaults::kPassword + "结束")
                    .ok);
    // With the platform store marked unavailable, a success has nowhere to keep the old file's
    // password.
    m_platform.credentials->available = false;
    RobotApp& app = App();
    LoginPrefill prefill = app.Prefill();
    Sim().ForceLoginCode(defaults::kAccount, 3);
    EXPECT_EQ(app.SignIn(prefill.Account, prefill.Password, prefill.Source, Status::Online),
              RobotApp::SignInResult::Failed);
    EXPECT_EQ(ReadRememberedAccount(RememberedFile()).Password, defaults::kPassword);
    Sim().ForceLoginCode(defaults::kAccount, 0);
    ASSERT_EQ(app.SignIn(prefill.Account, prefill.Password, prefill.Source, Status::Online),
              RobotApp::SignInResult::SignedIn);
    // No store to keep it: the clear-text copy goes all the same; it is typed next time.
    EXPECT_EQ(ReadRememberedAccount(RememberedFile()).Password, "");
    EXPECT_EQ(ReadRememberedAccount(RememberedFile()).Account, defaults::kAccount);
    EXPECT_TRUE(m_platform.credentials->Kept().empty());
}

TEST_F(RobotAppTest, SendWindowAndInboxExport) {
    RobotApp& app = App();
    ASSERT_EQ(app.SignIn(defaults::kAccount, defaults::kPassword, PasswordSource::Typed, Status::Online),
              RobotApp::SignInResult::SignedIn);
    app.StartUp();

    // Send refuses a default-constructed conversation, and also refuses empty text, showing a
    // prompt message on screen.
    EXPECT_FALSE(app.Send({}, "hello")) << "no conversation chosen";
    EXPECT_FALSE(app.Send(app.ChooseConversation(ContactList::Friends, 0, "x"), ""));
    EXPECT_EQ(m_screen.Messages().back().text, "请输入内容！");
    // Row 0 of the group list maps to the simulator's default group: its gid is the target and its
    // code is the extra field.
    Conversation group = app.ChooseConversation(ContactList::Groups, 0, "group");
    ASSERT_EQ(group.Kind, Conversation::Group);
    EXPECT_EQ(group.Target, defaults::kGroupGid);
    EXPECT_EQ(group.Extra, defaults::kGroupCode);
    EXPECT_TRUE(app.Send(group, "hi all"));
    ASSERT_TRUE(WaitUntil([&] { return Sends("send_qun_msg2") == 1; }, 10s, "the group message sent"));
    // A row past the end of the list gives a None conversation instead of failing.
    EXPECT_EQ(app.ChooseConversation(ContactList::Groups, 99, "none").Kind, Conversation::None);

    FileResult exported = app.ExportInbox({{"来自好友：", "9:5:7", "第一行"}, {"群消息", "10:0:0", "b"}});
    ASSERT_TRUE(exported.ok) << exported.reason;
    std::string message = m_screen.Messages().back().text;
    std::string prefix = "导出完毕，文件名为\r\n";
    // rfind with position 0 only matches at the start, so this checks the prefix; what follows is
    // the file name relative to the working folder.
    ASSERT_EQ(message.rfind(prefix, 0), 0u);
    std::string name = message.substr(prefix.size());
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(m_folder + name, bytes).ok);
    EXPECT_EQ(bytes, "来自好友：---9:5:7：\r\n第一行\r\n群消息---10:0:0：\r\nb\r\n");
}

// A desktop's screen marks its UI thread; an entry point called there ends the program with a
// message naming it instead of freezing the windows while it waits on the network.
TEST_F(RobotAppTest, EntryPointsRefuseTheUiThread) {
    // In the threadsafe style each death check runs the test binary again rather than forking a
    // process whose simulator threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the stand-in's threads are running
    RobotApp& app = App();
    struct Case {
        const char* entry;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"RobotApp::Prefill", [&] { (void)app.Prefill(); }},
        {"RobotApp::SignIn",
         [&] { (void)app.SignIn(defaults::kAccount, defaults::kPassword, PasswordSource::Typed, Status::Online); }},
        {"RobotApp::ChooseStatus", [&] { app.ChooseStatus(Status::Busy); }},
        {"RobotApp::ReloadFriends", [&] { app.ReloadFriends(); }},
        {"RobotApp::Close", [&] { (void)app.Close(); }},
        {"ReadLatestVersion", [&] { (void)ReadLatestVersion(app.Ends()); }},
    };
    // Each death check marks the child's current thread as the UI thread before calling the entry;
    // the mark lives only in the child, so the parent can keep calling.
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                SetUiThread(std::this_thread::get_id());
                c.call();
            },
            std::string(c.entry) + " was called on the UI thread")
            << c.entry;
    }
    // Another thread's mark leaves this one free to call.
    std::thread other([] { SetUiThread(std::this_thread::get_id()); });
    other.join();
    // The mark set by the joined thread names a different thread id, so SignIn here goes through.
    EXPECT_EQ(app.SignIn(defaults::kAccount, defaults::kPassword, PasswordSource::Typed, Status::Online),
              RobotApp::SignInResult::SignedIn);
    // Clears the mark so later tests in this process are not refused.
    SetUiThread({});
}

}  // namespace
}  // namespace lanxi
