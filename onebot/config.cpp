// config/onebot.ini: where and how the OneBot endpoint talks.
//
//   [onebot]     enabled (真/假), access_token, require_token (真/假; 假: no token made),
//                heartbeat_interval (ms, 0 none),
//                message_format (string or array), image_folder, send_wait (ms)
//   [http]       listen ([HOST:]PORT; empty: off)
//   [ws]         listen ([HOST:]PORT; empty: off)
//   [ws_reverse] url (ws:// addresses, separated by spaces), reconnect_interval (ms)
//   [http_post]  url (http:// addresses, separated by spaces), secret, timeout (ms)

#include <cctype>
#include <map>
#include <sstream>

#include "foundation/files.h"
#include "foundation/text.h"
#include "onebot/endpoint.h"

namespace lanxi::onebot {

namespace {

// Strips trailing CR, spaces and tabs, so CRLF files read like LF files, then leading spaces and
// tabs.
std::string TrimmedLine(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(start);
}

// Plain digits only, with no sign; at most 9 digits keeps n*10 within int. value is written only
// on success, so the caller's default survives a bad text: "70000" with 1..65535 fails and leaves
// the port as it was.
bool ReadInt(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 9) return false;
    int n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high) return false;
    value = n;
    return true;
}

// Splits on any whitespace; extra spaces give no empty words.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

}  // namespace

bool ParseListen(const std::string& text, std::string& host, int& port) {
    std::string portText = text;
    std::string hostText = "127.0.0.1";
    auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        hostText = text.substr(0, colon);
        portText = text.substr(colon + 1);
        // The size test leaves "[]" as it is, and it is then taken as the host.
        if (hostText.size() > 2 && hostText.front() == '[' && hostText.back() == ']')
            hostText = hostText.substr(1, hostText.size() - 2);
        if (hostText.empty()) return false;
    }
    int value = 0;
    if (!ReadInt(portText, 1, 65535, value)) return false;
    host = hostText;
    port = value;
    return true;
}

Config ParseConfig(const std::string& text, std::vector<std::string>& warnings) {
    // A key repeated in a section keeps its last value; a key before any section header is stored
    // as ".key" and never read.
    std::map<std::string, std::string> values;  // "section.key"
    std::string section;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = TrimmedLine(line);
        // Lines starting with ; or # are comments, checked after trimming so indented comments
        // count too.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        auto eq = line.find('=');
        // A line with neither a section header nor an = sign is skipped without a warning.
        if (eq == std::string::npos) continue;
        values[section + "." + TrimmedLine(line.substr(0, eq))] = TrimmedLine(line.substr(eq + 1));
    }
    auto get = [&](const char* key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    // An empty value keeps the default in Config; a bad one warns and also keeps the default,
    // since ReadInt writes only on success.
    auto number = [&](const char* key, int low, int high, int& into) {
        std::string v = get(key);
        if (!v.empty() && !ReadInt(v, low, high, into))
            warnings.push_back(std::string(key) + "=" + v + ": not a number from " + std::to_string(low) + " to " +
                               std::to_string(high));
    };
    auto listen = [&](const char* key, std::string& host, int& port) {
        std::string v = get(key);
        if (!v.empty() && !ParseListen(v, host, port))
            warnings.push_back(std::string(key) + "=" + v + ": not [HOST:]PORT");
    };
    Config config;
    // Enabled only by exactly 真; any other text, or none, leaves the endpoint off without a
    // warning.
    config.enabled = get("onebot.enabled") == "真";
    config.token = get("onebot.access_token");
    std::string require = get("onebot.require_token");
    // Only 假 turns the requirement off; an empty value keeps Config's default and anything else
    // warns.
    if (require == "假") config.requireToken = false;
    else if (!require.empty() && require != "真") warnings.push_back("onebot.require_token=" + require + ": 真 or 假");
    number("onebot.heartbeat_interval", 0, 3600000, config.heartbeatMs);
    number("onebot.send_wait", 0, 120000, config.sendWaitMs);
    std::string format = get("onebot.message_format");
    // Only "array" switches the format; "" and "string" keep the default.
    if (format == "array") config.arrayFormat = true;
    else if (!format.empty() && format != "string")
        warnings.push_back("onebot.message_format=" + format + ": string or array");
    config.imageFolder = get("onebot.image_folder");
    listen("http.listen", config.httpHost, config.httpPort);
    listen("ws.listen", config.wsHost, config.wsPort);
    config.reverseUrls = Words(get("ws_reverse.url"));
    // Limits of the form 100 to 3600000, so a reconnect or POST timeout below 100 is refused with
    // a warning.
    number("ws_reverse.reconnect_interval", 100, 3600000, config.reconnectMs);
    config.postUrls = Words(get("http_post.url"));
    config.secret = get("http_post.secret");
    number("http_post.timeout", 100, 120000, config.postTimeoutMs);
    return config;
}

// A missing or unreadable file gives the default Config and no warning; the token file path is set
// in every case.
Config ReadConfig(const std::string& folder, std::vector<std::string>& warnings) {
    std::string bytes;
    const std::string path = folder + "config/onebot.ini";
    FileResult read = ReadWholeFile(path, bytes);
    Config config;
    if (read.ok) config = ParseConfig(bytes, warnings);
    config.tokenFile = folder + "config/onebot.token";
    // File ownership is checked only when the file holds a token or secret; a failed check fills
    // refusal, and Endpoint::Start then refuses to run.
    if (!config.token.empty() || !config.secret.empty()) {
        OwnershipCheck check = CheckPrivateFile(DiskName(path));
        if (!check.ok)
            config.refusal = path + " holds the access token or secret, and " + check.problem + ": " + check.fix;
    }
    return config;
}

}  // namespace lanxi::onebot
