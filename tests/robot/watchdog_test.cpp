/*
 * Tests the watchdog pass, which looks up the client window and its updater by title and records a
 * disconnect and a reconnect time as text from a clock. Scripted fake windows and a settable fake
 * clock drive the pass case by case, including concurrent passes and the periodic timer. A fixture
 * starts its own Xvfb so the xcb window system can be checked against real top-level windows:
 * exact title lookup and WM_DELETE_WINDOW close requests. The last tests check that the
 * spawn-based program starter splits words without a shell and that started programs get default
 * signal handling.
 */
#include "robot/watchdog.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include "platform/x11_windows.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "support/wait.h"

// Passed to posix_spawnp so Xvfb runs with the test's own environment.
extern char** environ;

namespace lanxi {
namespace {

using namespace std::chrono_literals;

// The reconnect text a pass stores when the client is missing and no updater is found; the tests
// compare it exactly.
const std::string kNotice = "没有检测到重连举动\r\n岚汐助手正在为您强制启动SD敢达客户端";

// --- the pass, against scripted windows and a settable clock ---------------------------------

TEST(Watchdog, TimesFollowTheClientAndItsUpdater) {
    test::FakeWindowSystem windows;
    test::FakeClock clock;
    Watchdog watchdog(windows, clock);
    windows.Open(kGameClientTitle);

    // While the client window exists, a pass leaves both texts empty.
    clock.Set(8, 59, 59);
    watchdog.CheckGameClient();
    EXPECT_EQ(watchdog.DisconnectTime(), "");  // client present: nothing changes
    EXPECT_EQ(watchdog.ReconnectTime(), "");

    windows.Close(kGameClientTitle);
    clock.Set(9, 0, 0);
    watchdog.CheckGameClient();
    EXPECT_EQ(watchdog.DisconnectTime(), "9时0分0秒");
    EXPECT_EQ(watchdog.ReconnectTime(), kNotice);

    windows.Open(kGameUpdaterTitle);
    // The updater is seen on every pass from 9:00:10 to 9:00:39, so the last such pass runs at
    // second 39.
    for (int second = 10; second < 40; ++second) {
        clock.Set(9, 0, second);
        watchdog.CheckGameClient();
    }
    windows.Open(kGameClientTitle);
    clock.Set(9, 0, 40);
    watchdog.CheckGameClient();
    clock.Set(9, 5, 7);
    watchdog.CheckGameClient();
    Watchdog::Times times = watchdog.BothTimes();
    // Both texts stop at 9:00:39, the last pass with the updater up; the passes at 9:00:40 and
    // 9:05:07 find the client again and change nothing.
    EXPECT_EQ(times.disconnect, "9时0分39秒");
    EXPECT_EQ(times.reconnect, "9时0分39秒");
    // The client came back while its updater had been seen, so no close request is made.
    EXPECT_TRUE(windows.CloseRequests().empty());
}

TEST(Watchdog, AClientBackWithoutItsUpdaterIsAskedToClose) {
    test::FakeWindowSystem windows;
    test::FakeClock clock;
    Watchdog watchdog(windows, clock);
    WindowSystem::WindowId client = windows.Open("unrelated");
    // The three answers are consumed in search order: the first client search fails, the updater
    // search fails, and the second client search finds a window.
    windows.ScriptSearches({false, false, true});  // client missing, no updater, client again
    watchdog.CheckGameClient();
    EXPECT_EQ(windows.Searches(),
              (std::vector<std::string>{kGameClientTitle, kGameUpdaterTitle, kGameClientTitle}));
    // The close request must carry the id the fake returned for the second client search.
    EXPECT_EQ(windows.CloseRequests(), (std::vector<WindowSystem::WindowId>{client}));
    EXPECT_EQ(watchdog.ReconnectTime(), kNotice);
}

TEST(Watchdog, TimeOfDayTextHasNoLeadingZeros) {
    EXPECT_EQ(TimeOfDayText({9, 5, 7}), "9时5分7秒");
    EXPECT_EQ(TimeOfDayText({0, 0, 0}), "0时0分0秒");
    EXPECT_EQ(TimeOfDayText({23, 59, 59}), "23时59分59秒");
}

// Four threads each run 500 passes while the main thread reads 500 times; every non-empty text
// read must be complete, never half written.
TEST(Watchdog, OverlappingPassesAndReadersSeeWholeTexts) {
    test::FakeWindowSystem windows;
    test::FakeClock clock;
    Watchdog watchdog(windows, clock);
    std::vector<std::jthread> passes;
    for (int i = 0; i < 4; ++i)
        passes.emplace_back([&] {
            for (int n = 0; n < 500; ++n) {
                clock.AdvanceSeconds(1);
                watchdog.CheckGameClient();
            }
        });
    for (int n = 0; n < 500; ++n) {
        Watchdog::Times times = watchdog.BothTimes();
        if (!times.disconnect.empty()) {
            // A finished time text always ends in this character, as TimeOfDayText shows.
            EXPECT_TRUE(times.disconnect.ends_with("秒"));
        }
        if (!times.reconnect.empty()) {
            EXPECT_EQ(times.reconnect, kNotice);
        }
    }
}

TEST(WatchdogTimer, RunsPassesUntilDestroyed) {
    test::FakeWindowSystem windows;
    test::FakeClock clock;
    Watchdog watchdog(windows, clock);
    {
        // A 1 ms period means four searches should appear well within the 2 s wait.
        WatchdogTimer timer(watchdog, 1ms);
        EXPECT_TRUE(test::WaitUntil([&] { return windows.Searches().size() >= 4; }, 2s, "four passes of the timer"));
    }
    std::size_t searches = windows.Searches().size();
    // Once the timer is destroyed, the search count must stay unchanged for 20 ms.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(windows.Searches().size(), searches);
}

// --- real X11 windows on a private Xvfb --------------------------------------------------------

bool ProgramOnPath(const std::string& name) {
    // With PATH unset, the standard /usr/bin:/bin folders are searched.
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Using <= lets the segment after the last colon be tried. For "a:b" (size 3), start 0 gives
    // "a", start 2 finds no colon, so the colon is taken as 3 and "b" is tried; start then becomes
    // 4 and the loop ends.
    while (start <= folders.size()) {
        std::size_t colon = folders.find(':', start);
        if (colon == std::string::npos) colon = folders.size();
        if (::access((folders.substr(start, colon - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = colon + 1;
    }
    return false;
}

// Its own Xvfb on a free display number, stopped when the test ends.
class XvfbTest : public ::testing::Test {
protected:
    // Display numbers start at 90 plus the pid modulo 300, so parallel test processes tend to pick
    // different ones. Numbers whose socket or lock file already exists are skipped, and the loop
    // ends on the first connection.
    void SetUp() override {
        if (!ProgramOnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
        for (int number = 90 + static_cast<int>(::getpid() % 300); number < 1000 && !m_connection; ++number) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            m_display = ":" + std::to_string(number);
            if (!StartServer()) continue;
        }
        ASSERT_NE(m_connection, nullptr) << "no Xvfb could be started";
        // The root of the first screen is the parent of every window the tests create.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }

    void TearDown() override {
        if (m_connection) xcb_disconnect(m_connection);
        StopServer();
    }

    bool StartServer() {
        // TCP is turned off and the screen is small; the test only needs windows, not drawing.
        std::vector<std::string> words = {"Xvfb", m_display, "-nolisten", "tcp", "-screen", "0", "320x240x24"};
        std::vector<char*> argv;
        // The pointers refer to the strings in words, which must stay alive until posix_spawnp has
        // returned.
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Xvfb output goes to /dev/null so it does not mix with the test output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int error = posix_spawnp(&m_server, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) return false;
        // 200 tries of 50 ms each wait up to ten seconds for the server to accept connections.
        for (int attempt = 0; attempt < 200; ++attempt) {  // up to ten seconds
            std::this_thread::sleep_for(50ms);
            int status = 0;
            if (::waitpid(m_server, &status, WNOHANG) == m_server) {  // display taken meanwhile
                // The child has already been reaped, so m_server is cleared and StopServer will
                // not signal that pid.
                m_server = -1;
                return false;
            }
            xcb_connection_t* c = xcb_connect(m_display.c_str(), nullptr);
            if (xcb_connection_has_error(c) == 0) {
                m_connection = c;
                return true;
            }
            // xcb_connect returns a connection object even when it fails, and that object must
            // still be freed with xcb_disconnect.
            xcb_disconnect(c);
        }
        StopServer();
        return false;
    }

    void StopServer() {
        // Nothing is done when no server was started or it has already been reaped.
        if (m_server <= 0) return;
        ::kill(m_server, SIGTERM);
        int status = 0;
        // waitpid is retried after signal interruptions so the server is always reaped.
        while (::waitpid(m_server, &status, 0) < 0 && errno == EINTR) {
        }
        m_server = -1;
    }

    xcb_atom_t Atom(const char* name) {
        // With only_if_exists set to 0 the atom is created if missing, so the reply is never empty
        // of an atom. xcb replies are malloc'd, so they are released with free.
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        xcb_atom_t atom = reply->atom;
        free(reply);
        return atom;
    }

    // A top-level window with its title in WM_NAME and, unless `legacyOnly`, _NET_WM_NAME.
    xcb_window_t CreateWindow(const std::string& title, bool legacyOnly = false) {
        xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(title.size()), title.data());
        if (!legacyOnly)
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_NAME"),
                                Atom("UTF8_STRING"), 8, static_cast<uint32_t>(title.size()), title.data());
        // Listing WM_DELETE_WINDOW in WM_PROTOCOLS marks the window as accepting the close message
        // that RequestClose sends.
        xcb_atom_t deleteWindow = Atom("WM_DELETE_WINDOW");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, Atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                            &deleteWindow);
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
        // The round trip ensures the server has applied the window and its properties before
        // another connection searches for it.
        xcb_aux_sync();
        return window;
    }

    // A GetInputFocus round trip: once its reply arrives, the server has processed every earlier
    // request on this connection.
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    void DestroyWindow(xcb_window_t window) {
        xcb_destroy_window(m_connection, window);
        xcb_aux_sync();
    }

    // The WM_DELETE_WINDOW messages our windows received within the deadline.
    std::vector<xcb_window_t> DeleteRequests(std::chrono::milliseconds deadline) {
        std::vector<xcb_window_t> windows;
        xcb_atom_t protocols = Atom("WM_PROTOCOLS"), deleteWindow = Atom("WM_DELETE_WINDOW");
        auto end = std::chrono::steady_clock::now() + deadline;
        // Events are collected until the deadline passes, with a 5 ms sleep whenever the queue is
        // empty.
        while (std::chrono::steady_clock::now() < end) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            // Masking with 0x7F clears the bit the server sets on events delivered through
            // SendEvent.
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == protocols && message->data.data32[0] == deleteWindow)
                    windows.push_back(message->window);
            }
            free(event);
        }
        return windows;
    }

    std::string m_display;
    pid_t m_server = -1;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};

TEST_F(XvfbTest, FindsTopLevelWindowsByTheirExactTitle) {
    XcbWindowSystem windows(m_display);
    // A fresh server has no window with this title.
    EXPECT_FALSE(windows.FindTopLevelWindow(kGameClientTitle));

    xcb_window_t near = CreateWindow("Gundam Online - loading");
    xcb_window_t lower = CreateWindow("gundam online");
    // A title that only starts with the client title, or differs only in case, is not a match.
    EXPECT_FALSE(windows.FindTopLevelWindow(kGameClientTitle));

    xcb_window_t client = CreateWindow(kGameClientTitle);
    // The updater has only WM_NAME, so lookup must also read the legacy title property.
    xcb_window_t updater = CreateWindow(kGameUpdaterTitle, /*legacyOnly=*/true);
    EXPECT_EQ(windows.FindTopLevelWindow(kGameClientTitle), client);
    EXPECT_EQ(windows.FindTopLevelWindow(kGameUpdaterTitle), updater);

    DestroyWindow(client);
    EXPECT_FALSE(windows.FindTopLevelWindow(kGameClientTitle));
    (void)near;
    (void)lower;
}

TEST_F(XvfbTest, WatchdogOnRealWindows) {
    XcbWindowSystem windows(m_display);
    test::FakeClock clock;
    Watchdog watchdog(windows, clock);

    xcb_window_t client = CreateWindow(kGameClientTitle);
    watchdog.CheckGameClient();
    EXPECT_EQ(watchdog.DisconnectTime(), "");  // present
    EXPECT_EQ(watchdog.ReconnectTime(), "");

    DestroyWindow(client);
    clock.Set(9, 0, 0);
    watchdog.CheckGameClient();  // missing, no updater
    EXPECT_EQ(watchdog.DisconnectTime(), "9时0分0秒");
    EXPECT_EQ(watchdog.ReconnectTime(), kNotice);

    xcb_window_t updater = CreateWindow(kGameUpdaterTitle);
    clock.Set(9, 0, 10);
    watchdog.CheckGameClient();  // updater seen
    // Once the updater is seen, the reconnect text changes from the notice to the time of that
    // pass.
    EXPECT_EQ(watchdog.ReconnectTime(), "9时0分10秒");
    DestroyWindow(updater);
    // No close request reaches the windows, because the client never came back without its
    // updater.
    EXPECT_TRUE(DeleteRequests(50ms).empty());
}

TEST_F(XvfbTest, CloseSendsWmDeleteWindow) {
    XcbWindowSystem windows(m_display);
    xcb_window_t client = CreateWindow(kGameClientTitle);
    auto found = windows.FindTopLevelWindow(kGameClientTitle);
    ASSERT_TRUE(found);
    windows.RequestClose(*found);
    EXPECT_EQ(DeleteRequests(500ms), (std::vector<xcb_window_t>{client}));
}

TEST(XcbWindowSystem, NoDisplayFindsNoWindow) {
    // The display name is kept even though no server answers, so HasDisplay is true. Searches
    // still find nothing, and RequestClose neither fails nor acts.
    XcbWindowSystem windows(":999");  // nobody serves this display
    EXPECT_TRUE(windows.HasDisplay());
    EXPECT_FALSE(windows.FindTopLevelWindow(kGameClientTitle));
    windows.RequestClose(1);  // no error, no effect
}

// Without a display the times are those a pass would give at the moment they are read.
TEST(Watchdog, WithoutADisplayTheTimesAreReadFromTheClock) {
    test::FakeWindowSystem windows;
    test::FakeClock clock;
    Watchdog watchdog(windows, clock);
    // From here on, each read runs a pass with the clock's time at that moment.
    watchdog.PassOnRead();
    clock.Set(7, 8, 9);
    EXPECT_EQ(watchdog.DisconnectTime(), "7时8分9秒");
    clock.Set(23, 0, 1);
    Watchdog::Times times = watchdog.BothTimes();
    EXPECT_EQ(times.disconnect, "23时0分1秒");
    EXPECT_EQ(times.reconnect, kNotice);
}

// --- starting programs ---------------------------------------------------------------------------

TEST(SpawnProgramStarter, StartsTheWordsWithoutAShell) {
    test::TempFolder folder;
    SpawnProgramStarter starter;
    // A shell would run a second command after ";" and expand "$HOME"; here they are one name.
    std::string target = folder.Prefix() + "a b;touch $HOME";
    ASSERT_TRUE(starter.StartProgram("touch '" + target + "'").ok);
    EXPECT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(target); }, 5s, "the file touched by the program"));
    // The folder holds config/ and the single file with the whole target name; no second file was
    // created by ";".
    EXPECT_EQ(folder.FileCount(""), 2);  // config/ and the one file

    FileResult missing = starter.StartProgram("/nonexistent/program --flag");
    EXPECT_FALSE(missing.ok);
    // An unclosed quote makes the command unusable and StartProgram reports failure.
    EXPECT_FALSE(starter.StartProgram("\"unclosed").ok);
}

// The robot blocks SIGINT and SIGTERM and ignores SIGPIPE; what it starts must not inherit
// that, or Ctrl-C could not stop the game launcher.
TEST(SpawnProgramStarter, StartedProgramsGetDefaultSignals) {
    test::TempFolder folder;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    SpawnProgramStarter starter;
    const std::string target = folder.Prefix() + "status";
    // The shell gets the target as $0 and copies its own /proc/self/status there. That file shows
    // the signal mask and ignored set the program started with.
    FileResult started = starter.StartProgram("sh -c 'cat /proc/self/status > \"$0\"' '" + target + "'");
    // The caller's SIGPIPE handler and signal mask are restored right after the start, before any
    // assertion can return early.
    std::signal(SIGPIPE, oldPipe);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(started.ok) << started.reason;

    std::string status;
    for (int i = 0; i < 500; ++i) {
        status = folder.Read("status");
        // The poll waits up to five seconds (500 × 10 ms) for a file complete enough to contain
        // the SigIgn line.
        if (status.find("SigIgn:") != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
    }
    auto mask = [&](const std::string& key) {
        std::size_t at = status.find("\n" + key + ":\t");
        // The value starts after the newline, the key, the colon and the tab (key length plus 3)
        // and is read as 16 hex digits. A missing key gives all ones, so the checks fail.
        return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + key.size() + 3, 16), nullptr, 16);
    };
    // In /proc status masks, signal n is bit n − 1; for example, SIGINT (2) is bit 1.
    const unsigned long long ours = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGPIPE - 1));
    EXPECT_EQ(mask("SigBlk") & ours, 0u) << status;
    EXPECT_EQ(mask("SigIgn") & ours, 0u) << status;
}

}  // namespace
}  // namespace lanxi
