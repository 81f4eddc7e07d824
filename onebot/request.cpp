/*
 * Reads what a client sends before any of it reaches the robot. A nesting pre-check guards JSON
 * parsing, a request object is split into action, parameters and echo, and form bodies are decoded
 * into ordered fields. ParseOutsideJson runs NestingWithin first, so no value is built for text
 * that nests too deep. ReadRequest strips the "_async" ending, so the action it yields is the bare
 * name that the action table lists.
 */
#include "onebot/request.h"

#include <cctype>
#include <set>
#include <string_view>

namespace lanxi::onebot {

namespace {

const std::set<std::string> kActions = {
    "send_private_msg", "send_group_msg", "send_msg",          "get_login_info",        "get_friend_list",
    "get_group_list",   "get_group_info", "get_stranger_info", "set_group_add_request", "get_status",
    "get_version_info", "can_send_image", "can_send_record",
};

}  // namespace

// Only openings count toward the limit. A closer at depth 0 is ignored, so unbalanced text is left
// for the parser to reject. With most = 1, "[[1]]" fails at its second "[" while "[1],[2]" passes.
bool NestingWithin(std::string_view text, std::size_t most) {
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        // Inside a string every byte is skipped. A backslash makes the next byte inert, so an
        // escaped quote does not end the string, and a "[" inside a string never counts.
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > most) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

nlohmann::json ParseOutsideJson(std::string_view text) {
    if (!NestingWithin(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    // The non-throwing parse: malformed text gives a discarded value, the same kind of value the
    // nesting check returns.
    return nlohmann::json::parse(text, nullptr, false);
}

// rfind from position 0 only tests the prefix, so "get_status" and "can_send_image" count as
// reading while "send_msg" does not.
bool ReadOnlyAction(const std::string& action) { return action.rfind("get_", 0) == 0 || action.rfind("can_", 0) == 0; }

ActionRequest ReadRequest(const nlohmann::json& request) {
    ActionRequest read;
    if (!request.is_object()) return read;
    if (request.contains("action") && request["action"].is_string()) read.action = request["action"].get<std::string>();
    if (request.contains("params")) read.params = request["params"];
    if (request.contains("echo")) read.echo = request["echo"];
    // The name needs more than six characters, so a bare "_async" stays an action of that name.
    // "send_msg_async" becomes "send_msg" with async set.
    read.async = read.action.size() > 6 && read.action.compare(read.action.size() - 6, 6, "_async") == 0;
    if (read.async) read.action.resize(read.action.size() - 6);
    return read;
}

bool KnownAction(const std::string& action) { return kActions.count(action) > 0; }

std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    auto decode = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // A "+" becomes a space, and "%" followed by two hex digits becomes one byte. A "%"
            // without two hex digits stays as typed.
            if (text[i] == '+') out += ' ';
            else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                     std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else out += text[i];
        }
        return out;
    };
    std::string_view rest = body;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        // A pair without "=" is dropped, and a trailing "&" ends the loop with nothing more:
        // "a=1&b&" gives only ("a","1").
        if (eq != std::string_view::npos) fields.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return fields;
}

}  // namespace lanxi::onebot
