// What the roles' answers are made of, and the checks several roles share.

#include <algorithm>

#include "sim/answers.h"

namespace lanxi::sim {

const char* const kScriptType = "application/x-javascript; charset=utf-8";
const char* const kJsonType = "text/plain; charset=utf-8";

std::string Param(const std::map<std::string, std::string>& form, const std::string& key) {
    auto it = form.find(key);
    return it == form.end() ? "" : it->second;
}

Answer Script(const std::string& body, std::vector<std::string> cookies) {
    Answer a;
    a.contentType = kScriptType;
    a.body = body;
    a.cookies = std::move(cookies);
    return a;
}

Answer Channel(const Json& json) {
    Answer a;
    a.contentType = kJsonType;
    a.body = DumpAscii(json) + "\r\n";
    return a;
}

Answer ChannelError(int retcode) {
    Json j;
    j["retcode"] = retcode;
    // Retcode 121, the one given for a replaced session, carries a "t" field instead of "errmsg".
    if (retcode == 121) {
        j["t"] = "0";
    } else {
        j["errmsg"] = "";
    }
    return Channel(j);
}

Answer ChannelOk() {
    Json j;
    j["retcode"] = 0;
    j["result"] = "ok";
    return Channel(j);
}

Answer ContactAnswer(const Json& json) {
    Answer a;
    a.contentType = kJsonType;
    a.body = DumpUtf8(json);
    return a;
}

Answer ContactError(int retcode) {
    Json j;
    j["retcode"] = retcode;
    return ContactAnswer(j);
}

Answer Page(const std::string& html, int status) {
    Answer a;
    a.status = status;
    a.contentType = "text/html; charset=utf-8";
    a.body = html;
    return a;
}
std::map<std::string, std::string> FormOf(const httplib::Request& req) {
    // A GET yields no form fields, so CheckSession then falls back to the query.
    if (req.method != "POST") return {};
    return ParseForm(req.body);
}

Json RJson(const std::map<std::string, std::string>& form) {
    auto it = form.find("r");
    if (it == form.end()) return Json();
    // Parsing with exceptions off turns bad JSON into a discarded value, which is not an object
    // and so comes back as null.
    Json r = Json::parse(it->second, nullptr, false);
    return r.is_object() ? r : Json();
}

std::string RField(const Json& r, const char* key) {
    if (!r.is_object() || !r.contains(key)) return "";
    return TextOf(r[key]);
}

// as form fields and inside r (POST); all that are given must agree.
SessionCheck CheckSession(World& world, const httplib::Request& req, const std::map<std::string, std::string>& form,
                          const Json& r) {
    // Each of clientid and psessionid comes from the first non-empty source in the order form
    // field, r, query. Example: form clientid "5" with r clientid "6" picks "5", then the
    // agreement check sees r's "6" differ and returns the default check, with no account and
    // retcode 103.
    auto query = QueryOf(req);
    std::string clientid = Param(form, "clientid");
    std::string psessionid = Param(form, "psessionid");
    if (clientid.empty()) clientid = RField(r, "clientid");
    if (psessionid.empty()) psessionid = RField(r, "psessionid");
    if (clientid.empty()) clientid = Param(query, "clientid");
    if (psessionid.empty()) psessionid = Param(query, "psessionid");
    if ((!RField(r, "psessionid").empty() && RField(r, "psessionid") != psessionid) ||
        (!RField(r, "clientid").empty() && RField(r, "clientid") != clientid)) {
        return {};
    }
    SessionCheck check;
    check.account = world.AccountBySession(psessionid);
    if (!check.account) {
        // An unknown psessionid that a later login or a kick replaced answers 121; any other
        // unknown one keeps 103.
        if (world.replaced.count(psessionid)) check.retcode = 121;
        return check;
    }
    // A known psessionid paired with a different clientid gives no account, and the retcode stays
    // 103.
    if (check.account->session.clientid != clientid) check.account = nullptr;
    return check;
}

bool HasPicture(const AccountState& account, const std::string& name) {
    return std::any_of(account.pictures.begin(), account.pictures.end(), [&](const Picture& p) { return p.name == name; });
}

}  // namespace lanxi::sim
