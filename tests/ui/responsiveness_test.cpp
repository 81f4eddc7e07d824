// The window thread never waits on the network: while the stand-in holds the sign-in, a status
// change, a list refresh and the logout in turn, the event loop keeps serving a timer at its
// period.

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/http.h"
#include "support/qt_app.h"
#include "support/recording_platform.h"
#include "support/sim_fixture.h"
#include "support/temp_folder.h"
#include "ui/contact_list_model.h"
#include "ui/desktop.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

namespace lanxi::ui {
namespace {

namespace defaults = lanxi::sim::defaults;
using lanxi::test::PumpUntil;

// How long the stand-in holds each answer, the timer's period, and the longest pause between
// two of its ticks that still counts as a window that answers (generous: the sanitizer builds
// draw slowly, and a blocked thread would stop it for the whole hold).
constexpr int kHoldMs = 1500;
constexpr int kTickMs = 20;
constexpr qint64 kLargestGapMs = 500;

// A timer on the window thread that keeps the largest pause between its ticks.
class TickWatch {
public:
    TickWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_largest = std::max(m_largest, now - m_last);
            m_last = now;
            ++m_ticks;
        });
        m_clock.start();
        m_timer.start(kTickMs);
    }
    // The pause still running counts too: a thread blocked until now has not ticked yet.
    qint64 LargestGap() const { return std::max(m_largest, m_clock.elapsed() - m_last); }
    int Ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_largest = 0;
    int m_ticks = 0;
};

int Requests(lanxi::test::RunningSim& sim, const std::string& path) {
    int count = 0;
    for (const auto& request : sim.Server().Requests())
        if (request.target.substr(0, request.target.find('?')) == path) ++count;
    return count;
}

TEST(WindowThread, KeepsServingItsTimerWhileTheServiceHoldsEachCall) {
    MessageBox::TakeAsked();
    ClearCookieJar();
    lanxi::test::RunningSim sim;
    ASSERT_NE(sim.Port(), 0);
    lanxi::test::TempFolder folder;
    std::vector<int> endCodes;
    DesktopOptions options;
    options.Server = sim.Address();
    options.Folder = folder.Prefix();
    options.EndProcess = [&](int code) { endCodes.push_back(code); };
    options.AdjustPlatform = [](PlatformServices& platform) {
        platform.Credentials = std::make_unique<lanxi::test::MemoryCredentialStore>();
    };
    auto desktop = std::make_unique<Desktop>(options);
    desktop->Start();
    LoginWindow& login = desktop->Login();
    ASSERT_TRUE(PumpUntil([&] { return desktop->CoreIdle(); }));

    TickWatch watch;
    struct Step {
        const char* name;
        std::string path;            // the request the stand-in holds
        std::function<void()> act;   // what the person does
        std::function<bool()> done;  // the call has come back to the windows
    };
    MainWindow* main = nullptr;
    ContactListModel* friends = nullptr;
    int friendRows = 0;
    const Step steps[] = {
        {"sign-in", "/login",
         [&] {
             login.findChild<QLineEdit*>(QStringLiteral("编辑框1"))->setText(QString::fromUtf8(defaults::kAccount));
             login.findChild<QLineEdit*>(QStringLiteral("编辑框2"))->setText(QString::fromUtf8(defaults::kPassword));
             QTest::mouseClick(login.findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
         },
         [&] { return desktop->StartedUp(); }},
        {"status change", "/channel/change_status2",
         [&] {
             main = desktop->Main();
             QComboBox* status = main->findChild<QComboBox*>(QStringLiteral("组合框1"));
             status->setCurrentIndex(3);
             Q_EMIT status->activated(3);
         },
         [&] { return sim.Server().Session(defaults::kAccount).status == "busy" && desktop->CoreIdle(); }},
        {"friend list refresh", "/api/get_user_friends2",
         [&] {
             friends = &main->Friends();
             friendRows = friends->rowCount();
             ASSERT_TRUE(sim.Server().AddFriend(defaults::kAccount, {"3100000001", "3100000002", "新朋友"}));
             QTest::mousePress(main->findChild<QLabel*>(QStringLiteral("标签3")), Qt::LeftButton);
         },
         [&] { return friends->rowCount() == friendRows + 1 && desktop->CoreIdle(); }},
        {"logout", "/channel/logout2",
         [&] {
             MessageBox::SetNextAnswer(MessageBox::Answer::Ok);
             main->close();
         },
         [&] { return !endCodes.empty(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Whatever the previous step left running (the list's row fills) comes back first.
        ASSERT_TRUE(PumpUntil([&] { return desktop->CoreIdle(); }));
        lanxi::sim::Fault hold;
        hold.kind = lanxi::sim::Fault::Delay;
        hold.delayMs = kHoldMs;
        hold.count = 1;
        sim.Server().SetFault(step.path, hold);
        const int before = Requests(sim, step.path);
        QElapsedTimer took;
        took.start();
        step.act();
        ASSERT_TRUE(PumpUntil(step.done)) << "the call did not come back";
        // The answer was held for the whole time the loop kept turning.
        EXPECT_EQ(Requests(sim, step.path), before + 1);
        EXPECT_GE(took.elapsed(), kHoldMs);
        EXPECT_LT(watch.LargestGap(), kLargestGapMs) << "the window thread stood still";
    }
    EXPECT_EQ(endCodes, std::vector<int>{0});
    ::testing::Test::RecordProperty("largest_gap_ms", static_cast<int>(watch.LargestGap()));
    // Ticks throughout: at least half of what the period allows over the four holds.
    EXPECT_GT(watch.Ticks(), 4 * kHoldMs / kTickMs / 2);
    desktop.reset();
}

}  // namespace
}  // namespace lanxi::ui
