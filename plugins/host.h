#pragma once
// The plugin host: finds the plugin libraries in plugin/, registers those whose info text is
// sound, keeps their enabled ticks and state files, and asks the enabled ones for answers.
//
// The libraries are loaded and called in a helper process (plugins/helper.h), so a plugin that
// crashes, aborts, exits or hangs costs the robot one message's plugin answer: the plugin is
// marked failed with its reason and is not asked again until the next scan, and the helper is
// started afresh for the next request (loaded plugins lose their state then).
//
// One lock guards the registry and the ticks, held only briefly; a second one serialises the
// calls into the helper, so no plugin is ever entered from two threads at once.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugins/asker.h"
#include "plugins/helper.h"

namespace lanxi {

struct PluginEntry {
    std::string name;
    std::string version;
    std::string author;
    std::string description;
    std::string file;  // file name without folder, GBK as the plugin list shows it
    std::string triggerStart;
    std::string triggerHint;
    std::string triggerEnd;
    bool enabled = false;
    std::string diskName;  // the same name as it is on disk (UTF-8), for building paths
    // Why the plugin was taken out of service (crashed, exited, no answer in time); empty
    // while it works. A failed plugin is not asked until the next scan.
    std::string failure;
};

// A plugin that was taken out of service, for the log and the screen.
struct PluginFailure {
    std::string file;  // GBK, as the plugin list shows it
    std::string reason;
};

struct PluginHostOptions {
    // The helper program; empty: PluginHelperProgram() (beside the robot's own program).
    std::string helperProgram;
    // How long one message may wait for the plugins' answers (one info text during a scan).
    int timeLimitMs = 2000;
    // The helper's address-space limit in MiB (0: none): a plugin that takes more costs the
    // message and a fresh helper.
    std::size_t memoryLimitMb = kDefaultPluginMemoryMb;
};

enum class TriggerForm { Keyword, Delimited, RestOfText };

// Why a plugin file was not registered, for the caller's log and the tests.
struct SkippedPlugin {
    std::string file;
    std::string reason;
};

// The entry an info text describes, or nullopt with `reason` set.
std::optional<PluginEntry> ParseInfoText(const std::string& text, std::string& reason);
TriggerForm FormOf(const PluginEntry& entry);
// Whether `message` meets the entry's trigger, and the argument for plugmain when it does.
std::optional<std::string> TriggerArgument(const PluginEntry& entry, const std::string& message);
// The help line of one entry: "发送：" + trigger + " 作用：" + description + CR LF.
std::string PluginLine(const PluginEntry& entry);

class PluginHost : public PluginAsker {
public:
    // At most this many plugin libraries stay loaded; the one loaded first goes first.
    static constexpr std::size_t kMaxLoaded = kMaxLoadedPlugins;

    // `baseFolder` holds plugin/; empty means the working directory.
    // `onFailure` is told of each plugin taken out of service, after the log, on the thread
    // that asked the plugin.
    explicit PluginHost(std::string baseFolder = {}, PluginHostOptions options = {},
                        std::function<void(const PluginFailure&)> onFailure = {});
    ~PluginHost() override;
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Rebuilds the registry from plugin/*.zrp.so (sorted by name); every tick starts unset.
    // Returns the files left out, each with its reason.
    std::vector<SkippedPlugin> ScanPlugins();
    // Sets each entry's tick from plugin/FILE.ini: enabled only when it holds exactly "1".
    void LoadPluginStates();
    // Writes "1" or "0" to plugin/FILE.ini for every entry, each file replaced whole. Returns
    // false if any file could not be written (the ticks in memory stay as they are).
    bool SavePluginStates() const;

    std::string AskPlugins(const std::string& message) override;
    PluginAnswer AskPluginsWhy(const std::string& message) override;
    std::string PluginLines() override;

    // A copy of the registry, in order, for the plugin list.
    std::vector<PluginEntry> Entries() const;
    // The tick of row `index` changed: applies to the next message at once. False if no such row.
    bool SetEnabled(std::size_t index, bool enabled);
    // Full paths of the libraries loaded now in the helper, earliest first.
    std::vector<std::string> LoadedLibraries();
    // The helper processes started so far (one more after each failure).
    int HelperStarts() const;
    // The running helper's process id, or -1.
    pid_t HelperPid() const;

private:
    std::string PluginFolder() const;
    std::string FullPath(const std::string& diskName) const;
    void MarkFailed(const std::string& diskName, const std::string& file, const std::string& reason);
    // One request to the helper (the helper lock held). A fault the helper shows only after its
    // previous answer is put on the plugin that was called then.
    PluginHelper::Reply CallHelper(char kind, const std::string& diskName, const std::string& file,
                                   std::vector<std::string> fields, long long deadlineMs);

    std::string m_base;
    PluginHostOptions m_options;
    std::function<void(const PluginFailure&)> m_onFailure;
    mutable std::mutex m_mutex;  // the registry and the ticks
    std::vector<PluginEntry> m_entries;
    mutable std::mutex m_helperMutex;  // one call into the helper at a time
    mutable PluginHelper m_helper;
    // The plugin of the last request (guarded by the helper lock).
    std::string m_lastDiskName;
    std::string m_lastFile;
};

}  // namespace lanxi
