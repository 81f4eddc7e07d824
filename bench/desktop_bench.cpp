// The desktop robot signed in with 1,000 friends and 200 groups: its resident memory and
// the time from the login click until both lists are filled (every row's account number in),
// next to the terminal robot's figures from the same run against the same stand-in.
// The stand-in runs as a child process so that neither robot's figure carries its memory.
//
//   bench_desktop [--breakdown N]   (finds lanxi-sim and lanxi-cli in the build folder;
//                                    N: list the desktop's N largest mappings too)

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ui/contact_list_model.h"
#include "ui/desktop.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

namespace {

constexpr int kFriends = 1000, kGroups = 200;
const char* kAccount = "2483577968";
const char* kPassword = "lanxi-bench";

// A memory figure of a process in MB from /proc: "VmRSS" (all resident pages, shared
// libraries and fonts included) or "RssAnon" (the process's own heap and stacks).
double MemoryMb(pid_t pid, const std::string& key = "VmRSS") {
    std::ifstream status("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}
double ResidentMb(pid_t pid) { return MemoryMb(pid); }

// Resident kB per mapping from /proc/<pid>/smaps, by path ("[heap]", "[stack]", "" for other
// anonymous maps), with the anonymous part (written pages, including a library's data).
struct Resident {
    double kb = 0, anonymousKb = 0;
};
std::map<std::string, Resident> ResidentByMapping(pid_t pid) {
    std::ifstream smaps("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/smaps");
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

// Starts `argv` with stdout to a pipe (or /dev/null) in `folder`, with `password` in its
// environment when given.
pid_t Spawn(const std::vector<std::string>& args, const std::string& folder, int* out, const char* password) {
    int pipeFds[2] = {-1, -1};
    if (out && pipe(pipeFds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out ? pipeFds[1] : null, 1);
        dup2(null, 2);
        if (password) setenv("LANXI_PASSWORD", password, 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (out) {
        close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return pid;
}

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

// Account-number lookups the stand-in has answered since its records were cleared.
int Lookups(const std::string& base) {
    std::string requests = Get(base + "/_sim/requests");
    int count = 0;
    for (std::size_t at = requests.find("get_friend_uin2"); at != std::string::npos;
         at = requests.find("get_friend_uin2", at + 1))
        ++count;
    return count;
}

bool Filled(lanxi::ui::ContactListModel& list, int rows) {
    if (list.rowCount() != rows) return false;
    for (int r = 0; r < rows; ++r)
        if (list.Cell(r, 1).isEmpty()) return false;
    return true;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int top = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--breakdown") top = std::atoi(argv[i + 1]);
    lanxi::ui::MessageBox::SetTestMode(true);
    const std::string bin = LANXI_BINARY_DIR;
    namespace fs = std::filesystem;
    std::string work = (fs::temp_directory_path() / "lanxi-bench-desktop-XXXXXX").string();
    if (!mkdtemp(work.data())) return 1;
    fs::create_directories(work + "/desktop");
    fs::create_directories(work + "/cli");
    WriteSeed(work + "/seed.json");

    int simOut = -1;
    pid_t sim = Spawn({bin + "/lanxi-sim", "--port", "0", "--quiet", "--seed", work + "/seed.json"}, "", &simOut, nullptr);
    char line[256] = {};
    FILE* simLines = fdopen(simOut, "r");
    int port = 0;
    if (!simLines || !std::fgets(line, sizeof line, simLines) || std::sscanf(line, "lanxi-sim listening on 127.0.0.1:%d", &port) != 1) {
        std::fprintf(stderr, "the stand-in did not start (%s/lanxi-sim)\n", bin.c_str());
        return 1;
    }
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string base = "http://" + address;
    std::printf("signed in with %d friends and %d groups, stand-in %s\n", kFriends, kGroups, address.c_str());

    // The desktop robot, in this process.
    std::map<std::string, Resident> loginMappings, desktopMappings, cliMappings;
    double desktopSeconds = -1, desktopMb = 0, loginWindowMb = 0, desktopOwnMb = 0, cliOwnMb = 0;
    {
        lanxi::ui::DesktopOptions options;
        options.Server = address;
        options.Folder = work + "/desktop/";
        options.EndProcess = [](int) {};
        lanxi::ui::Desktop desktop(options);
        desktop.Start();
        desktop.Login().findChild<QLineEdit*>(QStringLiteral("编辑框1"))->setText(QString::fromLatin1(kAccount));
        desktop.Login().findChild<QLineEdit*>(QStringLiteral("编辑框2"))->setText(QString::fromLatin1(kPassword));
        QTest::qWait(300);
        loginWindowMb = ResidentMb(0);
        loginMappings = ResidentByMapping(0);
        QElapsedTimer clock;
        clock.start();
        desktop.Login().findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
        bool filled = WaitUntil([&] {
            return desktop.Main() && Filled(desktop.Main()->Friends(), kFriends) && Filled(desktop.Main()->Groups(), kGroups);
        }, 120000);
        desktopSeconds = filled ? clock.nsecsElapsed() / 1e9 : -1;
        QTest::qWait(1000);  // settled: polling, idle workers
        desktopMb = ResidentMb(0);
        desktopOwnMb = MemoryMb(0, "RssAnon");
        desktopMappings = ResidentByMapping(0);
    }

    // The terminal robot, a child process, against the same stand-in.
    Get(base + "/_sim/records/clear", "{}");
    auto start = std::chrono::steady_clock::now();
    pid_t cli = Spawn({bin + "/cli/lanxi-cli", "--server", address, "--account", kAccount}, work + "/cli", nullptr, kPassword);
    double cliSeconds = -1, cliMb = 0;
    // Asked every 50 ms: the record is large, and asking more often would slow the stand-in.
    for (int i = 0; i < 2400; ++i) {
        if (Lookups(base) >= kFriends + kGroups) {
            cliSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
        usleep(50000);
    }
    usleep(1000000);
    cliMb = ResidentMb(cli);
    cliOwnMb = MemoryMb(cli, "RssAnon");
    cliMappings = ResidentByMapping(cli);
    kill(cli, SIGTERM);
    waitpid(cli, nullptr, 0);
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    fs::remove_all(work);

    std::printf("%-18s %12s %14s %22s\n", "robot", "resident MB", "of it own MB", "login to lists filled");
    std::printf("%-18s %12.1f %14.1f %20.3f s\n", "desktop (lanxi)", desktopMb, desktopOwnMb, desktopSeconds);
    std::printf("%-18s %12.1f %14.1f %20.3f s\n", "terminal (cli)", cliMb, cliOwnMb, cliSeconds);
    std::printf("desktop before the login click (Qt, fonts, login window): %.1f MB resident\n", loginWindowMb);
    std::printf("(own: heap and stacks; the rest of resident is pages of shared libraries and fonts)\n");
    PrintBreakdown("desktop before the login click", loginMappings, 0);
    PrintBreakdown("terminal signed in", cliMappings, 0);
    PrintBreakdown("desktop signed in", desktopMappings, top);
    if (cliMb > 0 && cliSeconds > 0)
        std::printf("desktop / terminal: memory %.2fx, time %.2fx (goal: desktop at most 50 MB)\n", desktopMb / cliMb,
                    desktopSeconds / cliSeconds);
    return desktopSeconds > 0 && cliSeconds > 0 ? 0 : 1;
}
