/*
 * Maps a numbered folder kind to a path under the user's home or from an XDG variable, ending in
 * "/" and converted from UTF-8 to GBK. The home comes from $HOME, else from the password entry.
 * When neither gives one, every kind built on the home yields "". The desktop and documents
 * folders are read from user-dirs.dirs under the config folder, with fixed defaults when no usable
 * entry is found.
 */
#include "platform/special_folder.h"

#include <cstdlib>
#include <sstream>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "foundation/charsets.h"
#include "foundation/files.h"

namespace lanxi {

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // An empty $HOME counts as unset. The password database is then asked, and "" means there is
    // no home at all.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path;
}

// A folder of ~/.config/user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop"), else the default.
std::string UserDir(const std::string& home, const char* key, const char* fallback) {
    std::string configHome;
    if (const char* env = std::getenv("XDG_CONFIG_HOME"); env && *env) configHome = env;
    else configHome = home + "/.config";
    std::string bytes;
    (void)ReadDiskFile(configHome + "/user-dirs.dirs", bytes, 1 << 20);
    std::istringstream file(bytes);
    std::string line;
    std::string prefix = std::string(key) + "=";
    while (std::getline(file, line)) {
        // Only lines that begin exactly with KEY= match, so indented or commented lines are
        // skipped.
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Only a leading $HOME is expanded. For example, "$HOME/Desktop" with home /home/a gives
        // /home/a/Desktop. A value that is still not absolute is ignored, and later lines are
        // tried.
        if (value.rfind("$HOME", 0) == 0) value.replace(0, 5, home);
        if (!value.empty() && value.front() == '/') return value;
    }
    return home + "/" + fallback;
}

std::string EnvFolder(const char* name, const std::string& fallback) {
    if (const char* env = std::getenv(name); env && *env) return env;
    return fallback;
}

}  // namespace

std::string SpecialFolder(int kind) {
    std::string home = HomeFolder();
    std::string path;
    switch (kind) {
    case 0:
    case 3:
        path = home.empty() ? "" : UserDir(home, "XDG_DESKTOP_DIR", "Desktop");
        break;
    case 1:
        path = home.empty() ? "" : UserDir(home, "XDG_DOCUMENTS_DIR", "Documents");
        break;
    case 4:
        path = home.empty() ? "" : home + "/.local/share/fonts";
        break;
    case 5:
    case 6:
        path = home.empty() ? "" : home + "/.local/share/applications";
        break;
    case 7:
        path = home.empty() ? "" : home + "/.config/autostart";
        break;
    case 8:
        // A set XDG_DATA_HOME wins even with no home. Without one, a missing home leaves the path
        // empty.
        path = EnvFolder("XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
        break;
    case 10:
        path = "/usr/lib";
        break;
    case 11:
        path = EnvFolder("TMPDIR", "/tmp");
        break;
    case 12:
        path = EnvFolder("XDG_CACHE_HOME", home.empty() ? "" : home + "/.cache");
        break;
    default:
        return {};  // 2 (favourites) and 9 (the windows folder) have no counterpart
    }
    // An empty path (no home, or an unset variable with an empty fallback) gives "" rather than a
    // bare "/".
    if (path.empty()) return {};
    // Paths on disk are UTF-8; the robot's texts are GBK.
    return Utf8ToGbk(WithSlash(path));
}

}  // namespace lanxi
