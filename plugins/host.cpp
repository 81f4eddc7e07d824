/*
 * Finds plugin libraries in the plugin folder, keeps a registry of them and routes chat messages
 * to them through the helper process. ScanPlugins lists the *.zrp.so files, skips those that are
 * not regular files or that fail the ownership check, and asks the helper for each file's info
 * text in name order. ParseInfoText turns each info text into an entry. LoadPluginStates and
 * SavePluginStates keep each entry's tick in NAME.ini. AskPluginsWhy asks the enabled, unfailed
 * entries whose trigger matches, and stops at the first non-empty answer or at a helper failure.
 * m_mutex guards the entries, m_helperMutex serialises helper calls, and CallHelper remembers the
 * last plugin called so that a fault the helper shows later is charged to it.
 */
#include "plugins/host.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/charsets.h"
#include "foundation/counters.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "lanxi/plugin.h"

namespace lanxi {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPluginSuffix = ".zrp.so";
// Indexed by info-field position, for the message about an empty field.
constexpr const char* kFieldNames[] = {"name", "version", "author", "description",
                                       "trigger start", "trigger hint", "trigger end"};

}  // namespace

// Splits on every comma. "a,b,c,d,e,f," gives seven pieces, the last one empty; dropping it leaves
// six, so the text is refused. "a,b,c,d,e,f,," keeps seven pieces with an empty trigger end. An
// empty text gives zero pieces.
std::optional<PluginEntry> ParseInfoText(const std::string& text, std::string& reason) {
    std::vector<std::string> pieces;
    if (!text.empty()) {
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = text.find(',', start);
            // For the last piece comma is npos, so the length is huge and substr takes the rest of
            // the text.
            pieces.push_back(text.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // A trailing comma ends nothing: the empty piece after it is dropped.
        if (text.back() == ',') pieces.pop_back();
    }
    if (pieces.size() != 7) {
        reason = "info text has " + std::to_string(pieces.size()) + " fields, not seven";
        return std::nullopt;
    }
    // Only the first six fields must be non-empty; the trigger end may be empty.
    for (std::size_t i = 0; i < 6; ++i) {
        if (pieces[i].empty()) {
            reason = std::string("info field ") + std::to_string(i + 1) + " (" + kFieldNames[i] + ") is empty";
            return std::nullopt;
        }
    }
    PluginEntry entry;
    entry.name = pieces[0];
    entry.version = pieces[1];
    entry.author = pieces[2];
    entry.description = pieces[3];
    entry.triggerStart = pieces[4];
    entry.triggerHint = pieces[5];
    entry.triggerEnd = pieces[6];
    return entry;
}

TriggerForm FormOf(const PluginEntry& entry) {
    // Any end other than a single space, including an empty end, is Delimited. An end of " " is
    // Keyword when the hint is also " ", else RestOfText.
    if (entry.triggerEnd != " ") return TriggerForm::Delimited;
    return entry.triggerHint == " " ? TriggerForm::Keyword : TriggerForm::RestOfText;
}

std::optional<std::string> TriggerArgument(const PluginEntry& entry, const std::string& message) {
    switch (FormOf(entry)) {
        case TriggerForm::Keyword:
            // Case-insensitive match; the plugin is called with an empty argument.
            if (ContainsNoCase(message, entry.triggerStart)) return std::string();
            return std::nullopt;
        case TriggerForm::Delimited: {
            if (entry.triggerEnd.empty()) return std::nullopt;  // listed, never called
            std::string argument = TextBetween(message, entry.triggerStart, entry.triggerEnd);
            // An empty text between the delimiters means no call.
            if (argument.empty()) return std::nullopt;
            return argument;
        }
        case TriggerForm::RestOfText:
            if (!ContainsNoCase(message, entry.triggerStart)) return std::nullopt;
            // The router's message text ends with the closing quote of its text piece.
            return TextBetween(message, entry.triggerStart, "\"");
    }
    return std::nullopt;
}

std::string PluginLine(const PluginEntry& entry) {
    // With hint and end both " ", three spaces separate the trigger from 作用.
    return "发送：" + entry.triggerStart + entry.triggerHint + entry.triggerEnd + " 作用：" +
           entry.description + "\r\n";
}

PluginHost::PluginHost(std::string baseFolder, PluginHostOptions options,
                       std::function<void(const PluginFailure&)> onFailure)
    : m_base(std::move(baseFolder)),
      m_options(std::move(options)),
      m_onFailure(std::move(onFailure)),
      m_helper(m_options.helperProgram, m_options.memoryLimitMb) {}

PluginHost::~PluginHost() = default;

std::string PluginHost::PluginFolder() const {
    // An empty base gives "./plugin".
    return (fs::path(m_base.empty() ? "." : m_base) / "plugin").string();
}

std::string PluginHost::FullPath(const std::string& diskName) const {
    std::error_code error;
    // If the absolute path cannot be formed, the relative one is kept. lexically_normal removes
    // "." and ".." segments in either case.
    fs::path path = fs::absolute(fs::path(PluginFolder()) / diskName, error);
    if (error) path = fs::path(PluginFolder()) / diskName;
    return path.lexically_normal().string();
}

std::vector<SkippedPlugin> PluginHost::ScanPlugins() {
    std::vector<std::string> names;
    std::vector<SkippedPlugin> skipped;
    std::error_code error;
    fs::directory_iterator it(PluginFolder(), error), end;
    // An iteration error ends the listing quietly. A missing folder leaves the registry empty
    // after the scan.
    for (; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // The name must be longer than the suffix, so a file named just ".zrp.so" is ignored.
        if (name.size() <= kPluginSuffix.size() || !name.ends_with(kPluginSuffix)) continue;
        std::error_code statusError;
        // If the file's status cannot be read, is_regular_file returns false, so the file is
        // skipped as not regular.
        if (!it->is_regular_file(statusError)) {
            skipped.push_back({Utf8ToGbk(name), "not a regular file"});
            continue;
        }
        // A library someone else can change is their code run as the robot's user.
        if (OwnershipCheck owner = CheckOwnedByUser(it->path().string()); !owner.ok) {
            skipped.push_back({Utf8ToGbk(name), Utf8ToGbk("not loaded: " + owner.problem + "; fix: " + owner.fix)});
            continue;
        }
        names.push_back(std::move(name));
    }
    // The folder listing has no order of its own on Linux; file names give a stable one.
    std::sort(names.begin(), names.end());

    std::vector<PluginEntry> fresh;
    for (const std::string& name : names) {
        const std::string path = FullPath(name);
        std::optional<PluginEntry> entry;
        std::string reason;
        {
            // The helper lock is held for one file at a time, so messages can be asked between
            // files. m_mutex is not held during the call.
            std::lock_guard helperLock(m_helperMutex);
            PluginHelper::Reply reply =
                CallHelper('I', name, Utf8ToGbk(name), {path}, MonotonicMs() + m_options.timeLimitMs);
            reason = reply.reason;
            // An 'E' answer or a helper failure keeps the helper's reason. A 'K' answer without
            // exactly one field becomes "no info text".
            if (reply.ok && reply.fields.size() == 1) {
                entry = ParseInfoText(reply.fields[0], reason);
                // A refused info text leaves nothing of its library loaded.
                if (!entry) (void)CallHelper('U', name, Utf8ToGbk(name), {path}, MonotonicMs() + m_options.timeLimitMs);
            } else if (reply.ok) {
                reason = "no info text";
            }
        }
        if (!entry) {
            Log(LogLevel::Warning, "plugins", Utf8ToGbk(name) + " left out: " + reason);
            skipped.push_back({Utf8ToGbk(name), reason});
            continue;
        }
        entry->file = Utf8ToGbk(name);
        entry->diskName = name;
        fresh.push_back(std::move(*entry));
    }
    // The registry is replaced whole, so readers see either the old list or the new one. New
    // entries start unticked and with no failure, so earlier failures are cleared.
    std::lock_guard lock(m_mutex);
    m_entries = std::move(fresh);
    return skipped;
}

void PluginHost::LoadPluginStates() {
    // The names are copied first so that the files are read without holding m_mutex.
    std::vector<std::string> names;
    {
        std::lock_guard lock(m_mutex);
        for (const PluginEntry& entry : m_entries) names.push_back(entry.diskName);
    }
    std::vector<bool> ticks;
    for (const std::string& name : names) {
        // One byte when the robot wrote it; a FIFO or a large file there is no tick.
        std::string bytes;
        bool read = ReadDiskFile((fs::path(PluginFolder()) / (name + ".ini")).string(), bytes, 4096).ok;
        ticks.push_back(read && bytes == "1");
    }
    std::lock_guard lock(m_mutex);
    // A rescan in between would have replaced the entries; apply only to the same list.
    for (std::size_t i = 0; i < m_entries.size() && i < names.size(); ++i) {
        // A tick is applied only where the entry at the same position still has the same disk
        // name.
        if (m_entries[i].diskName == names[i]) m_entries[i].enabled = ticks[i];
    }
}

bool PluginHost::SavePluginStates() const {
    // Works on a copy so the files are written without holding the lock. Every file is attempted
    // even after one fails.
    std::vector<PluginEntry> entries = Entries();
    bool ok = true;
    for (const PluginEntry& entry : entries) {
        fs::path path = fs::path(PluginFolder()) / (entry.diskName + ".ini");
        if (!ReplaceDiskFileAtomically(path.string(), entry.enabled ? "1" : "0").ok) ok = false;
    }
    return ok;
}

// Every entry with this disk name is marked. The counter and the log happen even when no entry
// matches, but the callback only fires when one does.
void PluginHost::MarkFailed(const std::string& diskName, const std::string& file, const std::string& reason) {
    bool listed = false;
    {
        std::lock_guard lock(m_mutex);
        for (PluginEntry& entry : m_entries) {
            if (entry.diskName != diskName) continue;
            entry.failure = reason;
            listed = true;
        }
    }
    counters::Add(counters::PluginFailures);
    Log(LogLevel::Error, "plugins", file + " failed and is no longer asked: " + reason);
    // Outside the lock: whoever is told may read the list at once.
    if (listed && m_onFailure) m_onFailure({file, reason});
}

PluginHelper::Reply PluginHost::CallHelper(char kind, const std::string& diskName, const std::string& file,
                                           std::vector<std::string> fields, long long deadlineMs) {
    // Only 'M' calls are counted and timed; the time includes a helper start if one was needed.
    const long long started = MonotonicMs();
    PluginHelper::Reply reply = m_helper.Call(kind, std::move(fields), deadlineMs);
    if (kind == 'M') {
        counters::Add(counters::PluginCalls);
        counters::ObservePluginMs(static_cast<double>(MonotonicMs() - started));
    }
    // The fault belongs to the previous request's plugin. With no plugin recorded yet, it is only
    // logged.
    if (!reply.earlierFailure.empty() && !m_lastFile.empty()) {
        MarkFailed(m_lastDiskName, m_lastFile, reply.earlierFailure);
    } else if (!reply.earlierFailure.empty()) {
        Log(LogLevel::Error, "plugins", "the plugin helper failed between requests: " + reply.earlierFailure);
    }
    // 'L' names no plugin. Recording its empty names would leave a later fault charged to no one.
    if (kind != 'L') {
        m_lastDiskName = diskName;
        m_lastFile = file;
    }
    return reply;
}

std::string PluginHost::AskPlugins(const std::string& message) { return AskPluginsWhy(message).text; }

PluginAnswer PluginHost::AskPluginsWhy(const std::string& message) {
    PluginAnswer result;
    // The whole pass, helper start included, must end within the time limit.
    const long long deadline = MonotonicMs() + m_options.timeLimitMs;
    std::vector<PluginEntry> entries;
    {
        std::lock_guard lock(m_mutex);
        for (const PluginEntry& entry : m_entries) {
            // Copies are taken so the helper calls run without m_mutex.
            if (entry.enabled && entry.failure.empty()) entries.push_back(entry);
        }
    }
    // Held for the whole pass, so another thread's message or scan waits until this one finishes.
    std::lock_guard helperLock(m_helperMutex);
    for (const PluginEntry& entry : entries) {
        std::optional<std::string> argument = TriggerArgument(entry, message);
        if (!argument) continue;
        PluginHelper::Reply reply =
            CallHelper('M', entry.diskName, entry.file, {FullPath(entry.diskName), *argument}, deadline);
        PluginAsked& asked = result.asked.emplace_back(PluginAsked{entry.file, entry.triggerStart, {}, {}});
        // The remaining plugins are not asked for this message.
        if (reply.helperFailed) {
            // This message gets no plugin answer; the next one finds a fresh helper.
            MarkFailed(entry.diskName, entry.file, reply.reason);
            asked.fault = reply.reason;
            return result;
        }
        // The first plugin in registry order, which is sorted by file name, that answers with one
        // non-empty field wins.
        if (reply.ok && reply.fields.size() == 1 && !reply.fields[0].empty()) {
            asked.answer = reply.fields[0];
            result.text = reply.fields[0];
            result.file = entry.file;
            result.trigger = entry.triggerStart;
            return result;
        }
        // An 'E' answer is recorded and logged, but the plugin stays in service. A 'K' answer with
        // no usable field records nothing, and the next plugin is asked.
        if (!reply.ok && !reply.reason.empty()) {
            asked.fault = reply.reason;
            Log(LogLevel::Debug, "plugins", entry.file + " gave no answer: " + reply.reason);
        }
    }
    return result;
}

std::string PluginHost::PluginLines() {
    std::lock_guard lock(m_mutex);
    std::string lines;
    for (const PluginEntry& entry : m_entries) {
        // Same filter as AskPluginsWhy, so the help lists exactly the plugins that can be asked.
        if (entry.enabled && entry.failure.empty()) lines += PluginLine(entry);
    }
    return lines;
}

std::vector<PluginEntry> PluginHost::Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

bool PluginHost::SetEnabled(std::size_t index, bool enabled) {
    std::lock_guard lock(m_mutex);
    // The index counts rows in registry order. Nothing is saved here; that needs SavePluginStates.
    if (index >= m_entries.size()) return false;
    m_entries[index].enabled = enabled;
    return true;
}

std::vector<std::string> PluginHost::LoadedLibraries() {
    std::lock_guard helperLock(m_helperMutex);
    // Returns an empty list rather than calling, because Call would start a helper that is not
    // running.
    if (m_helper.Pid() <= 0) return {};
    PluginHelper::Reply reply = CallHelper('L', {}, {}, {}, MonotonicMs() + m_options.timeLimitMs);
    return reply.fields;
}

pid_t PluginHost::HelperPid() const {
    // Taken under the helper lock, so this waits for any call in progress.
    std::lock_guard helperLock(m_helperMutex);
    return m_helper.Pid();
}

int PluginHost::HelperStarts() const {
    std::lock_guard helperLock(m_helperMutex);
    return m_helper.Starts();
}

}  // namespace lanxi
