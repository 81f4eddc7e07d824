/*
 * Implements the recording fakes: each method takes its object's own mutex, logs the call or bumps
 * a counter, and answers from what the test set beforehand, such as a failure reason, a script of
 * search answers, a trigger table or a stored password. FakePlatform builds the four fakes it
 * uses, keeps typed pointers to them and hands ownership to PlatformServices.
 */
#include "support/recording_platform.h"

#include "foundation/text.h"

namespace lanxi::test {

// The command line is recorded even when a failure is set; the result is built from whether
// m_failure is empty and the reason itself, so FailWith("") makes starts succeed again.
FileResult RecordingProgramStarter::StartProgram(const std::string& commandLine) {
    std::lock_guard lock(m_mutex);
    m_started.push_back(commandLine);
    return {m_failure.empty(), m_failure};
}

void RecordingProgramStarter::FailWith(std::string reason) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(reason);
}

std::vector<std::string> RecordingProgramStarter::Started() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

FileResult RecordingPowerControl::PowerOff() {
    std::lock_guard lock(m_mutex);
    ++m_count;
    return {m_failure.empty(), m_failure};
}

void RecordingPowerControl::FailWith(std::string reason) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(reason);
}

int RecordingPowerControl::PowerOffs() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

// The title is logged first. While scripted answers remain, each search consumes one and the open
// windows are ignored; true yields the id most recently handed out by Open. Otherwise the first
// open window with exactly that title answers, so two windows of one title give the older id.
std::optional<WindowSystem::WindowId> FakeWindowSystem::FindTopLevelWindow(const std::string& title) {
    std::lock_guard lock(m_mutex);
    m_searches.push_back(title);
    if (!m_script.empty()) {
        bool found = m_script.front();
        m_script.pop_front();
        return found ? std::optional<WindowId>(m_nextId - 1) : std::nullopt;
    }
    for (const auto& [name, id] : m_open)
        if (name == title) return id;
    return std::nullopt;
}

void FakeWindowSystem::RequestClose(WindowId window) {
    std::lock_guard lock(m_mutex);
    m_closes.push_back(window);
}

// Ids start at 100 and grow by one per call, e.g. 100 then 101; closing never reuses them.
WindowSystem::WindowId FakeWindowSystem::Open(const std::string& title) {
    std::lock_guard lock(m_mutex);
    m_open.emplace_back(title, m_nextId);
    return m_nextId++;
}

void FakeWindowSystem::Close(const std::string& title) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_open, [&](const auto& entry) { return entry.first == title; });
}

void FakeWindowSystem::ScriptSearches(std::vector<bool> answers) {
    std::lock_guard lock(m_mutex);
    m_script.assign(answers.begin(), answers.end());
}

std::vector<std::string> FakeWindowSystem::Searches() const {
    std::lock_guard lock(m_mutex);
    return m_searches;
}

std::vector<WindowSystem::WindowId> FakeWindowSystem::CloseRequests() const {
    std::lock_guard lock(m_mutex);
    return m_closes;
}

// Splits the seconds of the day, e.g. 45296 gives 12:34:56 and the starting 32400 gives 9:00:00.
TimeOfDay FakeClock::LocalTimeOfDay() {
    std::lock_guard lock(m_mutex);
    return {m_secondsOfDay / 3600, m_secondsOfDay / 60 % 60, m_secondsOfDay % 60};
}

void FakeClock::Set(int hour, int minute, int second) {
    std::lock_guard lock(m_mutex);
    m_secondsOfDay = hour * 3600 + minute * 60 + second;
}

std::chrono::steady_clock::time_point FakeClock::SteadyNow() {
    std::lock_guard lock(m_mutex);
    return m_steady;
}

// The time of day wraps at 86400 while the steady time does not: 23:59:50 plus 20 gives 00:00:10
// and a steady time 20 s later.
void FakeClock::AdvanceSeconds(int seconds) {
    std::lock_guard lock(m_mutex);
    m_secondsOfDay = (m_secondsOfDay + seconds) % 86400;
    m_steady += std::chrono::seconds(seconds);
}

// Triggers are tried in the order Answer added them; the first one ContainsNoCase finds in the
// message wins, and no match gives an empty string.
std::string FakePluginAsker::AskPlugins(const std::string& message) {
    std::lock_guard lock(m_mutex);
    m_asked.push_back(message);
    for (const auto& [trigger, answer] : m_answers)
        if (ContainsNoCase(message, trigger)) return answer;
    return {};
}

// Matches as AskPlugins does and reports only the first matching trigger, e.g. trigger "weather"
// with answer "sunny" gives text "sunny", file "weather.zrp.so" and one asked entry; no match
// leaves a default PluginAnswer.
PluginAnswer FakePluginAsker::AskPluginsWhy(const std::string& message) {
    std::lock_guard lock(m_mutex);
    m_asked.push_back(message);
    PluginAnswer result;
    for (const auto& [trigger, answer] : m_answers) {
        if (!ContainsNoCase(message, trigger)) continue;
        result.asked.push_back({trigger + ".zrp.so", trigger, answer, {}});
        result.text = answer;
        result.file = trigger + ".zrp.so";
        result.trigger = trigger;
        break;
    }
    return result;
}

std::string FakePluginAsker::PluginLines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void FakePluginAsker::Answer(std::string trigger, std::string answer) {
    std::lock_guard lock(m_mutex);
    m_answers.emplace_back(std::move(trigger), std::move(answer));
}

void FakePluginAsker::SetLines(std::string lines) {
    std::lock_guard lock(m_mutex);
    m_lines = std::move(lines);
}

std::vector<std::string> FakePluginAsker::Asked() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
}

std::optional<std::string> MemoryCredentialStore::Load(const std::string& account) {
    std::lock_guard lock(m_mutex);
    auto it = m_kept.find(account);
    // While available is false nothing is returned, even for an account saved earlier.
    if (!available || it == m_kept.end()) return std::nullopt;
    return it->second;
}

bool MemoryCredentialStore::Save(const std::string& account, const std::string& password) {
    std::lock_guard lock(m_mutex);
    // When unavailable nothing is kept; otherwise an earlier password for the account is replaced.
    if (!available) return false;
    m_kept[account] = password;
    return true;
}

void MemoryCredentialStore::Forget(const std::string& account) {
    std::lock_guard lock(m_mutex);
    m_kept.erase(account);
}

std::map<std::string, std::string> MemoryCredentialStore::Kept() const {
    std::lock_guard lock(m_mutex);
    return m_kept;
}

// Typed pointers are taken before the unique_ptrs move into services; they point at the objects
// services now owns and serve only while services holds them.
FakePlatform::FakePlatform() {
    auto programStarter = std::make_unique<RecordingProgramStarter>();
    auto windowSystem = std::make_unique<FakeWindowSystem>();
    auto fakeClock = std::make_unique<FakeClock>();
    auto store = std::make_unique<MemoryCredentialStore>();
    programs = programStarter.get();
    windows = windowSystem.get();
    clock = fakeClock.get();
    credentials = store.get();
    services.Programs = std::move(programStarter);
    services.Windows = std::move(windowSystem);
    services.Time = std::move(fakeClock);
    services.Credentials = std::move(store);
}

}  // namespace lanxi::test
