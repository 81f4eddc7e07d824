#pragma once
// The plugin host: finds the plugin libraries in plugin/, registers those whose info text is
// sound, keeps their enabled ticks and state files, and asks the enabled ones for answers.
//
// One lock guards the registry, the ticks and the loaded libraries. ScanPlugins builds the new
// registry aside and swaps it in; AskPlugins holds the lock for its whole pass, calls into
// plugins included, so no library is unloaded under a running call and no plugin is ever
// entered from two threads at once.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugins/asker.h"
#include "plugins/library.h"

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
    static constexpr std::size_t kMaxLoaded = 20;

    // `baseFolder` holds plugin/; empty means the working directory.
    explicit PluginHost(std::string baseFolder = {});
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
    std::string PluginLines() override;

    // A copy of the registry, in order, for the plugin list.
    std::vector<PluginEntry> Entries() const;
    // The tick of row `index` changed: applies to the next message at once. False if no such row.
    bool SetEnabled(std::size_t index, bool enabled);
    // Full paths of the libraries loaded now, earliest first.
    std::vector<std::string> LoadedLibraries() const;

private:
    struct Loaded {
        std::string key;   // the full path, compared exactly
        std::string path;  // full path
        PluginLibrary library;
    };

    std::string PluginFolder() const;
    std::string FullPath(const std::string& diskName) const;
    // The library at `path`, loading it (and unloading the earliest) if needed. Lock held.
    PluginLibrary* Library(const std::string& path, std::string& reason);
    void Unload(const std::string& path);  // lock held

    std::string m_base;
    mutable std::mutex m_mutex;
    std::vector<PluginEntry> m_entries;
    std::deque<Loaded> m_loaded;
};

}  // namespace lanxi
