#pragma once
// Where a robot runs: the folder holding config/, plugin/ and 岚汐配置文件/. Both front ends
// make the same choice, so a robot started from a terminal, a menu or a service finds the
// same files.

#include <optional>
#include <string>

namespace lanxi {

// Paths here are names on disk (UTF-8), as they come from the command line and environment.
struct WorkdirChoice {
    std::string Path;          // absolute, without a trailing "/"
    bool PerUser = false;      // the per-user folder, not one named by --workdir or the current one
    bool FillDefaults = false; // a folder of our own choosing: missing default files are written
};

// The folder a robot uses: `explicitDir` (--workdir) when given; else `currentDir` when it
// holds config/; else $XDG_DATA_HOME/lanxi, with $HOME/.local/share when XDG_DATA_HOME is
// unset or not absolute. Nothing on disk is changed. Empty Path: no home folder to use.
WorkdirChoice ChooseWorkdir(const std::string& explicitDir, const std::string& currentDir);

// Creates the folder (private to the user) with config/ and an empty plugin/, and writes
// each default settings file that is missing: config/zrset.ini with every setting at its
// default, config/system.ini with every key empty (the defaults), empty config/reply.ini
// and config/group.ini. Files already there are left as they are. False with `error` set
// when a folder or file cannot be made.
bool FillWorkdir(const std::string& path, std::string& error);

// A working folder, its config/ and its plugin/ (those that exist) must be the effective
// user's and writable by neither group nor others: whoever can write there can plant
// settings or a plugin the robot runs. False with `error` naming the folder, what is wrong
// and the command that mends it.
bool CheckWorkdirOwner(const std::string& path, std::string& error);

// ChooseWorkdir for the current directory, CheckWorkdirOwner, FillWorkdir where it
// applies, then makes the folder the current directory: every relative path of the robot
// (settings, plugins, the captcha picture, exported messages) then lies inside it. Returns
// the choice, or nullopt with `error` set.
std::optional<WorkdirChoice> EnterWorkdir(const std::string& explicitDir, std::string& error);

}  // namespace lanxi
