/*
 * Picks, checks, fills and enters the folder a robot runs in. EnterWorkdir drives the order:
 * ChooseWorkdir settles the path without touching disk, CheckWorkdirOwner rejects a folder that
 * others could write, FillWorkdir makes missing folders with mode 0700 and writes missing default
 * files, and chdir then roots every relative path there. Checking comes before filling, so nothing
 * is written into a folder another user controls.
 */
#include "app/workdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files.h"
#include "settings/settings_form.h"
#include "settings/settings_store.h"

namespace lanxi {

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string HomeFolder() {
    if (std::string home = Env("HOME"); !home.empty()) return home;
    // With HOME unset or empty, the password entry of the real user id gives the home folder.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// Every folder it creates is the user's alone: the working folder holds the account number
// and the robot's files.
bool MakeFolders(const fs::path& path, std::string& error) {
    // Each component is made in turn, so /a/b/c on a fresh disk makes /a, /a/b and /a/b/c; EEXIST
    // lets existing ones pass with their modes unchanged.
    fs::path built;
    for (const fs::path& part : path) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
        error = built.string() + ": " + std::strerror(errno);
        return false;
    }
    std::error_code ec;
    // EEXIST also comes back when a component is a plain file, so the final path must prove to be
    // a folder.
    if (!fs::is_directory(path, ec)) {
        error = path.string() + ": not a folder";
        return false;
    }
    return true;
}

// Comment lines before the first section are skipped by the profile reader.
constexpr const char* kSystemIni =
    "; 岚汐的系统设置。每个键留空即用默认值；服务器的值是主机名，可带“:端口”。\r\n"
    "[服务器]\r\n"
    "登录服务器=\r\n"
    "验证码服务器=\r\n"
    "通道服务器=\r\n"
    "联系人服务器=\r\n"
    "头像服务器=\r\n"
    "群管服务器=\r\n"
    "网页客户端=\r\n"
    "上传服务器=\r\n"
    "更新页面=\r\n"
    "论坛=\r\n"
    "论坛介绍=\r\n"
    "[系统]\r\n"
    "关机命令=\r\n"
    "启动游戏命令=\r\n"
    "统计文件=\r\n"
    "插件时限毫秒=\r\n"
    "插件内存兆字节=\r\n"
    "断线提示秒=\r\n"
    "每分钟回复上限=\r\n";

std::string DefaultSettingsFile() {
    SettingsForm form;
    LoadSettingsInto(form, "");  // every key at the value a missing key loads as
    return SerializeSettings(form);
}

}  // namespace

bool CheckWorkdirOwner(const std::string& path, std::string& error) {
    for (const char* sub : {"", "config", "plugin"}) {
        // An empty sub stands for the working folder itself.
        fs::path folder = *sub ? fs::path(path) / sub : fs::path(path);
        std::error_code ec;
        if (!fs::exists(folder, ec)) continue;  // made private when it is made
        OwnershipCheck check = CheckOwnedByUser(folder.string());
        if (check.ok) continue;
        error = "refusing the working folder: " + folder.string() + " is " + check.problem +
                "; whoever can write there decides the robot's settings and plugins. Fix it with: " + check.fix;
        return false;
    }
    return true;
}

WorkdirChoice ChooseWorkdir(const std::string& explicitDir, const std::string& currentDir) {
    WorkdirChoice choice;
    if (!explicitDir.empty()) {
        // A relative --workdir is resolved against currentDir: x/../y from /home/u becomes
        // /home/u/y after lexically_normal.
        fs::path path = fs::path(explicitDir).is_absolute() ? fs::path(explicitDir) : fs::path(currentDir) / explicitDir;
        choice.Path = path.lexically_normal().string();
        choice.FillDefaults = true;
    } else {
        std::error_code ec;
        // An empty currentDir skips to the per-user folder; this branch leaves FillDefaults false,
        // so a folder already holding config/ gets no default files.
        if (!currentDir.empty() && fs::is_directory(fs::path(currentDir) / "config", ec)) {
            choice.Path = currentDir;
            return choice;
        }
        // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
        std::string data = Env("XDG_DATA_HOME");
        if (data.empty() || data[0] != '/') {
            std::string home = HomeFolder();
            data = home.empty() ? "" : home + "/.local/share";
        }
        // Neither an absolute XDG_DATA_HOME nor a home folder: Path stays empty, which
        // EnterWorkdir reports as an error.
        if (data.empty()) return choice;
        choice.Path = (fs::path(data) / "lanxi").lexically_normal().string();
        choice.PerUser = true;
        choice.FillDefaults = true;
    }
    while (choice.Path.size() > 1 && choice.Path.back() == '/') choice.Path.pop_back();
    return choice;
}

bool FillWorkdir(const std::string& path, std::string& error) {
    fs::path root(path);
    if (!MakeFolders(root, error) || !MakeFolders(root / "config", error) || !MakeFolders(root / "plugin", error))
        return false;
    const std::pair<const char*, std::string> defaults[] = {
        {"zrset.ini", DefaultSettingsFile()},
        {"system.ini", kSystemIni},
        {"reply.ini", ""},
        {"group.ini", ""},
    };
    for (const auto& [name, bytes] : defaults) {
        fs::path file = root / "config" / name;
        std::error_code ec;
        // symlink_status counts a dangling link as present, so no default is written through a
        // link; an error from it reads as absent.
        if (fs::exists(fs::symlink_status(file, ec))) continue;
        FileResult written = ReplaceDiskFileAtomically(file.string(), bytes);
        if (!written.ok) {
            error = file.string() + ": " + written.reason;
            return false;
        }
    }
    return true;
}

std::optional<WorkdirChoice> EnterWorkdir(const std::string& explicitDir, std::string& error) {
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    // A failed current_path passes an empty currentDir, which only rules out using the current
    // folder.
    WorkdirChoice choice = ChooseWorkdir(explicitDir, ec ? std::string() : current.string());
    if (choice.Path.empty()) {
        error = "no working folder: neither --workdir, config/ here, XDG_DATA_HOME nor a home folder";
        return std::nullopt;
    }
    // Checked before anything is written into it.
    if (!CheckWorkdirOwner(choice.Path, error)) return std::nullopt;
    if (choice.FillDefaults && !FillWorkdir(choice.Path, error)) return std::nullopt;
    if (::chdir(choice.Path.c_str()) != 0) {
        error = choice.Path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return choice;
}

}  // namespace lanxi
