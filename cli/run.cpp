#include "cli/run.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "app/console_door.h"
#include "app/credentials.h"
#include "app/explain.h"
#include "app/launch.h"
#include "app/log_sink.h"
#include "app/robot_app.h"
#include "app/workdir.h"
#include "cli/options.h"
#include "cli/terminal_input.h"
#include "cli/terminal_screen.h"
#include "console/console.h"
#include "foundation/charsets.h"
#include "foundation/files.h"
#include "foundation/gbk_check.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "onebot/endpoint.h"

namespace lanxi {

namespace {

// Runs the close sequence once, whoever asks first (a signal or "quit"); a second asker
// waits for the process to end.
class Closer {
public:
    void Attach(RobotApp* app) { m_app.store(app, std::memory_order_release); }
    // True for the one caller that is to run the close.
    bool Claim() { return !m_claimed.exchange(true); }
    [[noreturn]] void CloseAndExit() {
        if (!Claim()) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        RunClose();
    }
    [[noreturn]] void RunClose() {
        if (RobotApp* app = m_app.load(std::memory_order_acquire)) app->Close();
        RobotApp::EndProcess(0);
    }

private:
    std::atomic<RobotApp*> m_app{nullptr};
    std::atomic<bool> m_claimed{false};
};

// A descriptor 0, 1 or 2 closed at start would be taken by the next socket or file, and the
// robot's lines would be written into it: each closed one is /dev/null before anything opens.
void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// SIGINT and SIGTERM are taken by one thread with sigwait, so the close sequence runs as
// ordinary code rather than inside a signal handler. Blocked before any other thread starts
// so that every thread inherits the mask.
sigset_t BlockCloseSignals() {
    // SIGTERM is always ours (a service manager stops us with it); an ignored SIGINT, as a
    // shell leaves it for a background command, stays ignored.
    signal(SIGTERM, SIG_DFL);
    // A reader of our output that went away must not end the robot: the write just fails.
    signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

std::string AskAccount(TerminalScreen& screen) {
    for (;;) {
        screen.PrintLine("QQ号码：");
        std::optional<std::string> line = ReadInputLine();
        if (!line) return {};
        std::string account = Trim(*line);
        if (!account.empty() && account.find_first_not_of("0123456789") == std::string::npos) return account;
    }
}

// config/onebot.ini with the command line's --onebot flags over it. False when the endpoint
// was asked for and cannot start: the reason is on standard error and in the log.
bool StartOneBot(RobotApp& app, const CliOptions& options, const std::optional<std::string>& token,
                 onebot::Endpoint& endpoint) {
    std::vector<std::string> warnings;
    onebot::Config config = onebot::ReadConfig({}, warnings);
    for (const std::string& warning : warnings) LogWarning("onebot", "config/onebot.ini: " + warning);
    auto fail = [](const std::string& why) {
        LogError("onebot", why);
        std::fprintf(stderr, "lanxi-cli: %s\n", GbkToUtf8(why).c_str());
        return false;
    };
    bool flags = !options.OneBotHttp.empty() || !options.OneBotWs.empty() || !options.OneBotReverse.empty() ||
                 !options.OneBotPost.empty() || token;
    if (!options.OneBotHttp.empty() && !onebot::ParseListen(options.OneBotHttp, config.httpHost, config.httpPort))
        return fail("--onebot-http takes [HOST:]PORT, not " + options.OneBotHttp);
    if (!options.OneBotWs.empty() && !onebot::ParseListen(options.OneBotWs, config.wsHost, config.wsPort))
        return fail("--onebot-ws takes [HOST:]PORT, not " + options.OneBotWs);
    if (!options.OneBotReverse.empty()) config.reverseUrls = options.OneBotReverse;
    if (!options.OneBotPost.empty()) config.postUrls = options.OneBotPost;
    if (token) config.token = *token;
    if (flags) config.enabled = true;
    if (!config.enabled) return true;
    std::string why;
    if (!endpoint.Start(app, std::move(config), why)) return fail(why);
    return true;
}

[[noreturn]] void CommandLoop(RobotApp& app, TerminalScreen& screen, Closer& closer) {
    while (std::optional<std::string> line = ReadInputLine()) {
        std::string command = Trim(*line);
        if (command.empty()) continue;
        if (command == "quit") closer.CloseAndExit();
        if (command.rfind("status", 0) == 0) {
            std::string index = Trim(command.substr(6));
            if (index.size() == 1 && index[0] >= '0' && index[0] <= '6' && command.size() > 6 &&
                (command[6] == ' ' || command[6] == '\t')) {
                app.ChooseStatus(StatusFromIndex(index[0] - '0'));
                continue;
            }
        }
        screen.PrintLine("未知命令：" + Utf8ToGbk(command) + "（可用：status 0..6，quit）");
    }
    // End of input is not a command: a service without input keeps running until a signal.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int RunCli(int argc, char** argv) {
    OpenClosedStandardDescriptors();
    // Read once and taken out of the environment before anything can start a program.
    std::optional<std::string> environmentPassword = TakeEnvironmentPassword();
    std::string error;
    std::optional<CliOptions> options = ParseCliOptions({argv + 1, argv + argc}, error);
    if (!options) {
        std::fprintf(stderr, "lanxi-cli: %s\n\n%s", error.c_str(), CliUsage().c_str());
        return 2;
    }
    if (options->Help) {
        std::fputs(CliUsage().c_str(), stdout);
        return 0;
    }
    if (options->Explain) {
        std::optional<WorkdirChoice> workdir = EnterWorkdir(options->Workdir, error);
        if (!workdir) {
            std::fprintf(stderr, "lanxi-cli: %s\n", error.c_str());
            return 2;
        }
        signal(SIGPIPE, SIG_IGN);
        InstallStandardLog(options->Verbose);
        const ExplainChat chat = options->ExplainChat == 1   ? ExplainChat::Group
                                 : options->ExplainChat == 2 ? ExplainChat::Temp
                                                             : ExplainChat::Friend;
        Explanation explanation =
            ExplainInFolder({}, LoadSystemConfig({}, {}), chat, Utf8ToGbk(options->ExplainText), options->ExplainFrom);
        // Replies, plugin answers and keywords are outside text: each line stays one line.
        TerminalScreen screen(std::cin, stdout);
        for (const std::string& line : ExplanationLines(explanation)) screen.PrintRow(line);
        std::fflush(stdout);
        return 0;
    }
    // The file is named relative to where the robot was started, so it is read before the
    // robot moves into its working folder.
    if (!options->PasswordFile.empty()) {
        environmentPassword = ReadPasswordFile(options->PasswordFile, error);
        if (!environmentPassword) {
            std::fprintf(stderr, "lanxi-cli: %s\n", error.c_str());
            return 2;
        }
    }
    // The OneBot token's file likewise, and kept as private as the password's.
    std::optional<std::string> oneBotToken;
    if (!options->OneBotTokenFile.empty()) {
        oneBotToken = ReadPasswordFile(options->OneBotTokenFile, error);
        if (!oneBotToken || oneBotToken->empty()) {
            std::fprintf(stderr, "lanxi-cli: --onebot-token-file: %s\n",
                         oneBotToken ? "the first line is empty" : error.c_str());
            return 2;
        }
    }
    std::optional<WorkdirChoice> workdir = EnterWorkdir(options->Workdir, error);
    if (!workdir) {
        std::fprintf(stderr, "lanxi-cli: %s\n", error.c_str());
        return 2;
    }

    sigset_t closeSignals = BlockCloseSignals();
    static Closer closer;
    std::thread([closeSignals] {
        // The first signal starts the close (its logout may take a few seconds); a signal
        // while a close runs, the second one or one after "quit", ends the process at once.
        for (;;) {
            int received = 0;
            if (sigwait(&closeSignals, &received) != 0) continue;
            if (!closer.Claim()) RobotApp::EndProcess(128 + received);
            std::thread([] { closer.RunClose(); }).detach();
        }
    }).detach();

    InstallStandardLog(options->Verbose);
    LogInfo("files", "working folder " + Utf8ToGbk(workdir->Path));

    TerminalScreen screen(std::cin, stdout);
    static PlatformServices platform = LinuxPlatform();
    SystemConfig config = LoadSystemConfig({}, options->Server);
    const std::string consoleAddress = !options->Console.empty() ? options->Console : config.ConsoleAddress;
    // With a console the robot's screen is the console's door, which shows everything on the
    // terminal as before and keeps it for the console.
    static ConsoleDoor door(screen);
    Screen& robotScreen = consoleAddress.empty() ? static_cast<Screen&>(screen) : door;
    auto app = std::make_unique<RobotApp>(robotScreen, platform, config, std::string(), std::move(environmentPassword));
    static std::optional<console::Console> webConsole;
    if (!consoleAddress.empty()) {
        console::ConsoleOptions consoleOptions;
        consoleOptions.allowRemote = options->ConsoleAllowRemote;
        consoleOptions.certFile = options->ConsoleCert;
        consoleOptions.keyFile = options->ConsoleKey;
        consoleOptions.metricsPublic = options->MetricsPublic;
        if (!console::ParseConsoleAddress(consoleAddress, consoleOptions, error)) {
            std::fprintf(stderr, "lanxi-cli: %s\n", error.c_str());
            return 2;
        }
        door.Attach(*app);
        // The console keeps the last entries of every level but debug; the terminal gets
        // what it always got.
        const bool verbose = options->Verbose;
        LogSink terminal = StandardLogSink(stderr, StandardErrorIsJournal());
        SetLogSink(door.TeeLog([verbose, terminal](LogLevel level, std::string_view area, std::string_view text) {
            if (verbose || level >= LogLevel::Warning) terminal(level, area, text);
        }),
                   verbose ? LogLevel::Debug : LogLevel::Info);
        webConsole.emplace(door);
        if (!webConsole->Start(consoleOptions, error)) {
            std::fprintf(stderr, "lanxi-cli: the console cannot start: %s\n", error.c_str());
            return 2;
        }
        const std::string scheme = consoleOptions.certFile.empty() ? "http://" : "https://";
        screen.PrintLine("控制台：" + scheme + consoleOptions.host + ":" + std::to_string(webConsole->Port()) + "/");
        if (webConsole->TokenCreated()) {
            // Only a person at a terminal sees it; a service's output lands in the journal,
            // which is no place for a login token, so the file is named instead.
            const std::string file = Utf8ToGbk(workdir->Path) + "/" + consoleOptions.tokenFile;
            if (::isatty(STDOUT_FILENO))
                screen.PrintLine("控制台登录口令（只显示这一次，保存在 " + file + "）：" + webConsole->Token());
            else screen.PrintLine("控制台登录口令在 " + file + " 里（只有你能读）");
        }
    }

    LoginPrefill login = app->Prefill(options->Account);
    if (login.Account.empty()) {
        std::string account = AskAccount(screen);
        if (account.empty()) return 1;
        login = app->Prefill(account);
    }
    if (login.Source == PasswordSource::None) {
        screen.PrintLine("QQ密码：");
        std::optional<std::string> typed = ReadSecretLine();
        if (!typed) return 1;
        login.Password = Trim(Utf8ToGbk(*typed));
        login.Source = PasswordSource::Typed;
    }

    switch (app->SignIn(login.Account, login.Password, login.Source, StatusFromIndex(options->Status))) {
    case RobotApp::SignInResult::SignedIn:
        break;
    case RobotApp::SignInResult::CaptchaClosed:
        RobotApp::EndProcess(0);
    case RobotApp::SignInResult::Failed:
        return 1;
    case RobotApp::SignInResult::Unreachable:
        // Not a refusal: a service manager starts the robot again later.
        return 3;
    }
    login.Password.assign(login.Password.size(), '\0');
    closer.Attach(app.get());

    app->StartUp();
    // Lives until the process ends (the close ends it without unwinding).
    static onebot::Endpoint oneBot;
    if (!StartOneBot(*app, *options, oneBotToken, oneBot)) return 1;
    screen.PrintLine("开启成功，请对着此Q号发送一条带有‘功能’两字的消息");
    CommandLoop(*app, screen, closer);
}

}  // namespace lanxi
