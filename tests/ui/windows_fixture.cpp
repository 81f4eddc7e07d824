#include "windows_fixture.h"

#include <cstdlib>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QInputMethodEvent>

namespace lanxi::test {

namespace fs = std::filesystem;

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
    // The plugin helper lives beside the robots, not beside this test program.
    setenv("LANXI_PLUGIN_HOST", LANXI_PLUGIN_HOST_PROGRAM, 0);
    SimFixture::SetUp();
    fs::create_directories(m_temp.Root() / "plugin");
    m_anchor = std::make_unique<QWidget>();
    m_anchor->setGeometry(50, 50, 326, 224);
    m_anchor->show();
}

void WindowsTest::TearDown() {
    m_anchor.reset();
    m_app.reset();
    SimFixture::TearDown();
}

RobotApp& WindowsTest::StartedApp() {
    m_app =
        std::make_unique<RobotApp>(m_screen, m_platform.services, LoadSystemConfig(m_folder, SimAddress()), m_folder);
    // Only an EXPECT, so a failed sign-in is reported and StartUp still runs.
    EXPECT_EQ(m_app->SignIn(sim::defaults::kAccount, sim::defaults::kPassword, PasswordSource::Typed, Status::Online),
              RobotApp::SignInResult::SignedIn);
    m_app->StartUp();
    return *m_app;
}

bool WindowsTest::WaitForSends(const std::string& endpoint, std::size_t count) {
    return PumpUntil([&] {
        std::size_t n = 0;
        for (const auto& sent : Sim().Sends()) n += sent.endpoint == endpoint;
        return n >= count;
    });
}

}  // namespace lanxi::test
