// Signing in again while offline, when the channel server refuses: the status list must show
// 离线 again, never the entry chosen, since the robot is still offline.

#include "app/robot_app.h"

#include <gtest/gtest.h>

#include "sim/defaults.h"
#include "support/recording_platform.h"
#include "support/recording_screen.h"
#include "support/sim_fixture.h"

namespace lanxi {
namespace {

namespace defaults = sim::defaults;

class Relogin : public test::SimFixture {};

TEST_F(Relogin, AFailedSignInShowsOfflineAgain) {
    test::RecordingScreen screen;
    test::FakePlatform platform;
    SystemConfig config;
    config.Endpoints = EndpointsAt(SimAddress());
    RobotApp app(screen, platform.services, config, "/nonexistent-lanxi-folder/", std::nullopt);
    ASSERT_EQ(app.SignIn(defaults::kAccount, defaults::kPassword, PasswordSource::Typed, Status::Online),
              RobotApp::SignInResult::SignedIn);
    app.ChooseStatus(Status::Offline);
    ASSERT_TRUE(app.Session().offline.load());

    sim::Fault refused;
    refused.kind = sim::Fault::Status500;
    Sim().SetFault("/channel/login2", refused);
    std::size_t shown = screen.Statuses().size();
    app.ChooseStatus(Status::Online);
    EXPECT_TRUE(app.Session().offline.load());
    ASSERT_GT(screen.Statuses().size(), shown);
    EXPECT_EQ(screen.Statuses().back(), Status::Offline);
    ASSERT_FALSE(screen.Messages().empty());
    EXPECT_EQ(screen.Messages().back().text, "重新登录失败，仍处于离线状态。");
}

}  // namespace
}  // namespace lanxi
