#pragma once
// Recording fakes of the robot's platform actions: nothing is started, powered off or
// searched for real. Safe to call from any thread.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/launch.h"
#include "platform/credential_store.h"
#include "platform/platform.h"
#include "plugins/asker.h"

namespace lanxi::test {

class RecordingProgramStarter : public ProgramStarter {
public:
    FileResult StartProgram(const std::string& commandLine) override;
    std::vector<std::string> Started() const;
    // Non-empty: every start is recorded but fails with this reason.
    void FailWith(std::string reason);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_started;
    std::string m_failure;
};

class RecordingPowerControl : public PowerControl {
public:
    FileResult PowerOff() override;
    int PowerOffs() const;
    // Non-empty: every power-off is counted but fails with this reason.
    void FailWith(std::string reason);

private:
    mutable std::mutex m_mutex;
    int m_count = 0;
    std::string m_failure;
};

// Windows by title; ids are handed out in order of appearance. A script of answers for
// the next searches can override what the open windows would give.
class FakeWindowSystem : public WindowSystem {
public:
    std::optional<WindowId> FindTopLevelWindow(const std::string& title) override;
    void RequestClose(WindowId window) override;

    WindowId Open(const std::string& title);
    void Close(const std::string& title);
    // The next searches answer found (true) or not found (false), in order, then the
    // open windows answer again.
    void ScriptSearches(std::vector<bool> answers);
    std::vector<std::string> Searches() const;
    std::vector<WindowId> CloseRequests() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, WindowId>> m_open;
    WindowId m_nextId = 100;
    std::deque<bool> m_script;
    std::vector<std::string> m_searches;
    std::vector<WindowId> m_closes;
};

class FakeClock : public Clock {
public:
    TimeOfDay LocalTimeOfDay() override;
    std::chrono::steady_clock::time_point SteadyNow() override;
    void Set(int hour, int minute, int second);
    // Moves both the time of day and the steady time.
    void AdvanceSeconds(int seconds);

private:
    mutable std::mutex m_mutex;
    int m_secondsOfDay = 9 * 3600;
    std::chrono::steady_clock::time_point m_steady{std::chrono::hours(1000)};
};

// Plugins that answer from a table of (trigger, answer) and list a fixed text of lines.
class FakePluginAsker : public PluginAsker {
public:
    std::string AskPlugins(const std::string& message) override;
    // Answers as the plugin file TRIGGER.zrp.so would.
    PluginAnswer AskPluginsWhy(const std::string& message) override;
    std::string PluginLines() override;

    void Answer(std::string trigger, std::string answer);
    void SetLines(std::string lines);
    std::vector<std::string> Asked() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_answers;
    std::string m_lines;
    std::vector<std::string> m_asked;
};

// Keeps passwords in memory so a test sees what would reach the Secret Service.
class MemoryCredentialStore : public CredentialStore {
public:
    bool Available() override { return available; }
    std::optional<std::string> Load(const std::string& account) override;
    bool Save(const std::string& account, const std::string& password) override;
    void Forget(const std::string& account) override;
    std::map<std::string, std::string> Kept() const;
    std::atomic<bool> available{true};

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_kept;
};

// Platform services made of the fakes above, with typed access to each.
struct FakePlatform {
    FakePlatform();
    PlatformServices services;
    RecordingProgramStarter* programs;
    FakeWindowSystem* windows;
    FakeClock* clock;
    MemoryCredentialStore* credentials;
};

}  // namespace lanxi::test
