/*
 * Qt helpers and the WindowsTest fixture for tests of the desktop windows. QtApp makes one
 * offscreen QApplication on first use and keeps it for the whole program. PumpUntil and
 * WaitForSends run the event loop until a condition holds or a deadline passes. SetUp creates the
 * application before SimFixture::SetUp, then a per-test folder and a shown anchor widget.
 * StartedApp builds, signs in and starts the RobotApp over that folder. TearDown destroys the
 * widget and the app before removing the folder and tearing down the simulation.
 */
#include "windows_fixture.h"

#include <cstdlib>

#include <QAbstractItemModelTester>
#include <QInputMethodEvent>

namespace lanxi::test {

namespace fs = std::filesystem;

QApplication& QtApp() {
    static int argc = 1;
    static char name[] = "test_windows";
    // Static, because QApplication keeps references to argc and argv for its whole life.
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Set before construction, since the platform plugin is chosen when QApplication is built.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// `done` is checked before the deadline, so a condition already met returns true at once. Between
// checks, events are processed for up to 5 ms, followed by a 2 ms sleep.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void Type(QWidget* box, const QString& text) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(box, &commit);
}

void CheckModel(QAbstractItemModel* model) {
    // The tester stays attached: it keeps checking every later change of the model.
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, model);
}

void WindowsTest::SetUp() {
    QtApp();
    // The plugin helper lives beside the robots, not beside this test program.
    setenv("LANXI_PLUGIN_HOST", LANXI_PLUGIN_HOST_PROGRAM, 0);
    SimFixture::SetUp();
    // The process id and the test's name keep parallel runs and successive tests in separate
    // folders.
    m_root = fs::temp_directory_path() / ("lanxi-windows-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root / "config");
    fs::create_directories(m_root / "plugin");
    m_folder = m_root.string() + "/";
    m_anchor = std::make_unique<QWidget>();
    m_anchor->setGeometry(50, 50, 326, 224);
    m_anchor->show();
}

void WindowsTest::TearDown() {
    // The widgets and the app go before the folder they use is removed and before the simulation
    // ends.
    m_anchor.reset();
    m_app.reset();
    fs::remove_all(m_root);
    SimFixture::TearDown();
}

RobotApp& WindowsTest::StartedApp() {
    m_app = std::make_unique<RobotApp>(m_screen, m_platform.services, LoadSystemConfig(m_folder, SimAddress()), m_folder);
    EXPECT_EQ(m_app->SignIn(sim::defaults::kAccount, sim::defaults::kPassword, PasswordSource::Typed, Status::Online),
              RobotApp::SignInResult::SignedIn);
    StartUpView view;
    m_app->StartUp(view);
    return *m_app;
}

bool WindowsTest::WaitForSends(const std::string& endpoint, std::size_t count) {
    return PumpUntil([&] {
        std::size_t n = 0;
        // The bool adds 1 for each send to `endpoint`.
        for (const auto& sent : Sim().Sends()) n += sent.endpoint == endpoint;
        return n >= count;
    });
}

}  // namespace lanxi::test
