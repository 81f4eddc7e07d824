// The desktop robot's windows driven as a person would, against the in-process stand-in.

#include <QAbstractAnimation>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "foundation/charsets.h"
#include "foundation/http.h"
#include "foundation/text.h"
#include "support/qt_app.h"
#include "support/recording_platform.h"
#include "support/sim_fixture.h"
#include "support/temp_folder.h"
#include "ui/captcha_window.h"
#include "ui/contact_list_model.h"
#include "ui/desktop.h"
#include "ui/keyword_editor.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/message_box_window.h"
#include "ui/picture_window.h"
#include "ui/plain_text.h"
#include "ui/send_window.h"
#include "ui/settings_window.h"
#include "ui/splash_window.h"

namespace lanxi::ui {
namespace {

namespace defaults = lanxi::sim::defaults;
using lanxi::test::PumpUntil;
using lanxi::test::RunningSim;
using lanxi::test::TempFolder;

// Looks up any descendant of window by its object name, converted from UTF-8. A miss is recorded
// as a non-fatal failure that carries the name, and null is handed back to the caller, so the
// failure message shows which control was not found.
template <typename T>
T* Find(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// True when any recorded box text contains text as a substring, so a test can match one part of a
// longer message. An empty list gives false.
bool Asked(const QList<MessageBox::Asked>& asked, const QString& text) {
    for (const MessageBox::Asked& a : asked)
        if (a.text.contains(text)) return true;
    return false;
}

int Requests(RunningSim& sim, const std::string& path) {
    int count = 0;
    for (const auto& request : sim.Server().Requests())
        if (request.target.find(path) != std::string::npos) ++count;
    return count;
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Discards boxes left over from earlier tests, so each test sees only the boxes its own
        // steps raised.
        MessageBox::TakeAsked();
        ClearCookieJar();  // each test has its own stand-in on the same host
        m_sim = std::make_unique<RunningSim>();
        ASSERT_NE(m_sim->Port(), 0);
        StartDesktop();
    }
    // Reads m_trayAvailable and m_keptBefore at the moment it runs, so a test must set them before
    // calling RestartDesktop. The optional environment password is handed straight to the Desktop.
    void StartDesktop(std::optional<std::string> environmentPassword = std::nullopt) {
        DesktopOptions options;
        options.Server = m_sim->Address();
        options.Folder = m_folder.Prefix();
        // Records each exit code instead of ending the test process. This lets tests check that
        // the program ended exactly once and with code 0.
        options.EndProcess = [this](int code) { m_endCodes.push_back(code); };
        options.TrayAvailable = m_trayAvailable;
        // Never the desktop's real Secret Service.
        options.AdjustPlatform = [this](PlatformServices& platform) {
            // A new store is made on every start and seeded from m_keptBefore. m_store keeps a
            // plain pointer to it after ownership moves into the platform, so it always refers to
            // the store of the current desktop.
            auto store = std::make_unique<lanxi::test::MemoryCredentialStore>();
            for (const auto& [account, password] : m_keptBefore) store->Save(account, password);
            m_store = store.get();
            platform.Credentials = std::move(store);
        };
        m_desktop = std::make_unique<Desktop>(options, std::move(environmentPassword));
        // Construction alone is not enough: the windows the tests look up are expected only after
        // Start.
        m_desktop->Start();
    }
    // A new desktop on the working folder as it is now (for files written by the test).
    void RestartDesktop(std::optional<std::string> environmentPassword = std::nullopt) {
        m_desktop.reset();
        StartDesktop(std::move(environmentPassword));
    }
    void TearDown() override {
        m_desktop.reset();
        m_sim.reset();
    }

    LoginWindow& Login() { return m_desktop->Login(); }

    // Fills the account and password boxes directly, replacing anything they held, without going
    // through key presses.
    void TypeLogin(const QString& account, const QString& password) {
        Find<QLineEdit>(&Login(), "编辑框1")->setText(account);
        Find<QLineEdit>(&Login(), "编辑框2")->setText(password);
    }
    // A real left-button click on the login button, so the window's own click handling runs.
    void ClickLogin() { QTest::mouseClick(Find<QPushButton>(&Login(), "按钮1"), Qt::LeftButton); }

    // Signs in (the built-in account by default) and waits until the start-up has finished.
    void SignIn(const char* account = defaults::kAccount, const char* password = defaults::kPassword) {
        // Types the login, clicks, and pumps events until the desktop reports that its start-up is
        // done.
        TypeLogin(QString::fromUtf8(account), QString::fromUtf8(password));
        ClickLogin();
        bool started = PumpUntil([this] { return m_desktop->StartedUp(); });
        if (!started) {
            for (auto& a : MessageBox::TakeAsked()) ADD_FAILURE() << a.text.toStdString();
            for (auto& r : m_sim->Server().Requests()) ADD_FAILURE() << r.target;
        }
        ASSERT_TRUE(started);
        ASSERT_NE(m_desktop->Main(), nullptr);
    }

    TempFolder m_folder;
    std::unique_ptr<RunningSim> m_sim;
    std::unique_ptr<Desktop> m_desktop;
    std::vector<int> m_endCodes;
    std::map<std::string, std::string> m_keptBefore;  // in the store when the desktop starts
    std::function<bool()> m_trayAvailable;            // empty: whatever Qt says
    // Null until the first start; it is replaced on each restart.
    lanxi::test::MemoryCredentialStore* m_store = nullptr;
};

TEST_F(DesktopTest, LoginWindowShowsItsControlsAndTheLatestVersion) {
    // The desktop is already running when the version is set, so the label is checked by pumping
    // events until the text arrives.
    m_sim->Server().SetLatestVersion("1.4");
    LoginWindow& login = Login();
    EXPECT_EQ(login.windowTitle(), QStringLiteral("[岚汐]挂机助手V1.3"));
    EXPECT_TRUE(login.isVisible());
    QComboBox* status = Find<QComboBox>(&login, "组合框1");
    QStringList entries;
    // Collects the status entries in their shown order, so a change in order fails the comparison
    // as well as a change in text.
    for (int i = 0; i < status->count(); ++i) entries << status->itemText(i);
    EXPECT_EQ(entries, (QStringList{"Q我吧", "我在线上", "离开", "忙碌", "请勿打扰", "隐身"}));
    QLineEdit* account = Find<QLineEdit>(&login, "编辑框1");
    QLineEdit* password = Find<QLineEdit>(&login, "编辑框2");
    // The account box takes up to 11 characters and the password box up to 18.
    EXPECT_EQ(account->maxLength(), 11);
    EXPECT_EQ(password->maxLength(), 18);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Digits only: letters typed into the account box are refused.
    QTest::keyClicks(account, "12a3");
    // Of the four keys "12a3", the letter is dropped and the digits keep their order, giving
    // "123".
    EXPECT_EQ(account->text(), QStringLiteral("123"));
    EXPECT_TRUE(PumpUntil([&] { return login.LatestVersionText() == QStringLiteral("最新版本：1.4"); }))
        << login.LatestVersionText().toStdString();
    // Faded in to 220 of 255 by the entrance animation.
    EXPECT_TRUE(PumpUntil([&] { return qAbs(login.windowOpacity() - 220.0 / 255.0) < 0.01; }));
}

// Each control is found by object name, and its accessible name must equal the text it shows or is
// labelled with.
TEST_F(DesktopTest, EveryControlIsFoundByNameAndByWhatItShows) {
    LoginWindow& login = Login();
    struct Named { const char* object; QString accessible; };
    for (const Named& n : {Named{"编辑框1", "QQ号码"}, Named{"编辑框2", "QQ密码"}, Named{"按钮1", "登录"},
                           Named{"按钮2", "论坛"}, Named{"透明标签1", "QQ号码："}}) {
        QWidget* widget = Find<QWidget>(&login, n.object);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), n.accessible) << n.object;
    }
}

TEST_F(DesktopTest, TheRememberedLoginIsFilledInAndKeepsItsSource) {
    const std::string account = defaults::kAccount, password = defaults::kPassword;
    // The remembered file is GBK-encoded, so the Chinese markers around the account are converted
    // from UTF-8 before being joined to the ASCII account.
    const std::string accountEntry = Utf8ToGbk("号码：") + account + Utf8ToGbk("结束");
    struct Case {
        const char* name;
        std::string file;                         // 岚汐配置文件/qq.ini
        std::map<std::string, std::string> kept;  // the Secret Service
        std::string fileAfter;
    };
    // Both cases end the same way. After a login, the store holds exactly this account and
    // password, and the file holds only the account entry, whichever source the password came
    // from.
    const Case cases[] = {
        {"an older file's password", accountEntry + "\r\n" + Utf8ToGbk("密码：") + password + Utf8ToGbk("结束"),
         {}, accountEntry},
        {"the Secret Service's password", accountEntry, {{account, password}}, accountEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs again for each case; create_directories does nothing when the folder already
        // exists.
        std::filesystem::create_directories(m_folder.Path("岚汐配置文件"));
        m_folder.Write("岚汐配置文件/qq.ini", c.file);
        // Must be set before the restart, because StartDesktop seeds the new store from it.
        m_keptBefore = c.kept;
        RestartDesktop();
        QLineEdit* accountBox = Find<QLineEdit>(&Login(), "编辑框1");
        QLineEdit* passwordBox = Find<QLineEdit>(&Login(), "编辑框2");
        // Waits both for the filled-in account and for an idle core, so every call that reads the
        // remembered login has finished before the boxes are checked.
        ASSERT_TRUE(PumpUntil([&] { return !accountBox->text().isEmpty() && m_desktop->CoreIdle(); }));
        EXPECT_EQ(accountBox->text(), QString::fromStdString(account));
        EXPECT_EQ(passwordBox->text(), QString::fromStdString(password));
        EXPECT_EQ(passwordBox->echoMode(), QLineEdit::Password);

        ClickLogin();
        ASSERT_TRUE(PumpUntil([this] { return m_desktop->StartedUp(); }));
        // Kept in the Secret Service, and an older file rewritten without its password.
        EXPECT_EQ(m_store->Kept(), (std::map<std::string, std::string>{{account, password}}));
        // Compares the whole file byte for byte. A password line or a trailing CRLF left behind
        // would fail the comparison.
        EXPECT_EQ(m_folder.Read("岚汐配置文件/qq.ini"), c.fileAfter);
    }
}

TEST_F(DesktopTest, ARememberedPasswordGoesWithItsAccount) {
    std::filesystem::create_directories(m_folder.Path("岚汐配置文件"));
    // The file names only the account; the password is available only from the store.
    m_folder.Write("岚汐配置文件/qq.ini", Utf8ToGbk("号码：") + defaults::kAccount + Utf8ToGbk("结束"));
    m_keptBefore = {{defaults::kAccount, defaults::kPassword}};
    RestartDesktop();
    QLineEdit* accountBox = Find<QLineEdit>(&Login(), "编辑框1");
    QLineEdit* passwordBox = Find<QLineEdit>(&Login(), "编辑框2");
    ASSERT_TRUE(PumpUntil([&] { return !passwordBox->text().isEmpty(); }));
    // One Backspace removes the last digit, so the box no longer holds the account the password
    // was remembered for.
    QTest::keyClick(accountBox, Qt::Key_Backspace);
    EXPECT_TRUE(passwordBox->text().isEmpty()) << "another account does not get this one's password";
}

TEST_F(DesktopTest, TheEnvironmentPasswordSignsInWithoutBeingShownOrKept) {
    // The desktop is restarted with a password from its environment, and no password is kept
    // beforehand.
    RestartDesktop(std::string(defaults::kPassword));
    QLineEdit* passwordBox = Find<QLineEdit>(&Login(), "编辑框2");
    // A non-empty placeholder is the only sign on screen that a password is on hand; the box text
    // itself stays empty.
    ASSERT_TRUE(PumpUntil([&] { return !passwordBox->placeholderText().isEmpty() && m_desktop->CoreIdle(); }));
    EXPECT_TRUE(passwordBox->text().isEmpty());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(passwordBox);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("QQ密码"));

    // An empty password is typed, so the login can succeed only with the environment's password.
    TypeLogin(QString::fromUtf8(defaults::kAccount), QString());
    ClickLogin();
    ASSERT_TRUE(PumpUntil([this] { return m_desktop->StartedUp(); }));
    EXPECT_TRUE(passwordBox->text().isEmpty());
    EXPECT_TRUE(m_store->Kept().empty()) << "the environment's password is never kept";
    // The remembered file holds the account only.
    EXPECT_EQ(m_folder.Read("岚汐配置文件/qq.ini"), Utf8ToGbk("号码：") + defaults::kAccount + Utf8ToGbk("结束"));
}

TEST_F(DesktopTest, SignInFillsTheMainWindowAndBothLists) {
    // Index 5 is the last of the six login entries. It is chosen before sign-in, and the test
    // expects both the service session and the main window's status box to follow it.
    Find<QComboBox>(&Login(), "组合框1")->setCurrentIndex(5);
    SignIn();
    MainWindow* main = m_desktop->Main();
    EXPECT_TRUE(PumpUntil([&] { return main->isVisible(); }));
    EXPECT_FALSE(Login().isVisible());
    EXPECT_FALSE(m_desktop->Splash().isVisible());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("【岚汐】机器人"));
    EXPECT_EQ(Find<QLabel>(main, "标签2")->text(), QString::fromUtf8(defaults::kNick));
    QLineEdit* signature = Find<QLineEdit>(main, "签名框");
    EXPECT_EQ(signature->text(), QString::fromUtf8(defaults::kSignature));
    EXPECT_TRUE(signature->isReadOnly());
    EXPECT_EQ(Find<QComboBox>(main, "组合框1")->currentIndex(), 5);
    EXPECT_EQ(m_sim->Server().Session(defaults::kAccount).status, "hidden");
    // Matched as a substring, so the box may say more than this sentence.
    EXPECT_TRUE(Asked(MessageBox::TakeAsked(), QStringLiteral("开启成功，请对着此Q号发送一条带有‘功能’两字的消息")));
    EXPECT_EQ(main->Tray().toolTip(), QStringLiteral("【岚汐】挂机助手V1.3正在运行中"));
    EXPECT_EQ(Find<QLabel>(main, "透明标签2")->text(), QStringLiteral("当前版本：1.3"));

    // Row numbers at once, then every account number and name through the send workers.
    ContactListModel& friends = main->Friends();
    ContactListModel& groups = main->Groups();
    // At least two friends and one group are required, so the later row checks have rows to look
    // at.
    ASSERT_GT(friends.rowCount(), 1);
    ASSERT_GE(groups.rowCount(), 1);
    // A list counts as filled when every row has columns 1 and 2 set. A list with no rows would
    // count as filled, which the asserts above rule out.
    auto filled = [](ContactListModel& list) {
        for (int r = 0; r < list.rowCount(); ++r)
            if (list.Cell(r, 1).isEmpty() || list.Cell(r, 2).isEmpty()) return false;
        return true;
    };
    EXPECT_TRUE(PumpUntil([&] { return filled(friends) && filled(groups); }));
    // Column 0 numbers the rows from 1, so row 0 shows "1".
    for (int r = 0; r < friends.rowCount(); ++r) EXPECT_EQ(friends.Cell(r, 0), QString::number(r + 1));
    bool found = false;
    // Accumulated over every row, so the built-in friend may sit at any position in the list.
    for (int r = 0; r < friends.rowCount(); ++r)
        found |= friends.Cell(r, 1) == QString::fromUtf8(defaults::kFriendAccount) &&
                 friends.Cell(r, 2) == QString::fromUtf8(defaults::kFriendNick);
    EXPECT_TRUE(found);
    EXPECT_EQ(groups.Cell(0, 1), QString::fromUtf8(defaults::kGroupNumber));
    EXPECT_EQ(groups.Cell(0, 2), QString::fromUtf8(defaults::kGroupName));
    EXPECT_EQ(friends.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("昵称"));
    EXPECT_EQ(groups.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("名称"));
    // The lists are item views that assistive technology can read.
    QTreeView* view = Find<QTreeView>(main, "好友列表框");
    EXPECT_EQ(view->model(), &friends);
    EXPECT_EQ(view->accessibleName(), QStringLiteral("我的好友"));
    EXPECT_TRUE(PumpUntil([&] { return qAbs(main->windowOpacity() - 220.0 / 255.0) < 0.01; }));
}

TEST_F(DesktopTest, EachRefreshLabelLoadsItsListAgain) {
    SignIn();
    MainWindow* main = m_desktop->Main();
    ContactListModel& friends = main->Friends();
    ContactListModel& groups = main->Groups();
    // Waits for an idle core so the first loads' requests are already counted before the baselines
    // below are taken.
    ASSERT_TRUE(PumpUntil([&] { return friends.rowCount() > 0 && groups.rowCount() > 0 && m_desktop->CoreIdle(); }));
    const int friendRows = friends.rowCount(), groupRows = groups.rowCount();
    // After a reload, the friend's second value shows in column 1 and its third in column 2. For
    // example, "3100000002" and "新朋友" end up in one row. For the group, the third value
    // "3200000003" shows in column 1.
    ASSERT_TRUE(m_sim->Server().AddFriend(defaults::kAccount, {"3100000001", "3100000002", "新朋友"}));
    ASSERT_TRUE(m_sim->Server().AddGroup(defaults::kAccount, {"3200000001", "3200000002", "3200000003", "新群", {}}));
    auto hasRow = [](ContactListModel& list, const QString& number, const QString& name) {
        for (int r = 0; r < list.rowCount(); ++r)
            if (list.Cell(r, 1) == number && list.Cell(r, 2) == name) return true;
        return false;
    };

    int friendLoads = Requests(*m_sim, "/api/get_user_friends2");
    // A press, not a full click, is what starts the reload from the label.
    QTest::mousePress(Find<QLabel>(main, "标签3"), Qt::LeftButton);
    EXPECT_TRUE(PumpUntil([&] { return hasRow(friends, QStringLiteral("3100000002"), QStringLiteral("新朋友")); }));
    EXPECT_EQ(friends.rowCount(), friendRows + 1);
    EXPECT_EQ(Requests(*m_sim, "/api/get_user_friends2"), friendLoads + 1);
    // Checks that only one list reloads: the group list keeps its row count and its request count
    // rises by nothing.
    EXPECT_EQ(groups.rowCount(), groupRows) << "only the friend list is loaded again";

    // The group tab is made current before its refresh label is pressed.
    Find<QTabWidget>(main, "选择夹1")->setCurrentIndex(1);
    int groupLoads = Requests(*m_sim, "/api/get_group_name_list_mask2");
    QTest::mousePress(Find<QLabel>(main, "标签4"), Qt::LeftButton);
    EXPECT_TRUE(PumpUntil([&] { return hasRow(groups, QStringLiteral("3200000003"), QStringLiteral("新群")); }));
    EXPECT_EQ(groups.rowCount(), groupRows + 1);
    EXPECT_EQ(Requests(*m_sim, "/api/get_group_name_list_mask2"), groupLoads + 1);
    // Row numbers stay contiguous from 1 after the new row is added.
    for (int r = 0; r < groups.rowCount(); ++r) EXPECT_EQ(groups.Cell(r, 0), QString::number(r + 1));
}

TEST_F(DesktopTest, TheStatusBarSaysWhileTheServiceDoesNotAnswer) {
    // Written before the restart, since the desktop reads config/system.ini when it starts. The
    // file is in GBK with CRLF line ends.
    m_folder.Write("config/system.ini", Utf8ToGbk("[系统]\r\n断线提示秒=1\r\n"));
    RestartDesktop();
    SignIn();
    MainWindow* main = m_desktop->Main();
    ASSERT_TRUE(PumpUntil([&] { return main->isVisible(); }));
    // A pane that exists but is hidden counts as no notice, the same as a missing pane.
    auto notice = [main]() -> QString {
        QLabel* pane = main->findChild<QLabel*>(QStringLiteral("状态栏窗格1"));
        return pane && pane->isVisibleTo(main) ? pane->text() : QString();
    };
    EXPECT_TRUE(notice().isEmpty());

    lanxi::sim::Fault refused;
    refused.kind = lanxi::sim::Fault::Status500;
    // Every poll then answers with status 500 until the fault is cleared, and clearing it must
    // make the notice go away again.
    m_sim->Server().SetFault("/channel/poll2", refused);
    EXPECT_TRUE(PumpUntil([&] { return notice() == QStringLiteral("与服务器的连接中断了，正在重试……"); }))
        << notice().toStdString();
    m_sim->Server().ClearFault("/channel/poll2");
    EXPECT_TRUE(PumpUntil([&] { return notice().isEmpty(); })) << notice().toStdString();
}

TEST_F(DesktopTest, AFailedLoginBringsTheWindowBackWithItsTexts) {
    // The account has a space on each side and the password has two spaces before and one after.
    // The window is expected to give both back trimmed, for example "  wrong-password " becomes
    // "wrong-password".
    TypeLogin(QStringLiteral(" ") + QString::fromUtf8(defaults::kAccount) + QStringLiteral(" "),
              QStringLiteral("  wrong-password "));
    ClickLogin();
    // The login window hides at once on the click, before any answer has come back.
    EXPECT_FALSE(Login().isVisible());
    ASSERT_TRUE(PumpUntil([this] { return Login().isVisible() && m_desktop->CoreIdle(); }));
    EXPECT_EQ(Login().Account(), QString::fromUtf8(defaults::kAccount));
    EXPECT_EQ(Login().Password(), QStringLiteral("wrong-password"));
    EXPECT_FALSE(m_desktop->Splash().isVisible());
    EXPECT_EQ(m_desktop->Main(), nullptr);
    QList<MessageBox::Asked> asked = MessageBox::TakeAsked();
    ASSERT_FALSE(asked.isEmpty());
    // A failed login raises a box but does not end the program.
    EXPECT_TRUE(m_endCodes.empty());
    // The window can be used again.
    TypeLogin(QString::fromUtf8(defaults::kAccount), QString::fromUtf8(defaults::kPassword));
    ClickLogin();
    EXPECT_TRUE(PumpUntil([this] { return m_desktop->StartedUp(); }));
}

TEST_F(DesktopTest, CaptchaRefreshAndSubmit) {
    ASSERT_TRUE(m_sim->Server().SetCaptcha(defaults::kAccount, true));
    TypeLogin(QString::fromUtf8(defaults::kAccount), QString::fromUtf8(defaults::kPassword));
    ClickLogin();
    ASSERT_TRUE(PumpUntil([this] { return m_desktop->Captcha() && m_desktop->Captcha()->isVisible(); }));
    CaptchaWindow* captcha = m_desktop->Captcha();
    EXPECT_EQ(captcha->windowTitle(), QStringLiteral("输入验证码"));
    EXPECT_TRUE(captcha->HasPicture());
    EXPECT_FALSE(m_desktop->Splash().isVisible());  // idle while the person types
    // A code typed at once goes into the code box, not to the picture.
    EXPECT_EQ(captcha->focusWidget(), Find<QLineEdit>(captcha, "编辑框1"));

    // A click on the picture fetches another one (off the UI thread).
    int pictures = Requests(*m_sim, "/getimage");
    // The request count must rise by exactly one, so one click fetches one new picture.
    QTest::mouseClick(Find<QLabel>(captcha, "图片框1"), Qt::LeftButton);
    EXPECT_TRUE(PumpUntil([&] { return Requests(*m_sim, "/getimage") == pictures + 1; }));

    QLineEdit* code = Find<QLineEdit>(captcha, "编辑框1");
    // The code box takes at most 5 characters.
    EXPECT_EQ(code->maxLength(), 5);
    QTest::keyClicks(code, QString::fromStdString(m_sim->Server().CaptchaCode(defaults::kAccount)));
    QTest::keyClick(code, Qt::Key_Return);
    EXPECT_TRUE(PumpUntil([this] { return m_desktop->StartedUp(); }));
    EXPECT_TRUE(m_endCodes.empty());
}

TEST_F(DesktopTest, ClosingTheLoginWindowEndsTheProgramOnce) {
    Login().close();
    // A second close while the first is still fading out must not end the program again.
    Login().close();  // again while it fades out
    EXPECT_TRUE(PumpUntil([this] { return !m_endCodes.empty(); }));
    // The extra 400 ms gives a late second exit call time to appear before the count is checked.
    QTest::qWait(400);
    EXPECT_EQ(m_endCodes, std::vector<int>{0});
}

TEST_F(DesktopTest, ClosingTheCaptchaWindowEndsTheProgram) {
    ASSERT_TRUE(m_sim->Server().SetCaptcha(defaults::kAccount, true));
    TypeLogin(QString::fromUtf8(defaults::kAccount), QString::fromUtf8(defaults::kPassword));
    ClickLogin();
    ASSERT_TRUE(PumpUntil([this] { return m_desktop->Captcha() && m_desktop->Captcha()->isVisible(); }));
    // Closing the captcha window instead of answering it ends the program with code 0.
    m_desktop->Captcha()->close();
    EXPECT_TRUE(PumpUntil([this] { return !m_endCodes.empty(); }));
    EXPECT_EQ(m_endCodes, std::vector<int>{0});
}

TEST_F(DesktopTest, AKickShowsTheMessageAndOffline) {
    SignIn();
    // Clears the boxes from sign-in, so the check below sees only the box the kick raised.
    MessageBox::TakeAsked();
    lanxi::sim::Event kick;
    kick.kind = lanxi::sim::Event::Kick;
    ASSERT_TRUE(m_sim->Server().Inject(defaults::kAccount, kick));
    QComboBox* status = Find<QComboBox>(m_desktop->Main(), "组合框1");
    // Index 6 is shown as "离线", an entry past the six offered at login.
    EXPECT_TRUE(PumpUntil([&] { return status->currentIndex() == 6; }));
    EXPECT_EQ(status->currentText(), QStringLiteral("离线"));
    EXPECT_FALSE(MessageBox::TakeAsked().isEmpty());
}

TEST_F(DesktopTest, AStatusChoiceReachesTheService) {
    SignIn();
    QComboBox* status = Find<QComboBox>(m_desktop->Main(), "组合框1");
    status->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, since Qt emits that only for a user's choice, so
    // the test emits it itself.
    Q_EMIT status->activated(3);
    EXPECT_TRUE(PumpUntil([&] { return Requests(*m_sim, "/channel/change_status2") > 0 && m_desktop->CoreIdle(); }));
    // Index 3, chosen here, reaches the service as "busy".
    EXPECT_EQ(m_sim->Server().Session(defaults::kAccount).status, "busy");
}

TEST_F(DesktopTest, TheCloseQuestion) {
    SignIn();
    MainWindow* main = m_desktop->Main();
    ASSERT_TRUE(PumpUntil([&] { return main->isVisible(); }));
    MessageBox::TakeAsked();

    // Queued answers are used by the next boxes in turn. Cancel on the close question must leave
    // the window open and send no logout.
    MessageBox::SetNextAnswer(MessageBox::Answer::Cancel);
    main->close();
    QList<MessageBox::Asked> asked = MessageBox::TakeAsked();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].text, QStringLiteral("您确定要关闭【岚汐】机器人吗？"));
    // Waits so that a close carried out late would still show up in the checks that follow.
    QTest::qWait(200);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(Requests(*m_sim, "/channel/logout2"), 0);
    EXPECT_TRUE(m_endCodes.empty());

    MessageBox::SetNextAnswer(MessageBox::Answer::Ok);
    main->close();
    EXPECT_TRUE(PumpUntil([this] { return !m_endCodes.empty(); }));
    EXPECT_EQ(m_endCodes, std::vector<int>{0});
    // Confirming the close sends exactly one logout and ends the program once with code 0.
    EXPECT_EQ(Requests(*m_sim, "/channel/logout2"), 1);
}

TEST_F(DesktopTest, AfterTheLibraryQuestionTheProgramEndsAtOnceAndOnce) {
    // The OK round runs on the desktop from SetUp; the Cancel round restarts the desktop and
    // clears the exit codes first. The two rounds use different keywords, so the file check can
    // tell them apart.
    for (MessageBox::Answer answer : {MessageBox::Answer::Ok, MessageBox::Answer::Cancel}) {
        const bool save = answer == MessageBox::Answer::Ok;
        SCOPED_TRACE(save ? "OK" : "Cancel");
        const QString keyword = save ? QStringLiteral("morning") : QStringLiteral("evening");
        if (!save) {
            m_endCodes.clear();
            RestartDesktop();
        }
        SignIn();
        MainWindow* main = m_desktop->Main();
        // The entrance display is over.
        ASSERT_TRUE(PumpUntil([&] {
            return qAbs(main->windowOpacity() - 220.0 / 255.0) < 0.01 &&
                   main->findChildren<QAbstractAnimation*>().isEmpty();
        }));
        KeywordEditor* editor = m_desktop->Keywords();
        ASSERT_NE(editor, nullptr);
        editor->show();
        QTest::keyClicks(Find<QLineEdit>(editor, "编辑框3"), keyword);
        QTest::keyClicks(Find<QLineEdit>(editor, "编辑框4"), QStringLiteral("hi"));
        // Adds a keyword and reply without saving them, which leaves the library with unsaved
        // changes.
        QTest::mouseClick(Find<QPushButton>(editor, "标签1"), Qt::LeftButton);
        ASSERT_TRUE(PumpUntil([&] { return editor->CoreIdle(); }));
        MessageBox::TakeAsked();

        // The two answers are queued in the order the boxes are asked: the close question first,
        // then the library question.
        MessageBox::SetNextAnswer(MessageBox::Answer::Ok);  // the close question
        MessageBox::SetNextAnswer(answer);                  // the library question
        main->close();
        ASSERT_TRUE(PumpUntil([this] { return !m_endCodes.empty(); }));
        QList<MessageBox::Asked> asked = MessageBox::TakeAsked();
        ASSERT_EQ(asked.size(), 2);
        EXPECT_EQ(asked[1].text, QStringLiteral("您还有未储存的的词库，是否保存？"));
        EXPECT_EQ(asked[1].caption, QStringLiteral("【岚汐】友情提示："));
        // No exit display on this path: the window is as it was when the program ended.
        EXPECT_TRUE(main->findChildren<QAbstractAnimation*>().isEmpty());
        EXPECT_LT(qAbs(main->windowOpacity() - 220.0 / 255.0), 0.01);
        QTest::qWait(400);
        EXPECT_EQ(m_endCodes, std::vector<int>{0}) << "ended once";
        // The keyword must be in config/reply.ini only in the round that answered OK.
        EXPECT_EQ(m_folder.Read("config/reply.ini").find(keyword.toStdString()) != std::string::npos, save);
        EXPECT_EQ(Requests(*m_sim, "/channel/logout2"), save ? 1 : 2);
    }
}

TEST_F(DesktopTest, MinimisingGoesToTheTrayOnlyWhenThereIsOne) {
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        // Set before the restart, because StartDesktop hands it to the new desktop's options.
        m_trayAvailable = [tray] { return tray; };
        RestartDesktop();
        SignIn();
        MainWindow* main = m_desktop->Main();
        ASSERT_TRUE(PumpUntil([&] { return main->isVisible(); }));
        SettingsWindow* settings = m_desktop->Settings();
        // The main window's 按钮1 shows the settings window, which must then be visible.
        QTest::mouseClick(Find<QPushButton>(main, "按钮1"), Qt::LeftButton);
        ASSERT_TRUE(settings->isVisible());

        main->showMinimized();
        // Gives the minimise time to be handled before the windows are checked.
        QTest::qWait(50);
        if (!tray) {
            // Nothing hides it: the window manager's taskbar keeps a way back.
            EXPECT_TRUE(main->isVisible());
            EXPECT_TRUE(main->isMinimized());
            EXPECT_TRUE(settings->isVisible());
            continue;
        }
        EXPECT_TRUE(PumpUntil([&] { return !main->isVisible(); }));
        EXPECT_FALSE(settings->isVisible()) << "the secondary windows go with it";
        // A double-click on the tray icon does not bring the window back; only a Trigger
        // activation does.
        Q_EMIT main->Tray().activated(QSystemTrayIcon::DoubleClick);
        QTest::qWait(50);
        EXPECT_FALSE(main->isVisible());
        Q_EMIT main->Tray().activated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(main->isVisible());
        EXPECT_FALSE(main->isMinimized());
        EXPECT_TRUE(settings->isVisible()) << "and come back with it";
        // The send window was never shown, so it stays hidden when the others return.
        EXPECT_FALSE(m_desktop->Send()->isVisible()) << "only those that were shown";
    }
}

// Text from the service and from plugins is never read as markup: a nickname, a group name or
// the update page could otherwise restyle a window or load a local file.
TEST_F(DesktopTest, OutsideTextIsShownAsPlainTextEverywhere) {
    // Each string holds markup that would change a label's look or content if it were read as rich
    // text.
    const std::string nick = "<b>粗</b><img src=file:///etc/hostname>";
    const std::string friendNick = "<i>斜</i><a href=http://127.0.0.1/>链接</a>";
    const std::string groupName = "<h1>大群</h1>";
    const std::string version = "<font color=red>9.9</font><br>新行";
    // A separate account holds the hostile nickname, friend and group, so the built-in account is
    // left as it was.
    lanxi::sim::AccountInfo account;
    account.account = "3300000001";
    account.password = "hostile-pw";
    account.uin = "3300000002";
    account.nick = nick;
    account.signature = "sig";
    account.friends = {{"3300000003", "3300000004", friendNick}};
    account.groups = {{"3300000005", "3300000006", "3300000007", groupName, {}}};
    ASSERT_TRUE(m_sim->Server().AddAccount(account));
    m_sim->Server().SetLatestVersion(version);
    RestartDesktop();
    // The status bar makes its pane labels anew with each text.
    auto pane = [this] { return Login().findChild<QLabel*>(QStringLiteral("状态栏窗格1")); };
    // With plain text the "9.9" shows up among the visible tags, so finding it means the version
    // reached the pane.
    ASSERT_TRUE(PumpUntil([&] { return pane() && pane()->text().contains(QStringLiteral("9.9")); }));
    // Kept now, because a later text replaces the pane with a new label.
    QLabel* loginPane = pane();
    SignIn("3300000001", "hostile-pw");
    MainWindow* main = m_desktop->Main();
    ASSERT_TRUE(PumpUntil([&] {
        return main->Friends().Cell(0, 2) == QString::fromStdString(friendNick) &&
               main->Groups().Cell(0, 2) == QString::fromStdString(groupName) &&
               Find<QLabel>(main, "透明标签3")->text().contains(QStringLiteral("9.9"));
    }));
    MessageBox::TakeAsked();

    // Each conversation opened by a click on its row, as a person would.
    SendWindow* send = m_desktop->Send();
    QLabel* talkingTo = Find<QLabel>(send, "标签1");
    // Switches to the tab, clicks the centre of row 0's column-2 cell, and waits up to 5000 ms for
    // the label to change. The result of the wait is not checked, so a timeout shows up later as a
    // wrong label text.
    auto open = [&](const char* listName, int tab) -> QString {
        Find<QTabWidget>(main, "选择夹1")->setCurrentIndex(tab);
        QTreeView* view = Find<QTreeView>(main, listName);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 2)).center());
        // Taken after the click, so the wait ends only on a text different from the one shown
        // before.
        const QString before = talkingTo->text();
        PumpUntil([&] { return send->isVisible() && send->CoreIdle() && talkingTo->text() != before; }, 5000);
        return talkingTo->text();
    };
    const QString friendLabel = open("好友列表框", 0);
    const QString groupLabel = open("群号列表", 1);

    struct Shown {
        const char* where;
        QLabel* label;
        QString text;  // what the label holds, character for character
        QString expected;
    };
    // The friend and group cases share one label, so their texts were saved when each conversation
    // opened. A null text means the label is read now.
    const Shown cases[] = {
        {"login window's latest version", loginPane, loginPane->text(),
         QStringLiteral("最新版本：") + QString::fromStdString(version)},
        {"own nickname", Find<QLabel>(main, "标签2"), {}, QString::fromStdString(nick)},
        {"main window's latest version",
         Find<QLabel>(main, "透明标签3"),
         {},
         QStringLiteral("最新版本：") + QString::fromStdString(version)},
        {"send window, a friend", talkingTo, friendLabel,
         QStringLiteral("与 ") + QString::fromStdString(friendNick) + QStringLiteral(" 聊天中")},
        {"send window, a group", talkingTo, groupLabel,
         QStringLiteral("与 ") + QString::fromStdString(groupName) + QStringLiteral(" 聊天中")},
    };
    for (const Shown& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_NE(c.label, nullptr);
        EXPECT_EQ(c.label->textFormat(), Qt::PlainText);
        // Compares the whole text, so the markup must appear character for character rather than
        // be rendered.
        EXPECT_EQ(c.text.isNull() ? c.label->text() : c.text, c.expected);
        // One line high: no heading, no picture, no line break made of markup.
        EXPECT_LE(c.label->sizeHint().height(), 2 * c.label->fontMetrics().height());
        // Assistive technology reads what is shown.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c.label);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), c.label->text());
    }

    // Message boxes and tooltips show the same strings as they are.
    for (const std::string& hostile : {nick, friendNick, groupName, version}) {
        const QString text = QString::fromStdString(hostile);
        // Built with no parent, and the hostile string is used both as text and as caption.
        std::unique_ptr<QMessageBox> box = MessageBox::Build(nullptr, text, text, false);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), text);
        // The tooltip is rich text holding the escaped string, so Qt shows the escaped markup as
        // plain characters.
        const QString tip = PlainToolTip(text);
        EXPECT_TRUE(Qt::mightBeRichText(tip)) << "read as the escaped markup it is";
        EXPECT_EQ(QTextDocumentFragment::fromHtml(tip).toPlainText(), text);
    }
}

TEST_F(DesktopTest, ClosingAnswersAtOnceAndEndsWithinSecondsWhateverHangs) {
    SignIn();
    MainWindow* main = m_desktop->Main();
    ASSERT_TRUE(PumpUntil([&] { return main->isVisible(); }));
    lanxi::sim::Fault hang;
    hang.kind = lanxi::sim::Fault::Hang;
    // Both paths are left hanging without an answer, so the close has nothing that will ever
    // reply.
    m_sim->Server().SetFault("/channel/change_status2", hang);
    m_sim->Server().SetFault("/channel/logout2", hang);
    QComboBox* status = Find<QComboBox>(main, "组合框1");
    status->setCurrentIndex(3);
    Q_EMIT status->activated(3);
    ASSERT_TRUE(PumpUntil([&] { return Requests(*m_sim, "/channel/change_status2") > 0; }));

    MessageBox::SetNextAnswer(MessageBox::Answer::Ok);
    main->close();
    // At once: the window says it is logging out and takes no more clicks.
    EXPECT_FALSE(status->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(main, "按钮1")->isEnabled());
    QLabel* pane = main->findChild<QLabel*>(QStringLiteral("状态栏窗格1"));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->text(), QStringLiteral("正在注销，请稍候……"));
    QCoreApplication::processEvents();  // a new pane shows with the next turn of the loop
    EXPECT_TRUE(pane->isVisibleTo(main));
    // A status change and a logout that never answer hold the close for a few seconds at most.
    EXPECT_TRUE(PumpUntil([this] { return !m_endCodes.empty(); }, 8000));
    EXPECT_EQ(m_endCodes, std::vector<int>{0});
    // The logout is tried exactly once, not repeated while it hangs.
    EXPECT_EQ(Requests(*m_sim, "/channel/logout2"), 1);
    m_sim->Server().ClearFault("/channel/change_status2");
    m_sim->Server().ClearFault("/channel/logout2");
}

TEST_F(DesktopTest, TheKeysADesktopUserExpects) {
    // Enter in the account box goes on to the password box.
    QLineEdit* account = Find<QLineEdit>(&Login(), "编辑框1");
    QLineEdit* password = Find<QLineEdit>(&Login(), "编辑框2");
    account->setFocus();
    // Return in the account box only moves the focus on; it must not start a login or end
    // anything.
    QTest::keyClick(account, Qt::Key_Return);
    EXPECT_EQ(Login().focusWidget(), password);
    EXPECT_TRUE(m_endCodes.empty());
    EXPECT_TRUE(Login().isVisible()) << "no login yet";

    SignIn();
    MainWindow* main = m_desktop->Main();
    ASSERT_TRUE(PumpUntil([&] {
        return main->Friends().rowCount() > 0 && !main->Friends().Cell(0, 2).isEmpty() &&
               main->Groups().rowCount() > 0 && !main->Groups().Cell(0, 2).isEmpty();
    }));

    // Enter on a friend or group row opens the send window for it.
    SendWindow* send = m_desktop->Send();
    QLabel* talkingTo = Find<QLabel>(send, "标签1");
    struct Row {
        const char* list;
        int tab;
        QString name;
    } rows[] = {{"好友列表框", 0, main->Friends().Cell(0, 2)}, {"群号列表", 1, main->Groups().Cell(0, 2)}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.list);
        // Hidden first, so each row's Return has to show the send window again.
        send->hide();
        Find<QTabWidget>(main, "选择夹1")->setCurrentIndex(r.tab);
        QTreeView* view = Find<QTreeView>(main, r.list);
        // Makes row 0 current in column 0; Return then opens it, even though column 2 holds the
        // name.
        view->setCurrentIndex(view->model()->index(0, 0));
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_TRUE(PumpUntil([&] { return send->isVisible() && talkingTo->text().contains(r.name); }, 5000))
            << talkingTo->text().toStdString();
    }

    // Escape closes (hides) each secondary window, from whichever control has the focus.
    struct Escaped {
        const char* name;
        QWidget* window;
    } windows[] = {{"settings", m_desktop->Settings()},
                   {"keyword library", m_desktop->Keywords()},
                   {"pictures", m_desktop->Pictures()},
                   {"message box", m_desktop->Inbox()},
                   {"send", send}};
    for (const Escaped& w : windows) {
        SCOPED_TRACE(w.name);
        w.window->show();
        // Walks the focus chain to the first visible control that takes Tab focus, so Escape comes
        // from a real control. If there is none, the walk comes back to the window itself.
        QWidget* first = w.window->nextInFocusChain();
        while (first != w.window && !(first->focusPolicy() & Qt::TabFocus && first->isVisibleTo(w.window)))
            first = first->nextInFocusChain();
        QTest::keyClick(first, Qt::Key_Escape);
        EXPECT_FALSE(w.window->isVisible()) << first->objectName().toStdString();
    }
    EXPECT_TRUE(main->isVisible()) << "Escape never closes the main window";
}

// The order of Tab through each window's controls, as they stand on screen.
TEST_F(DesktopTest, TabFollowsTheVisualOrder) {
    // The controls Tab stops at, by object name (a widget that hands its focus on to another,
    // as a tab widget to its tab bar, and a tab bar's own scroll buttons are not stops).
    auto chain = [](QWidget* window) {
        // Lists the Tab stops after window, ending when the chain comes back to it or after 50
        // names if it does not. Widgets without an object name appear by class name.
        QStringList names;
        QWidget* w = window->nextInFocusChain();
        while (w != window && names.size() < 50) {
            // Skips widgets that pass their focus to a proxy and the scroll buttons that a tab bar
            // holds.
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && !w->focusProxy() &&
                !qobject_cast<QTabBar*>(w->parentWidget()))
                names << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                    : w->objectName());
            w = w->nextInFocusChain();
        }
        return names.join(QLatin1Char(' ')).toStdString();
    };
    // Joins the expected names the same way, so a failure shows both orders as readable strings.
    auto order = [](const QStringList& names) { return names.join(QLatin1Char(' ')).toStdString(); };
    EXPECT_EQ(chain(&Login()), order({"编辑框1", "编辑框2", "组合框1", "按钮1", "按钮2"}));
    SignIn();
    MainWindow* main = m_desktop->Main();
    struct Window {
        const char* name;
        QWidget* window;
        QStringList order;
    } windows[] = {
        {"main",
         main,
         {"组合框1", "签名框", "按钮4", "按钮5", "按钮3", "按钮2", "按钮1", "qt_tabwidget_tabbar", "标签3",
          "好友列表框"}},
        {"settings",
         m_desktop->Settings(),
         {"qt_tabwidget_tabbar", "编辑框5", "选择框4", "选择框3", "组合框1", "选择框5", "选择框6", "选择框7", "选择框1",
          "编辑框1"}},
        {"keyword library",
         m_desktop->Keywords(),
         {"关键词列表", "编辑框3", "编辑框4", "标签1", "标签2", "按钮3", "按钮2"}},
        {"message box", m_desktop->Inbox(), {"超级列表框1", "编辑框1", "按钮1", "按钮2"}},
        {"send", m_desktop->Send(), {"编辑框1", "按钮8"}},
        {"pictures", m_desktop->Pictures(), {"图片列表框", "标签4"}},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        // Checked after sign-in, since the other windows come with the main window.
        EXPECT_EQ(chain(w.window), order(w.order));
    }
}

// A box belongs over the window whose action raised it, not over the main window.
TEST_F(DesktopTest, MessagesAppearOverTheWindowThatRaisedThem) {
    SignIn();
    MainWindow* main = m_desktop->Main();
    ASSERT_TRUE(PumpUntil([&] { return !main->Friends().Cell(0, 2).isEmpty(); }));
    MessageBox::TakeAsked();

    QTreeView* friends = Find<QTreeView>(main, "好友列表框");
    // Clicks the centre of the first friend's name cell, which opens the send window for that
    // friend.
    QTest::mouseClick(friends->viewport(), Qt::LeftButton, {},
                      friends->visualRect(friends->model()->index(0, 2)).center());
    SendWindow* send = m_desktop->Send();
    ASSERT_TRUE(PumpUntil([&] { return send->isVisible() && send->CoreIdle(); }));
    // Sending with nothing typed must raise exactly one box, "请输入内容！", parented to the send
    // window.
    QTest::mouseClick(Find<QPushButton>(send, "按钮8"), Qt::LeftButton);  // nothing typed
    ASSERT_TRUE(PumpUntil([&] { return send->CoreIdle(); }));
    QList<MessageBox::Asked> asked = MessageBox::TakeAsked();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].text, QStringLiteral("请输入内容！"));
    EXPECT_EQ(asked[0].parent, send);

    // The main window's 按钮2 shows the message-box window.
    QTest::mouseClick(Find<QPushButton>(main, "按钮2"), Qt::LeftButton);
    MessageBoxWindow* inbox = m_desktop->Inbox();
    ASSERT_TRUE(PumpUntil([&] { return inbox->isVisible() && inbox->CoreIdle(); }));
    QTest::mouseClick(Find<QPushButton>(inbox, "按钮1"), Qt::LeftButton);  // 导出文件
    ASSERT_TRUE(PumpUntil([&] { return inbox->CoreIdle(); }));
    asked = MessageBox::TakeAsked();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("导出完毕"))) << asked[0].text.toStdString();
    // The export box belongs to the message-box window, not to the main window.
    EXPECT_EQ(asked[0].parent, inbox);
}

}  // namespace
}  // namespace lanxi::ui
