#pragma once
// The desktop robot's secondary windows one by one against the in-process stand-in: a
// signed-in, started robot in a fresh working folder with a recording screen, and a helper
// that pumps the UI thread until a window's core calls have come back. Unlike the rest of
// the desktop's tests, these compare the core's GBK texts: their sources have GBK literals.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QWidget>

#include "app/robot_app.h"
#include "support/qt_app.h"
#include "support/recording_platform.h"
#include "support/recording_screen.h"
#include "support/sim_fixture.h"
#include "support/temp_folder.h"

namespace lanxi::test {

// Until the window's queued core calls have run and their results were shown.
template <typename Window>
bool Settle(Window& window, int timeoutMs = 20000) {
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

    TempFolder m_temp;  // the working folder
    std::string m_folder = m_temp.Prefix();
    RecordingScreen m_screen;
    FakePlatform m_platform;
    std::unique_ptr<RobotApp> m_app;
    std::unique_ptr<QWidget> m_anchor;  // stands for the main window
};

}  // namespace lanxi::test
