/*
 * Turns lanxi-cli's argument list into a CliOptions value in one left-to-right pass, and supplies
 * the UTF-8 usage text. Any word not starting with "-", and every word after the first "--", is
 * the single message to explain. A flag takes its value either inline after "=" (only for words
 * starting with "--") or from the next word. Each value is checked where it is read, and the first
 * problem ends the parse with its message in error. The explain-only arguments are checked against
 * --explain after the pass, so their order on the line does not matter.
 */
#include "cli/options.h"

#include <algorithm>
#include <cctype>

#include "foundation/text.h"
#include "onebot/endpoint.h"

namespace lanxi {

std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args, std::string& error) {
    CliOptions options;
    // haveText allows only one message, onlyText is set by the first "--", and chatGiven lets only
    // one of --group and --temp through. A repeated single-valued flag overwrites the earlier
    // value, while --onebot-ws-reverse and --onebot-post add to their lists.
    bool haveText = false, onlyText = false, chatGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        // The message may itself start with "-": after "--" everything is text.
        if (!onlyText && name == "--") {
            onlyText = true;
            continue;
        }
        // An empty word counts as text too, so "" becomes the message and takes the one message
        // slot.
        if (onlyText || name.empty() || name[0] != '-') {
            if (haveText) {
                error = "only one message may be explained: " + args[i];
                return std::nullopt;
            }
            options.ExplainText = name;
            haveText = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // Only words starting with "--" split at the first "=": "--server=a:1" gives name
        // "--server" and value "a:1", while "-v=x" stays whole and ends as an unknown argument.
        if (std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            options.Help = true;
            continue;
        }
        if (name == "--verbose" || name == "-v") {
            options.Verbose = true;
            continue;
        }
        // --explain only sets the flag, since its text arrives as a free word. --group and --temp
        // both write ExplainChat, so a second one of either, the same flag twice included, is
        // refused.
        if (name == "--explain" || name == "--group" || name == "--temp") {
            if (name == "--explain") {
                options.Explain = true;
            } else {
                if (chatGiven) {
                    error = "--group and --temp exclude each other";
                    return std::nullopt;
                }
                chatGiven = true;
                options.ExplainChat = name == "--group" ? 1 : 2;
            }
            continue;
        }
        if (name == "--console-allow-remote" || name == "--metrics-public") {
            (name == "--metrics-public" ? options.MetricsPublic : options.ConsoleAllowRemote) = true;
            continue;
        }
        if (name == "--console" || name == "--console-cert" || name == "--console-key") {
            // When a console flag is last on the line, value stays empty and gets the "needs a
            // value" error, as an inline "--console=" does.
            if (!inlineValue && i + 1 < args.size()) value = args[++i];
            if (value.empty()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            (name == "--console"        ? options.Console
             : name == "--console-cert" ? options.ConsoleCert
                                        : options.ConsoleKey) = value;
            continue;
        }
        // Every remaining flag that takes a value is listed here, so any other word starting with
        // "-" ends the parse as unknown. This includes a message starting with "-" that does not
        // come after "--".
        const bool oneBot = name == "--onebot-http" || name == "--onebot-ws" || name == "--onebot-ws-reverse" ||
                            name == "--onebot-post" || name == "--onebot-token-file";
        if (name != "--server" && name != "--account" && name != "--status" && name != "--workdir" &&
            name != "--password-file" && name != "--from" && !oneBot) {
            error = "unknown argument: " + args[i];
            return std::nullopt;
        }
        // A value given as a separate word is the next word, whatever it looks like: "--account
        // --verbose" takes "--verbose" as the account, which then fails the digit check.
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        if (oneBot) {
            if (value.empty()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            std::string host;
            int port = 0;
            // Only the two listening addresses are checked here, by the endpoint's own parser into
            // throwaway host and port. Reverse and post URLs and the token file are stored as
            // given.
            if ((name == "--onebot-http" || name == "--onebot-ws") && !onebot::ParseListen(value, host, port)) {
                error = name + " takes [HOST:]PORT with a port from 1 to 65535, not " + value;
                return std::nullopt;
            }
            if (name == "--onebot-http") options.OneBotHttp = value;
            else if (name == "--onebot-ws") options.OneBotWs = value;
            else if (name == "--onebot-ws-reverse") options.OneBotReverse.push_back(value);
            else if (name == "--onebot-post") options.OneBotPost.push_back(value);
            else options.OneBotTokenFile = value;
        } else if (name == "--workdir" || name == "--password-file") {
            if (value.empty()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            (name == "--workdir" ? options.Workdir : options.PasswordFile) = value;
        } else if (name == "--server") {
            // The port is what follows the last colon, so a host holding colons keeps them:
            // "::1:8080" splits into "::1" and "8080". A leading colon (no host) or a port with
            // other characters is refused.
            std::size_t colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0 || !IsDecimalDigits(value.substr(colon + 1))) {
                error = "--server takes HOST:PORT, not " + value;
                return std::nullopt;
            }
            // A port the URL parser cannot take would silently become port 80.
            std::string port = value.substr(colon + 1);
            // Leading zeros are stripped before the range check, so "00080" counts as 80. For "0"
            // or "000", find_first_not_of gives npos, min turns that into the whole length, and
            // the empty result is refused below as port 0.
            port.erase(0, std::min(port.find_first_not_of('0'), port.size()));
            // The five-digit limit keeps stol from overflowing on long digit strings: "99999" is
            // parsed and refused by value, "123456" by length.
            if (port.empty() || port.size() > 5 || std::stol(port) > 65535) {
                error = "--server takes a port from 1 to 65535, not " + value.substr(colon + 1);
                return std::nullopt;
            }
            options.Server = value;
        } else if (name == "--account" || name == "--from") {
            // Up to 11 decimal digits, kept as typed, leading zeros included.
            if (!IsDecimalDigits(value) || value.size() > 11) {
                error = name + " takes an account number of at most 11 digits, not " + value;
                return std::nullopt;
            }
            (name == "--account" ? options.Account : options.ExplainFrom) = value;
        } else {
            // Only --status reaches this branch. The value must be exactly one character from '0'
            // to '5', so "01" is refused; "3" gives Status 3.
            if (value.size() != 1 || value[0] < '0' || value[0] > '5') {
                error = "--status takes a login status from 0 to 5, not " + value;
                return std::nullopt;
            }
            options.Status = value[0] - '0';
        }
    }
    // Text, --group, --temp or --from without --explain are refused. Stray text is reported as an
    // unknown argument, because without --explain every bare word is one.
    if (!options.Explain && (haveText || chatGiven || !options.ExplainFrom.empty())) {
        error = haveText ? "unknown argument: " + options.ExplainText : "--group, --temp and --from go with --explain";
        return std::nullopt;
    }
    // An empty word still counts as the text, so "--explain ''" passes with an empty message.
    if (options.Explain && !haveText) {
        error = "--explain needs the message to explain";
        return std::nullopt;
    }
    return options;
}

// The u8 prefix makes the bytes UTF-8 whatever literal encoding the program is compiled with, and
// it carries over to the adjacent plain literals concatenated with it. The cast turns the char8_t
// array into const char* for std::string.
std::string CliUsage() {
    // The program is compiled for GBK literals; the terminal takes UTF-8.
    return reinterpret_cast<const char*>(
        u8"usage: lanxi-cli [--workdir DIR] [--server HOST:PORT] [--account NUMBER] [--status INDEX]\n"
        "                 [--password-file FILE] [--verbose]\n"
        "                 [--console [HOST:]PORT [--console-allow-remote --console-cert FILE --console-key FILE]]\n"
        "                 [--metrics-public]\n"
        "                 [--onebot-http [HOST:]PORT] [--onebot-ws [HOST:]PORT] [--onebot-ws-reverse URL]\n"
        "                 [--onebot-post URL] [--onebot-token-file FILE]\n"
        "       lanxi-cli [--workdir DIR] --explain [--group|--temp] [--from NUMBER] TEXT\n"
        "\n"
        "Runs the robot in its working folder (config/, plugin/ and 岚汐配置文件/ are read there):\n"
        "DIR when given, else the current directory when it holds config/, else\n"
        "$XDG_DATA_HOME/lanxi (~/.local/share/lanxi). A folder the robot chooses or is given gets\n"
        "the missing default settings files and an empty plugin/ on its first start.\n"
        "\n"
        "  --workdir DIR       run in DIR (created when missing)\n"
        "  --server HOST:PORT  send every request of the web service to this host (a stand-in);\n"
        "                      without it the hosts of config/system.ini are used\n"
        "  --account NUMBER    the QQ account; default: the remembered one, else it is asked for\n"
        "  --status INDEX      login status: 0 Q我吧, 1 在线 (default), 2 离开, 3 忙碌, 4 勿扰, 5 隐身\n"
        "  --password-file FILE  read the password from the first line of FILE, which only you\n"
        "                      may read (chmod 600)\n"
        "  --verbose           log everything to standard error (default: warnings and errors)\n"
        "  --console [HOST:]PORT  serve the web console there (host default 127.0.0.1; also\n"
        "                      系统/控制台地址 in config/system.ini, off by default). Its login token is\n"
        "                      in console.token in the working folder, made at first start and printed\n"
        "                      then if standard output is a terminal (else the file is named)\n"
        "  --console-allow-remote  let the console listen off loopback; needs --console-cert FILE and\n"
        "                      --console-key FILE (PEM): the console then speaks only TLS\n"
        "  --metrics-public    serve /metrics without the token (the console then stays on loopback)\n"
        "  --onebot-http [HOST:]PORT   serve the OneBot v11 HTTP API (host default 127.0.0.1)\n"
        "  --onebot-ws [HOST:]PORT     serve OneBot v11 forward WebSocket (/, /api, /event)\n"
        "  --onebot-ws-reverse URL     connect to a OneBot v11 reverse WebSocket (ws://...; repeatable)\n"
        "  --onebot-post URL           POST OneBot v11 events to URL (http://...; repeatable)\n"
        "  --onebot-token-file FILE    the OneBot access token: the first line of FILE\n"
        "                      Each --onebot flag turns the endpoint on and overrides config/onebot.ini;\n"
        "                      an address off loopback needs an access token\n"
        "  --explain TEXT      print what the robot would answer TEXT from a friend and why, step\n"
        "                      by step (blacklist, commands, plugins, keywords, tie, chance), and\n"
        "                      end; reads the folder's settings, library and plugins, signs nothing\n"
        "                      in and sends nothing (a text starting with - goes after --)\n"
        "  --group, --temp     explain TEXT as a group or a temporary-chat message\n"
        "  --from NUMBER       the sender's account, for the blacklist\n"
        "\n"
        "The password comes from --password-file, else from LANXI_PASSWORD, else from the Secret\n"
        "Service, else it is asked for on the terminal without echo. It is never taken from the\n"
        "command line.\n"
        "\n"
        "Exit codes: 0 logged out (quit, SIGINT, SIGTERM) or --help; 1 sign-in refused or failed;\n"
        "2 bad command line, unusable password file or working folder; 3 the login service did\n"
        "not answer (trying later may succeed); 128+N a second signal N.\n"
        "\n"
        "Commands on standard input, one a line:\n"
        "  status N   change the status (0..6, 6 离线); while offline, sign in again with it\n"
        "  quit       log out and end\n"
        "SIGINT and SIGTERM log out and end too. End of input is not a command.\n");
}

}  // namespace lanxi
