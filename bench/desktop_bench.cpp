// The desktop robot `lanxi` signed in with 1,000 friends and 200 groups: its resident memory
// and the time from the login key until the stand-in has answered every row's account-number
// lookup, next to the terminal robot `lanxi-cli`'s figures against the same stand-in. Both
// are the real programs, started as processes in fresh temporary working folders with a
// private HOME (nothing of the caller's folders, keyring or session bus is read), and read
// through /proc/PID. Each of the three runs starts both anew; the figures are the medians.
//
// The desktop runs on a private Xvfb display. It signs in the way a person does once the
// account is remembered: the working folder remembers the account, the password is in
// LANXI_PASSWORD (the login window leaves the box empty and uses it), and the keys Tab and
// Enter, typed through the XTEST extension, move to the password box and sign in.
// The stand-in runs as a child process too, so that neither robot's figure carries its memory.
//
//   bench_desktop [--breakdown N]   (N: list the desktop's N largest mappings too)

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "login/remembered_account.h"

// Last: Xlib defines short names (Status, Bool, None) as macros.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int kFriends = 1000, kGroups = 200;
const char* kAccount = "2483577968";
const char* kPassword = "lanxi-bench";

// A memory figure of a process in MB from /proc: "VmRSS" (all resident pages, shared
// libraries and fonts included) or "RssAnon" (the process's own heap and stacks).
double MemoryMb(pid_t pid, const std::string& key = "VmRSS") {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}

// Proportional and unique set sizes in MB from /proc/PID/smaps_rollup: PSS counts each shared
// page as a share among the processes that map it, USS only the pages no other process maps.
struct Shares {
    double pssMb = 0, ussMb = 0;
};
Shares SharesOf(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    double pssKb = 0, privateKb = 0;
    while (std::getline(rollup, line)) {
        auto value = [&](const char* key) {
            return line.rfind(key, 0) == 0 ? std::stod(line.substr(std::strlen(key))) : 0.0;
        };
        pssKb += value("Pss:");
        privateKb += value("Private_Clean:") + value("Private_Dirty:");
    }
    return {pssKb / 1024.0, privateKb / 1024.0};
}

// Resident kB per mapping from /proc/<pid>/smaps, by path ("[heap]", "[stack]", "" for other
// anonymous maps), with the anonymous part (written pages, including a library's data).
struct Resident {
    double kb = 0, anonymousKb = 0;
};
std::map<std::string, Resident> ResidentByMapping(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, Resident> mappings;
    std::string line, name;
    while (std::getline(smaps, line)) {
        std::size_t dash = line.find('-'), space = line.find(' ');
        if (dash != std::string::npos && dash < space && line.find(':') > space) {
            // "start-end perms offset dev inode   path"
            std::istringstream fields(line);
            std::string skip;
            for (int i = 0; i < 5; ++i) fields >> skip;
            name.clear();
            std::getline(fields >> std::ws, name);
        } else if (line.rfind("Rss:", 0) == 0) {
            mappings[name].kb += std::stod(line.substr(4));
        } else if (line.rfind("Anonymous:", 0) == 0) {
            mappings[name].anonymousKb += std::stod(line.substr(10));
        }
    }
    return mappings;
}

// One line: file pages (Qt's libraries, the other libraries and the program, fonts) and
// anonymous pages (the heap, the rest: thread arenas, stacks, window pictures, libraries' data).
void PrintBreakdown(const char* who, const std::map<std::string, Resident>& mappings, int top) {
    double qt = 0, libraries = 0, fonts = 0, heap = 0, anonymous = 0;
    for (const auto& [name, resident] : mappings) {
        double file = resident.kb - resident.anonymousKb;
        if (name.find("/fonts/") != std::string::npos)
            fonts += file;
        else if (name.find("libQt6") != std::string::npos || name.find("/qt6/") != std::string::npos)
            qt += file;
        else
            libraries += file;
        (name == "[heap]" ? heap : anonymous) += resident.anonymousKb;
    }
    std::printf("%s: file pages %.1f MB (Qt %.1f, other libraries and program %.1f, fonts %.1f), "
                "anonymous %.1f MB (heap %.1f, other %.1f)\n",
                who, (qt + libraries + fonts) / 1024, qt / 1024, libraries / 1024, fonts / 1024, (heap + anonymous) / 1024,
                heap / 1024, anonymous / 1024);
    std::vector<std::pair<double, std::string>> largest;
    for (const auto& [name, resident] : mappings) largest.emplace_back(resident.kb, name.empty() ? "[anonymous]" : name);
    std::sort(largest.rbegin(), largest.rend());
    for (int i = 0; i < top && i < static_cast<int>(largest.size()); ++i)
        std::printf("  %6.2f MB (anonymous %.2f)  %s\n", largest[i].first / 1024,
                    mappings.at(largest[i].second == "[anonymous]" ? "" : largest[i].second).anonymousKb / 1024,
                    largest[i].second.c_str());
}

void WriteSeed(const std::string& path) {
    std::ofstream seed(path);
    seed << R"({"latestVersion":"1.3","pollHoldMs":1000,"accounts":[{"account":)" << kAccount
         << R"(,"password":")" << kPassword << R"(","uin":1070772010,"nick":"bench","signature":"bench","friends":[)";
    for (int i = 0; i < kFriends; ++i)
        seed << (i ? "," : "") << R"({"uin":)" << 500000 + i << R"(,"account":)" << 800000000 + i << R"(,"nick":"friend)" << i << R"("})";
    seed << R"(],"groups":[)";
    for (int i = 0; i < kGroups; ++i)
        seed << (i ? "," : "") << R"({"gid":)" << 600000 + i << R"(,"code":)" << 700000000 + i << R"(,"number":)"
             << 900000000 + i << R"(,"name":"group)" << i << R"(","members":[]})";
    seed << "]}]}";
}

// Starts `args` in `folder` with exactly the environment `env`, its standard output to a
// pipe (when `out` is given) or /dev/null, standard error to `errorFile` (or /dev/null).
pid_t Spawn(const std::vector<std::string>& args, const std::string& folder, const std::vector<std::string>& env,
            int* out, const std::string& errorFile = "") {
    int pipeFds[2] = {-1, -1};
    if (out && pipe(pipeFds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        int error = errorFile.empty() ? null : open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0);
        dup2(out ? pipeFds[1] : null, 1);
        dup2(error < 0 ? null : error, 2);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (out) {
        close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return pid;
}

// SIGTERM, then SIGKILL when the process has not ended within `seconds`.
void End(pid_t pid, int seconds = 5) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < seconds * 20; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool Running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

size_t Collect(char* data, size_t size, size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

std::string Get(const std::string& url, const char* post = nullptr) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (post) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

// How often `what` occurs in the requests the stand-in has answered since its records were cleared.
int Requested(const std::string& base, const std::string& what) {
    std::string requests = Get(base + "/_sim/requests");
    int count = 0;
    for (std::size_t at = requests.find(what); at != std::string::npos; at = requests.find(what, at + 1)) ++count;
    return count;
}

// Waits until the stand-in has answered every row's account-number lookup (asked every
// 50 ms: the record is large, and asking more often would slow the stand-in), for at most
// two minutes while `pid` runs; the seconds since `start`, or -1.
double UntilFilled(const std::string& base, pid_t pid, Clock::time_point start) {
    while (Since(start) < 120 && Running(pid)) {
        if (Requested(base, "get_friend_uin2") >= kFriends + kGroups) return Since(start);
        usleep(50000);
    }
    return -1;
}

// A private X display: Xvfb on a display number it picks itself.
class PrivateDisplay {
public:
    bool Start(const std::vector<std::string>& env) {
        int out = -1;
        m_pid = Spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, "/",
                      env, &out);
        if (m_pid < 0) return false;
        FILE* lines = fdopen(out, "r");
        char line[32] = {};
        if (!lines || !std::fgets(line, sizeof line, lines)) return false;
        m_name = ":" + std::string(line, std::strcspn(line, "\n"));
        return true;
    }
    ~PrivateDisplay() { End(m_pid); }
    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// Keys typed on the display through XTEST (libXtst is opened here: it has no development
// package on every machine, and two calls are all this needs).
class Keyboard {
public:
    explicit Keyboard(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (xtst) m_fake = reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"));
    }
    ~Keyboard() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool Ready() const { return m_display && m_fake; }

    // The largest viewable top-level window (no window manager: the root's children).
    Window LargestWindow() {
        Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned count = 0;
        long largest = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(m_display, children[i], &a) && a.map_state == IsViewable &&
                long(a.width) * a.height > largest) {
                largest = long(a.width) * a.height;
                found = children[i];
            }
        }
        if (children) XFree(children);
        return found;
    }
    // Gives `window` the input focus and types the keys, one after another; the moment the
    // last one reached the display.
    Clock::time_point Type(Window window, const std::vector<KeySym>& keys) {
        XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
        XSync(m_display, False);
        usleep(300000);  // the window takes the focus and its first box the keyboard
        Clock::time_point typed{};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i) usleep(100000);
            KeyCode code = XKeysymToKeycode(m_display, keys[i]);
            m_fake(m_display, code, True, 0);
            m_fake(m_display, code, False, 0);
            XSync(m_display, False);
            typed = Clock::now();
        }
        return typed;
    }

private:
    using FakeKey = int (*)(::Display*, unsigned, Bool, unsigned long);
    ::Display* m_display = nullptr;
    FakeKey m_fake = nullptr;
};

constexpr double kGoalDesktopMb = 45;

struct Run {
    double desktopSeconds = -1, desktopMb = 0, desktopOwnMb = 0, loginWindowMb = 0;
    double desktopPssMb = 0, desktopUssMb = 0;
    double cliSeconds = -1, cliMb = 0, cliOwnMb = 0, cliPssMb = 0, cliUssMb = 0;
    std::map<std::string, Resident> loginMappings, desktopMappings, cliMappings;
};

// A fresh folder with a private HOME and a working folder that remembers the account.
struct Folders {
    std::string home, work;
};
Folders Prepare(const std::string& root, const std::string& name) {
    namespace fs = std::filesystem;
    Folders f{root + "/" + name + "-home", root + "/" + name + "-home/work"};
    fs::create_directories(f.work + "/config");
    fs::create_directories(f.work + "/plugin");
    fs::create_directories(f.home + "/runtime");
    chmod((f.home + "/runtime").c_str(), 0700);
    lanxi::WriteRememberedAccount(lanxi::RememberedAccountFile(f.work + "/"), kAccount);
    return f;
}

std::vector<std::string> Environment(const Folders& f, const std::string& display) {
    std::vector<std::string> env = {
        "HOME=" + f.home, "XDG_RUNTIME_DIR=" + f.home + "/runtime", "XDG_CONFIG_HOME=" + f.home + "/.config",
        "XDG_DATA_HOME=" + f.home + "/.local/share", "XDG_CACHE_HOME=" + f.home + "/.cache", "LANG=C.UTF-8",
        // No session bus: the robot finds no keyring and keeps nothing there.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + f.home + "/runtime/no-bus", "LANXI_PASSWORD=" + std::string(kPassword)};
    if (const char* path = std::getenv("PATH")) env.push_back("PATH=" + std::string(path));
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
        env.push_back("QT_QPA_PLATFORM=xcb");
    }
    return env;
}

// One run of each robot against the stand-in at `base`; false with a message when one did
// not sign in or fill its lists.
bool OneRun(const std::string& root, int number, const std::string& address, const PrivateDisplay& display, Run& run) {
    const std::string base = "http://" + address;
    const std::string tag = std::to_string(number);

    // The desktop robot.
    Get(base + "/_sim/records/clear", "{}");
    Folders desktopFolders = Prepare(root, "desktop" + tag);
    const std::string desktopLog = root + "/desktop" + tag + ".log";
    pid_t desktop = Spawn({LANXI_DESKTOP_PATH, "--workdir", desktopFolders.work, "--server", address},
                          desktopFolders.work, Environment(desktopFolders, display.Name()), nullptr, desktopLog);
    Keyboard keyboard(display.Name());
    Window login = 0;
    for (int i = 0; i < 200 && !login && Running(desktop); ++i) {
        usleep(50000);
        login = keyboard.Ready() ? keyboard.LargestWindow() : 0;
    }
    if (!keyboard.Ready() || !login) {
        std::fprintf(stderr, "run %d: %s (see %s)\n", number,
                     keyboard.Ready() ? "the login window did not open" : "no keyboard on the display (libXtst)",
                     desktopLog.c_str());
        End(desktop);
        return false;
    }
    usleep(1000000);  // the login window settled: the remembered account in, the version asked for
    run.loginWindowMb = MemoryMb(desktop);
    run.loginMappings = ResidentByMapping(desktop);
    auto typed = keyboard.Type(login, {0xff09 /* Tab */, 0xff0d /* Return */});
    run.desktopSeconds = UntilFilled(base, desktop, typed);
    if (run.desktopSeconds > 0) {
        usleep(1000000);  // settled: polling, idle workers, the lists painted
        run.desktopMb = MemoryMb(desktop);
        run.desktopOwnMb = MemoryMb(desktop, "RssAnon");
        Shares shares = SharesOf(desktop);
        run.desktopPssMb = shares.pssMb;
        run.desktopUssMb = shares.ussMb;
        run.desktopMappings = ResidentByMapping(desktop);
    }
    int logins = Requested(base, "/channel/login2");  // the sign-in accepted
    End(desktop);
    if (run.desktopSeconds < 0) {
        std::fprintf(stderr, "run %d: the desktop robot %s (see %s)\n", number,
                     logins ? "signed in but did not fill its lists" : "did not sign in", desktopLog.c_str());
        return false;
    }

    // The terminal robot.
    Get(base + "/_sim/records/clear", "{}");
    Folders cliFolders = Prepare(root, "cli" + tag);
    const std::string cliLog = root + "/cli" + tag + ".log";
    auto start = Clock::now();
    pid_t cli = Spawn({LANXI_CLI_PATH, "--workdir", cliFolders.work, "--server", address, "--account", kAccount},
                      cliFolders.work, Environment(cliFolders, ""), nullptr, cliLog);
    run.cliSeconds = UntilFilled(base, cli, start);
    if (run.cliSeconds > 0) {
        usleep(1000000);
        run.cliMb = MemoryMb(cli);
        run.cliOwnMb = MemoryMb(cli, "RssAnon");
        Shares shares = SharesOf(cli);
        run.cliPssMb = shares.pssMb;
        run.cliUssMb = shares.ussMb;
        run.cliMappings = ResidentByMapping(cli);
    }
    End(cli);
    if (run.cliSeconds < 0) {
        std::fprintf(stderr, "run %d: the terminal robot did not fill its lists (see %s)\n", number, cliLog.c_str());
        return false;
    }
    std::printf(
        "run %d: desktop %.1f MB resident (%.1f before the login key), every lookup answered %.3f s after "
        "the key; terminal %.1f MB, %.3f s after its start\n",
        number, run.desktopMb, run.loginWindowMb, run.desktopSeconds, run.cliMb, run.cliSeconds);
    std::fflush(stdout);
    return true;
}

double Median(std::vector<Run>& runs, double Run::*figure) {
    std::vector<double> values;
    for (const Run& r : runs) values.push_back(r.*figure);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int top = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--breakdown") top = std::atoi(argv[i + 1]);
    namespace fs = std::filesystem;
    std::string root = (fs::temp_directory_path() / "lanxi-bench-desktop-XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    WriteSeed(root + "/seed.json");
    curl_global_init(CURL_GLOBAL_DEFAULT);

    int result = 1;
    {
        Folders simFolders = Prepare(root, "stand-in");
        int simOut = -1;
        pid_t sim = Spawn({LANXI_SIM_PATH, "--port", "0", "--quiet", "--seed", root + "/seed.json"}, "",
                          Environment(simFolders, ""), &simOut);
        char line[256] = {};
        FILE* simLines = fdopen(simOut, "r");
        int port = 0;
        PrivateDisplay display;
        std::vector<Run> runs;
        if (!simLines || !std::fgets(line, sizeof line, simLines) ||
            std::sscanf(line, "lanxi-sim listening on 127.0.0.1:%d", &port) != 1) {
            std::fprintf(stderr, "the stand-in did not start (%s)\n", LANXI_SIM_PATH);
        } else if (!display.Start(Environment(simFolders, ""))) {
            std::fprintf(stderr, "Xvfb did not start\n");
        } else {
            const std::string address = "127.0.0.1:" + std::to_string(port);
            std::printf("%d friends and %d groups on the stand-in at %s, display %s\n", kFriends, kGroups,
                        address.c_str(), display.Name().c_str());
            for (int number = 1; number <= 3; ++number) {
                Run run;
                if (!OneRun(root, number, address, display, run)) break;
                runs.push_back(std::move(run));
            }
        }
        End(sim);
        if (runs.size() == 3) {
            result = 0;
            std::printf("medians of 3 runs, each robot a fresh process in a fresh folder:\n");
            std::printf("%-18s %12s %8s %8s %14s %26s\n", "robot", "resident MB", "PSS MB", "USS MB", "of it own MB",
                        "login to lookups answered");
            std::printf("%-18s %12.1f %8.1f %8.1f %14.1f %24.3f s\n", "desktop (lanxi)", Median(runs, &Run::desktopMb),
                        Median(runs, &Run::desktopPssMb), Median(runs, &Run::desktopUssMb),
                        Median(runs, &Run::desktopOwnMb), Median(runs, &Run::desktopSeconds));
            std::printf("%-18s %12.1f %8.1f %8.1f %14.1f %24.3f s\n", "terminal (cli)", Median(runs, &Run::cliMb),
                        Median(runs, &Run::cliPssMb), Median(runs, &Run::cliUssMb), Median(runs, &Run::cliOwnMb),
                        Median(runs, &Run::cliSeconds));
            std::printf("desktop with the login window open, before the key: %.1f MB resident\n",
                        Median(runs, &Run::loginWindowMb));
            std::printf(
                "(PSS: shared pages divided among the processes mapping them; USS: pages of this process alone;\n"
                " own: heap and stacks; the rest of resident is pages of shared libraries and fonts;\n"
                " the desktop is timed from the Enter key, the terminal from its start)\n");
            // Where the pages lie, in the run whose desktop figure is the median.
            std::vector<Run*> byDesktop;
            for (Run& r : runs) byDesktop.push_back(&r);
            std::sort(byDesktop.begin(), byDesktop.end(), [](Run* a, Run* b) { return a->desktopMb < b->desktopMb; });
            const Run& middle = *byDesktop[1];
            PrintBreakdown("desktop before the login key", middle.loginMappings, 0);
            PrintBreakdown("terminal signed in", middle.cliMappings, 0);
            PrintBreakdown("desktop signed in", middle.desktopMappings, top);
            const double desktopMb = Median(runs, &Run::desktopMb);
            std::printf("desktop / terminal: memory %.2fx, time %.2fx (goal: desktop resident at most %.0f MB)\n",
                        desktopMb / Median(runs, &Run::cliMb),
                        Median(runs, &Run::desktopSeconds) / Median(runs, &Run::cliSeconds), kGoalDesktopMb);
            if (desktopMb > kGoalDesktopMb) {
                std::printf("FAIL: the desktop robot signed in is %.1f MB resident, goal %.0f MB\n", desktopMb,
                            kGoalDesktopMb);
                result = 1;
            } else {
                std::printf("ok: the desktop robot within %.0f MB resident\n", kGoalDesktopMb);
            }
        }
    }
    if (result == 0) fs::remove_all(root);
    else std::fprintf(stderr, "the folders and logs stay in %s\n", root.c_str());
    return result;
}
