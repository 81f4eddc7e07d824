#pragma once
// The command line of lanxi-cli. The password is never taken from it.

#include <optional>
#include <string>
#include <vector>

namespace lanxi {

struct CliOptions {
    std::string Server;   // "host:port": every endpoint role and page there; "" keeps config/system.ini
    std::string Account;  // "" uses the remembered account or asks
    std::string Workdir;       // --workdir: the working folder; "" lets the robot choose
    std::string PasswordFile;  // --password-file: a file of this user's alone holding the password
    int Status = 1;       // the login statuses 0..5
    bool Verbose = false; // the log at debug level, not only warnings
    bool Help = false;
    // The web console: --console [HOST:]PORT, off loopback only with --console-allow-remote
    // and a certificate; --metrics-public serves /metrics without the token.
    std::string Console, ConsoleCert, ConsoleKey;
    bool ConsoleAllowRemote = false, MetricsPublic = false;
    // --explain [--group|--temp] [--from NUMBER] TEXT: explain the answer to TEXT and end.
    bool Explain = false;
    int ExplainChat = 0;      // 0 friend, 1 group (--group), 2 temporary chat (--temp)
    std::string ExplainFrom;  // --from: the sender account the blacklist is checked for
    std::string ExplainText;  // UTF-8, as typed
    // The OneBot endpoint; each given flag turns it on and overrides config/onebot.ini.
    std::string OneBotHttp, OneBotWs;                    // [HOST:]PORT
    std::vector<std::string> OneBotReverse, OneBotPost;  // ws:// and http:// addresses, repeatable
    std::string OneBotTokenFile;                         // the access token's file (first line)
};

// Parses argv (without argv[0]); on a bad command line returns nullopt and sets `error`.
std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args, std::string& error);

// The usage text (UTF-8).
std::string CliUsage();

}  // namespace lanxi
