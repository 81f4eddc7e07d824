#pragma once
// The desktop robot's secondary windows against the in-process stand-in: a signed-in,
// started robot in a fresh working folder, the offscreen Qt platform, and helpers that pump
// the UI thread until the windows' core calls have come back.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include "app/robot_app.h"
#include "support/recording_platform.h"
#include "support/recording_screen.h"
#include "support/sim_fixture.h"

namespace lanxi::test {

// One QApplication for the whole program, on the offscreen platform.
QApplication& QtApp();

// Processes UI events until `done` holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// Until the window's queued core calls have run and their results were shown.
template <typename Window>
bool Settle(Window& window, int timeoutMs = 10000) {
    bool idle = PumpUntil([&] { return window.CoreIdle(); }, timeoutMs);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return idle;
}

// Types `text` into a box as an input method commits it (any script, unlike QTest::keyClicks).
void Type(QWidget* box, const QString& text);

// Checks a list's model once with QAbstractItemModelTester (fatal on a broken model).
void CheckModel(QAbstractItemModel* model);

inline std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class WindowsTest : public SimFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Signs the default account in and runs the start-up.
    RobotApp& StartedApp();
    // Waits for the stand-in to have taken `count` sends to `endpoint`.
    bool WaitForSends(const std::string& endpoint, std::size_t count);

    std::filesystem::path m_root;
    std::string m_folder;
    RecordingScreen m_screen;
    FakePlatform m_platform;
    std::unique_ptr<RobotApp> m_app;
    std::unique_ptr<QWidget> m_anchor;  // stands for the main window
};

}  // namespace lanxi::test
