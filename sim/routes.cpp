// The endpoint roles: sign-in, channel, contacts, group administration, custom faces, pages.

#include <algorithm>
#include <chrono>
#include <ctime>

#include "sim/picture.h"
#include "sim/server_impl.h"

namespace lanxi::sim {
namespace {

const char* kScriptType = "application/x-javascript; charset=utf-8";
const char* kJsonType = "text/plain; charset=utf-8";

std::string Param(const std::map<std::string, std::string>& form, const std::string& key) {
    auto it = form.find(key);
    return it == form.end() ? "" : it->second;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The registrable parent of the host the client named ("ssl.login.example.com" gives
// "example.com"), so that the sign-in cookies reach the other roles; none for a bare name
// or an address.
std::string ParentDomain(const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    if (!host.empty() && host[0] == '[') return "";
    host = host.substr(0, host.find(':'));
    if (host.find_first_not_of("0123456789.") == std::string::npos) return "";
    std::size_t last = host.rfind('.');
    if (last == std::string::npos || last == 0) return "";
    std::size_t second = host.rfind('.', last - 1);
    if (second == std::string::npos) return "";
    return host.substr(second + 1);
}

std::string CookieLine(const std::string& name, const std::string& value, const std::string& domain,
                       bool expired = false) {
    std::string line = name + "=" + value + ";";
    if (expired) line += " EXPIRES=Fri, 02-Jan-1970 00:00:00 GMT;";
    line += " PATH=/;";
    if (!domain.empty()) line += " DOMAIN=" + domain + ";";
    return line;
}

Answer Script(const std::string& body, std::vector<std::string> cookies = {}) {
    Answer a;
    a.contentType = kScriptType;
    a.body = body;
    a.cookies = std::move(cookies);
    return a;
}

// Channel answers end in CR LF and write non-ASCII as backslash-u escapes.
Answer Channel(const Json& json) {
    Answer a;
    a.contentType = kJsonType;
    a.body = DumpAscii(json) + "\r\n";
    return a;
}

Answer ChannelError(int retcode) {
    Json j;
    j["retcode"] = retcode;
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

// Contact answers carry UTF-8 as it is.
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

Answer Page(const std::string& html, int status = 200) {
    Answer a;
    a.status = status;
    a.contentType = "text/html; charset=utf-8";
    a.body = html;
    return a;
}

const char* LoginMessage(int code) {
    switch (code) {
        case 1: return "登录失败，请稍后再试。(10000)";
        case 2: return "您的号码已经过期。";
        case 3: return "您输入的帐号或密码不正确，请重新输入。";
        case 4: return "您输入的验证码不正确，请重新输入。";
        case 5: return "校验失败，请稍后再试。";
        case 6: return "密码错误，如果您刚修改过密码，请稍后再登录。";
        case 7: return "很遗憾，网络连接出现异常，请您稍后再试。(933238208)";
        case 8:
        case 16: return "您的IP输入错误次数过多，请稍后再试。";
        case 9:
        case 10:
        case 11: return "您输入的帐号有误。";
        case 12: return "您的号码已过期。";
        case 24: return "很遗憾，网络连接出现异常，请您检查是否禁用cookies。(3972006392)";
        case 71: return "您的帐号由于异常禁止登录，请联系客服。(2009081021)";
        default: return "登录失败。";
    }
}

std::string LoginFailure(int code, const std::string& account) {
    return "ptuiCB('" + std::to_string(code) + "','0','','0','" + LoginMessage(code) + "', '" + account + "');\r\n";
}

// The body of a POST form, whatever content type the client declared.
std::map<std::string, std::string> FormOf(const httplib::Request& req) {
    if (req.method != "POST") return {};
    return ParseForm(req.body);
}

Json RJson(const std::map<std::string, std::string>& form) {
    auto it = form.find("r");
    if (it == form.end()) return Json();
    Json r = Json::parse(it->second, nullptr, false);
    return r.is_object() ? r : Json();
}

std::string RField(const Json& r, const char* key) {
    if (!r.is_object() || !r.contains(key)) return "";
    return TextOf(r[key]);
}

}  // namespace

// ---- sign-in -------------------------------------------------------------------------

Answer Server::Impl::Check(const httplib::Request& req) {
    auto query = QueryOf(req);
    std::string account = Param(query, "uin");
    std::string domain = ParentDomain(req);
    std::vector<std::string> cookies = {CookieLine("confirmuin", "0", domain),
                                        CookieLine("ptvfsession", RandomHex(96), domain),
                                        CookieLine("ptisp", "ctc", domain)};
    if (!IsDigits(account)) return Script("ptui_checkVC('1','');\r\n", cookies);
    std::lock_guard guard(lock);
    AccountState* state = world.Account(account);
    if (state && state->info.captcha) {
        state->checkToken = RandomHex(48);
        return Script("ptui_checkVC('1','" + state->checkToken + "');\r\n", cookies);
    }
    std::string code = "!" + RandomFrom(kCaptchaAlphabet, 3);
    if (state) state->verifyCode = code;
    return Script("ptui_checkVC('0','" + code + "');\r\n", cookies);
}

Answer Server::Impl::GetImage(const httplib::Request& req) {
    auto query = QueryOf(req);
    std::string account = Param(query, "uin");
    std::string code = RandomFrom(kCaptchaAlphabet, 4);
    std::string session = RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 80);
    {
        std::lock_guard guard(lock);
        AccountState* state = world.Account(account);
        if (state) {
            state->captchaCode = code;
            state->verifySession = session;
        }
    }
    Answer a;
    a.contentType = "image/png";
    a.body = CaptchaPng(code);
    a.cookies = {CookieLine("verifysession", session, ParentDomain(req))};
    return a;
}

Answer Server::Impl::Login(const httplib::Request& req) {
    auto query = QueryOf(req);
    std::string account = Param(query, "u");
    std::string digest = Param(query, "p");
    std::string code = Param(query, "verifycode");
    if (!IsDigits(account) || digest.empty() || Param(query, "aid") != "1003903") {
        return Script(LoginFailure(7, account));
    }
    auto cookies = CookiesOf(req);
    std::lock_guard guard(lock);
    AccountState* state = world.Account(account);
    if (!state) return Script(LoginFailure(3, account));
    if (state->forcedCode != 0) return Script(LoginFailure(state->forcedCode, account));
    if (state->info.captcha) {
        // The typed code belongs to the picture that set this verifysession cookie.
        if (state->captchaCode.empty() || cookies["verifysession"] != state->verifySession ||
            Upper(code) != state->captchaCode) {
            return Script(LoginFailure(4, account));
        }
    } else if (state->verifyCode.empty() || Upper(code) != Upper(state->verifyCode)) {
        return Script(LoginFailure(4, account));
    }
    if (digest != PasswordDigest(account, state->info.password, code)) return Script(LoginFailure(3, account));

    state->captchaCode.clear();
    state->verifyCode.clear();
    state->ptwebqq = RandomHex(64);
    state->skey = "@" + RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 9);
    std::string domain = ParentDomain(req);
    std::string o = "o0" + account;
    // The order of the real answer, ptwebqq last; the empty expired ones are part of it too.
    std::vector<std::string> lines = {
        CookieLine("pt2gguin", o, domain),
        CookieLine("uin", o, domain),
        CookieLine("skey", state->skey, domain),
        CookieLine("ETK", "", domain),
        CookieLine("superuin", o, domain),
        CookieLine("superkey", RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-*", 44), domain),
        CookieLine("supertoken", std::to_string(RandomBetween(100000000, 999999999)), domain),
        CookieLine("ptisp", "ctc", domain),
        CookieLine("RK", RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+", 10), domain),
        CookieLine("ptuserinfo", RandomHex(12), domain),
        CookieLine("ptcz", RandomHex(64), domain),
        CookieLine("airkey", "", domain, true),
        CookieLine("ptwebqq", state->ptwebqq, domain),
    };
    std::string host = req.get_header_value("Host");
    std::string body = "ptuiCB('0','0','http://" + host + "/check_sig?pttype=1&uin=" + account +
                       "&service=login&nodirect=0&ptsig=" + RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-", 44) +
                       "&s_url=http%3A%2F%2F" + host + "%2Floginproxy.html%3Flogin2qq%3D1%26webqq_type%3D10&f_url=&ptlang=2052"
                       "&ptredirect=100&aid=1003903&daid=164&j_later=0&low_login_hour=0&regmaster=0&pt_login_type=1"
                       "&pt_aid=0&pt_aaid=0&pt_light=0','0','登录成功！', '" + state->info.nick + "');\r\n";
    return Script(body, lines);
}

// ---- channel -------------------------------------------------------------------------

namespace {

struct SessionCheck {
    AccountState* account = nullptr;
    int retcode = 103;
};

// Every channel request names its session by clientid and psessionid, in the query (GET) or
// as form fields and inside r (POST); all that are given must agree.
SessionCheck CheckSession(World& world, const httplib::Request& req, const std::map<std::string, std::string>& form,
                          const Json& r) {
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
        if (world.replaced.count(psessionid)) check.retcode = 121;
        return check;
    }
    if (check.account->session.clientid != clientid) check.account = nullptr;
    return check;
}

}  // namespace

Answer Server::Impl::ChannelLogin(const httplib::Request& req) {
    auto form = FormOf(req);
    Json r = RJson(form);
    if (r.is_null()) return ChannelError(100005);
    std::string ptwebqq = RField(r, "ptwebqq");
    std::string clientid = RField(r, "clientid");
    std::string status = RField(r, "status");
    static const std::vector<std::string> statuses = {"callme", "online", "away", "busy", "silent", "hidden", "offline"};
    if (!IsDigits(clientid) || Param(form, "clientid") != clientid ||
        std::find(statuses.begin(), statuses.end(), status) == statuses.end()) {
        return ChannelError(100005);
    }
    auto cookies = CookiesOf(req);
    std::lock_guard guard(lock);
    AccountState* state = world.AccountByPtwebqq(ptwebqq);
    // The cookie of the sign-in must come along: it is how the service knows the browser.
    if (!state || cookies["ptwebqq"] != ptwebqq) return ChannelError(103);
    ChannelSession& session = state->session;
    if (session.active) {
        world.replaced[session.psessionid] = state->info.account;
        for (std::string& e : session.events) state->waiting.push_back(std::move(e));
    }
    session = ChannelSession{};
    session.active = true;
    session.clientid = clientid;
    session.status = status;
    session.vfwebqq = RandomHex(80);
    session.psessionid = "8368046764001d636f6e6e7365727665725f77656271714031302e3133332e34312e383400001bd4" + RandomHex(64) + session.vfwebqq;
    while (!state->waiting.empty()) {
        session.events.push_back(std::move(state->waiting.front()));
        state->waiting.pop_front();
    }
    ++state->logins;
    changed.notify_all();
    Json result;
    result["uin"] = Number(state->info.uin);
    result["cip"] = RandomBetween(1000000000, 3999999999);
    result["index"] = 1075;
    result["port"] = RandomBetween(40000, 60000);
    result["status"] = status;
    result["vfwebqq"] = session.vfwebqq;
    result["psessionid"] = session.psessionid;
    result["user_state"] = 0;
    result["f"] = 0;
    Json j;
    j["retcode"] = 0;
    j["result"] = result;
    Echo("channel login of " + state->info.account + " (" + status + ")");
    return Channel(j);
}

Answer Server::Impl::ChangeStatus(const httplib::Request& req) {
    auto form = FormOf(req);
    std::string status = Param(QueryOf(req), "newstatus");
    std::lock_guard guard(lock);
    SessionCheck check = CheckSession(world, req, form, RJson(form));
    if (!check.account) return ChannelError(check.retcode);
    static const std::vector<std::string> statuses = {"callme", "online", "away", "busy", "silent", "hidden", "offline"};
    if (std::find(statuses.begin(), statuses.end(), status) == statuses.end()) return ChannelError(100006);
    check.account->session.status = status;
    return ChannelOk();
}

Answer Server::Impl::Logout(const httplib::Request& req) {
    auto form = FormOf(req);
    std::lock_guard guard(lock);
    SessionCheck check = CheckSession(world, req, form, RJson(form));
    if (!check.account) return ChannelError(check.retcode);
    ChannelSession& session = check.account->session;
    for (std::string& e : session.events) check.account->waiting.push_back(std::move(e));
    session = ChannelSession{};
    changed.notify_all();
    Echo("logout of " + check.account->info.account);
    return ChannelOk();
}

Answer Server::Impl::Poll(const httplib::Request& req) {
    auto form = FormOf(req);
    Json r = RJson(form);
    std::unique_lock guard(lock);
    SessionCheck check = CheckSession(world, req, form, r);
    if (!check.account) return ChannelError(check.retcode);
    AccountState* state = check.account;
    std::string psessionid = state->session.psessionid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(world.pollHoldMs);
    std::uint64_t generation = worldGeneration;
    auto current = [&] {
        return worldGeneration == generation && state->session.active && state->session.psessionid == psessionid;
    };
    changed.wait_until(guard, deadline, [&] { return stopping || !current() || !state->session.events.empty(); });
    if (worldGeneration != generation) return ChannelError(103);
    if (!current()) return ChannelError(world.replaced.count(psessionid) ? 121 : 103);
    if (state->session.events.empty()) return ChannelError(102);
    std::string body = "{\"retcode\":0,\"result\":[";
    bool kicked = false;
    for (std::size_t i = 0; i < state->session.events.size(); ++i) {
        const std::string& e = state->session.events[i];
        if (i) body += ",";
        body += e;
        if (e.find("\"poll_type\":\"kick_message\"") != std::string::npos) kicked = true;
    }
    body += "]}\r\n";
    state->session.events.clear();
    if (kicked) {
        // Signed in elsewhere: this session is over, later requests are refused.
        world.replaced[psessionid] = state->info.account;
        state->session = ChannelSession{};
        changed.notify_all();
    }
    Answer a;
    a.contentType = kJsonType;
    a.body = body;
    return a;
}

namespace {

Font FontOf(const Json& fontJson) {
    Font font;
    if (!fontJson.is_object()) return font;
    if (fontJson.contains("name") && fontJson["name"].is_string()) font.name = fontJson["name"].get<std::string>();
    if (fontJson.contains("size")) font.size = TextOf(fontJson["size"]);
    if (fontJson.contains("color")) font.color = TextOf(fontJson["color"]);
    if (fontJson.contains("style") && fontJson["style"].is_array() && fontJson["style"].size() == 3) {
        auto flag = [](const Json& v) { return v.is_number_integer() ? v.get<int>() : -1; };
        font.bold = flag(fontJson["style"][0]);
        font.italic = flag(fontJson["style"][1]);
        font.underline = flag(fontJson["style"][2]);
    }
    return font;
}

// Decodes the content string: text pieces, faces, custom faces and the font element.
bool DecodeContent(const std::string& content, SentMessage& sent) {
    Json array = Json::parse(content, nullptr, false);
    if (!array.is_array()) return false;
    for (const Json& item : array) {
        if (item.is_string()) {
            sent.pieces.push_back(TextPiece(item.get<std::string>()));
            sent.text += item.get<std::string>();
        } else if (item.is_array() && !item.empty() && item[0] == "font" && item.size() >= 2) {
            sent.font = FontOf(item[1]);
        } else if (item.is_array() && item.size() == 2 && item[0] == "face" && item[1].is_number_integer()) {
            sent.pieces.push_back(FacePiece(item[1].get<int>()));
            sent.text += "[face " + std::to_string(item[1].get<int>()) + "]";
        } else if (item.is_array() && item.size() >= 2 && item[0] == "cface" && item.back().is_string()) {
            std::string name = item.back().get<std::string>();
            sent.pieces.push_back(Piece{Piece::CustomFace, name, 0});
            sent.text += "[cface " + name + "]";
        } else {
            sent.pieces.push_back(Piece{Piece::Other, DumpUtf8(item), 0});
        }
    }
    return true;
}

bool HasPicture(const AccountState& account, const std::string& name) {
    return std::any_of(account.pictures.begin(), account.pictures.end(), [&](const Picture& p) { return p.name == name; });
}

}  // namespace

Answer Server::Impl::Send(const httplib::Request& req, const std::string& endpoint) {
    auto form = FormOf(req);
    Json r = RJson(form);
    SentMessage sent;
    sent.endpoint = endpoint;
    sent.r = Param(form, "r");
    sent.clientid = Param(form, "clientid");
    sent.psessionid = Param(form, "psessionid");
    std::lock_guard guard(lock);
    auto finish = [&](Answer answer, int retcode) {
        sent.retcode = retcode;
        world.sends.push_back(sent);
        return answer;
    };
    SessionCheck check = CheckSession(world, req, form, r);
    if (!check.account) return finish(ChannelError(check.retcode), check.retcode);
    AccountState& account = *check.account;
    sent.account = account.info.account;
    if (r.is_null() || !r.contains("content") || !r["content"].is_string() || !DecodeContent(r["content"].get<std::string>(), sent)) {
        return finish(ChannelError(100006), 100006);
    }
    sent.msgId = RField(r, "msg_id");
    sent.to = endpoint == "send_qun_msg2" ? RField(r, "group_uin") : RField(r, "to");
    sent.groupCode = RField(r, "group_code");
    sent.groupSig = RField(r, "group_sig");
    sent.key = RField(r, "key");
    sent.sig = RField(r, "sig");
    sent.serviceType = RField(r, "service_type");
    if (!IsDigits(sent.msgId) || !IsDigits(sent.to)) return finish(ChannelError(100006), 100006);

    bool known = false;
    std::string label;
    if (endpoint == "send_buddy_msg2") {
        known = std::find(account.friendUins.begin(), account.friendUins.end(), sent.to) != account.friendUins.end();
        if (const Person* p = world.User(sent.to)) label = "to friend " + p->nick + " (" + p->account + ")";
    } else if (endpoint == "send_qun_msg2") {
        known = std::find(account.groupGids.begin(), account.groupGids.end(), sent.to) != account.groupGids.end();
        if (GroupState* g = world.Group(sent.to)) label = "to group " + g->info.name + " (" + g->info.number + ")";
    } else {
        known = world.User(sent.to) != nullptr;
        if (const Person* p = world.User(sent.to)) label = "to " + p->nick + " (" + p->account + ", temporary chat)";
    }
    if (!known) return finish(ChannelError(100001), 100001);
    // What the real service checked before it delivered: the signatures it handed out and
    // the pictures it holds.
    bool picture = false;
    for (const Piece& p : sent.pieces) {
        if (p.kind != Piece::CustomFace) continue;
        picture = true;
        if (!HasPicture(account, p.text)) return finish(ChannelError(100006), 100006);
    }
    if (endpoint == "send_qun_msg2" && picture &&
        (account.gfaceKey.empty() || sent.key != account.gfaceKey || sent.sig != account.gfaceSig)) {
        return finish(ChannelError(100006), 100006);
    }
    if (endpoint == "send_sess_msg2") {
        auto sig = account.c2cSigs.find(sent.to);
        if (sig == account.c2cSigs.end() || sig->second != sent.groupSig) return finish(ChannelError(100006), 100006);
    }
    Echo("robot says " + label + ": " + sent.text);
    return finish(ChannelOk(), 0);
}

Answer Server::Impl::C2cSig(const httplib::Request& req) {
    auto query = QueryOf(req);
    std::lock_guard guard(lock);
    SessionCheck check = CheckSession(world, req, {}, Json());
    if (!check.account) return ChannelError(check.retcode);
    std::string to = Param(query, "to_uin");
    if (!world.User(to)) return ChannelError(100001);
    std::string sig = RandomHex(96);
    check.account->c2cSigs[to] = sig;
    Json result;
    result["type"] = 0;
    result["value"] = sig;
    result["flags"] = Json{{"text", 1}, {"pic", 1}, {"file", 1}, {"audio", 1}, {"video", 1}};
    Json j;
    j["retcode"] = 0;
    j["result"] = result;
    return Channel(j);
}

Answer Server::Impl::GfaceSig(const httplib::Request& req) {
    std::lock_guard guard(lock);
    SessionCheck check = CheckSession(world, req, {}, Json());
    if (!check.account) return ChannelError(check.retcode);
    check.account->gfaceKey = RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 16);
    check.account->gfaceSig = RandomHex(112);
    Json result;
    result["reply"] = 0;
    result["gface_key"] = check.account->gfaceKey;
    result["gface_sig"] = check.account->gfaceSig;
    Json j;
    j["retcode"] = 0;
    j["result"] = result;
    return Channel(j);
}

Answer Server::Impl::JoinReply(const httplib::Request& req) {
    auto query = QueryOf(req);
    JoinAnswer answer{Param(query, "group_uin"), Param(query, "req_uin"), Param(query, "op_type"), Param(query, "msg"), false, 0};
    std::lock_guard guard(lock);
    auto finish = [&](Answer a, int retcode) {
        answer.retcode = retcode;
        world.joinAnswers.push_back(answer);
        return a;
    };
    SessionCheck check = CheckSession(world, req, {}, Json());
    if (!check.account) return finish(ChannelError(check.retcode), check.retcode);
    if (answer.opType != "2" && answer.opType != "3") return finish(ChannelError(100006), 100006);
    auto it = std::find_if(world.joins.begin(), world.joins.end(),
                           [&](const PendingJoin& j) { return j.gid == answer.gid && j.uin == answer.requesterUin; });
    if (it == world.joins.end()) return finish(ChannelError(100001), 100001);
    world.joins.erase(it);
    answer.applied = true;
    const Person* who = world.User(answer.requesterUin);
    std::string name = who ? who->nick : answer.requesterUin;
    if (answer.opType == "2") {
        world.AddMember(answer.gid, Person{answer.requesterUin, "", ""});
        Echo("join request of " + name + " approved");
    } else {
        Echo("join request of " + name + " refused: " + answer.msg);
    }
    return finish(ChannelOk(), 0);
}

// ---- contacts ------------------------------------------------------------------------

namespace {

Json Birthday() { return Json{{"month", 0}, {"year", 0}, {"day", 0}}; }

Json ProfileOf(const Person& person, const std::string& signature) {
    Json r;
    r["face"] = 0;
    r["birthday"] = Birthday();
    r["occupation"] = "";
    r["phone"] = "";
    r["allow"] = 1;
    r["college"] = "";
    r["uin"] = Number(person.uin);
    r["constel"] = 0;
    r["blood"] = 0;
    r["homepage"] = "";
    r["stat"] = 10;
    r["vip_info"] = 0;
    r["country"] = "";
    r["city"] = "";
    r["personal"] = signature;
    r["nick"] = person.nick;
    r["shengxiao"] = 0;
    r["email"] = "";
    r["client_type"] = 41;
    r["province"] = "";
    r["gender"] = "male";
    r["mobile"] = "-";
    return r;
}

Json StrangerOf(const Person& person) {
    Json r;
    r["face"] = 0;
    r["birthday"] = Birthday();
    r["phone"] = "";
    r["occupation"] = "";
    r["allow"] = 1;
    r["college"] = "";
    r["uin"] = Number(person.uin);
    r["blood"] = 0;
    r["constel"] = 0;
    r["homepage"] = "";
    r["stat"] = 10;
    r["country"] = "";
    r["city"] = "";
    r["personal"] = "";
    r["nick"] = person.nick;
    r["shengxiao"] = 0;
    r["email"] = "";
    r["token"] = RandomHex(48);
    r["client_type"] = 1;
    r["province"] = "";
    r["gender"] = "male";
    r["mobile"] = "-";
    return r;
}

Json Ok(Json result) {
    Json j;
    j["retcode"] = 0;
    j["result"] = std::move(result);
    return j;
}

}  // namespace

Answer Server::Impl::Contact(const httplib::Request& req, const std::string& endpoint) {
    auto query = QueryOf(req);
    auto form = FormOf(req);
    Json r = RJson(form);
    std::string vfwebqq = Param(query, "vfwebqq");
    if (vfwebqq.empty()) vfwebqq = RField(r, "vfwebqq");
    std::lock_guard guard(lock);
    AccountState* account = world.AccountByVfwebqq(vfwebqq);
    if (!account) return ContactError(100101);
    std::string tuin = Param(query, "tuin");

    if (endpoint == "get_friend_uin2") {
        std::string type = Param(query, "type");
        std::string number;
        if (type == "4") {
            if (GroupState* g = world.GroupByCode(tuin)) number = g->info.number;
        }
        if (number.empty() && (type == "1" || type == "4")) {
            if (const Person* p = world.User(tuin)) number = p->account;
        }
        if (number.empty()) return ContactError(100001);
        Json result;
        result["uiuin"] = "";
        result["account"] = Number(number);
        result["uin"] = Number(tuin);
        return ContactAnswer(Ok(result));
    }
    if (endpoint == "get_stranger_info2") {
        const Person* p = world.User(tuin);
        if (!p) return ContactError(100001);
        return ContactAnswer(Ok(StrangerOf(*p)));
    }
    if (endpoint == "get_user_friends2") {
        if (r.is_null()) return ContactError(100001);
        Json friends = Json::array(), vip = Json::array(), info = Json::array();
        for (const std::string& uin : account->friendUins) {
            const Person* p = world.User(uin);
            friends.push_back(Json{{"flag", 0}, {"uin", Number(uin)}, {"categories", 0}});
            vip.push_back(Json{{"vip_level", 0}, {"u", Number(uin)}, {"is_vip", 0}});
            // The uin comes last in an info entry: clients cut it up to the entry's end.
            info.push_back(Json{{"face", 0}, {"flag", 0}, {"nick", p ? p->nick : ""}, {"uin", Number(uin)}});
        }
        Json result;
        result["friends"] = friends;
        result["marknames"] = Json::array();
        result["categories"] = Json::array({Json{{"index", 0}, {"sort", 0}, {"name", "我的好友"}}});
        result["vipinfo"] = vip;
        result["info"] = info;
        return ContactAnswer(Ok(result));
    }
    if (endpoint == "get_group_name_list_mask2") {
        if (r.is_null()) return ContactError(100001);
        Json masks = Json::array({Json{{"gid", 1000}, {"mask", 0}}}), names = Json::array();
        for (const std::string& gid : account->groupGids) {
            GroupState* g = world.Group(gid);
            if (!g) continue;
            masks.push_back(Json{{"gid", Number(gid)}, {"mask", 0}});
            // "gid" followed by "code", which ends the entry.
            names.push_back(Json{{"flag", 1048577}, {"name", g->info.name}, {"gid", Number(gid)}, {"code", Number(g->info.code)}});
        }
        Json result;
        result["gmasklist"] = masks;
        result["gnamelist"] = names;
        result["gmarklist"] = Json::array();
        return ContactAnswer(Ok(result));
    }
    // The profile requests name the account by its number or its uin.
    const Person* who = world.User(tuin);
    if (!who) who = world.UserByAccount(tuin);
    if (!who) return ContactError(100001);
    std::string signature;
    if (AccountState* owner = world.Account(who->account)) signature = owner->info.signature;
    if (endpoint == "get_single_long_nick2") {
        return ContactAnswer(Ok(Json::array({Json{{"uin", Number(who->uin)}, {"lnick", signature}}})));
    }
    return ContactAnswer(Ok(ProfileOf(*who, signature)));  // get_friend_info2
}

Answer Server::Impl::Avatar(const httplib::Request& req) {
    auto query = QueryOf(req);
    std::string uin = Param(query, "uin");
    {
        std::lock_guard guard(lock);
        if (!world.AccountByVfwebqq(Param(query, "vfwebqq"))) return Page("<html><body>403</body></html>", 403);
    }
    if (!IsDigits(uin)) return Page("<html><body>404</body></html>", 404);
    Answer a;
    a.contentType = "image/png";
    a.body = AvatarPng(uin);
    return a;
}

// ---- group administration -------------------------------------------------------------

Answer Server::Impl::AirRemove(const httplib::Request& req) {
    auto query = QueryOf(req);
    if (Param(query, "w") != "a" || Param(query, "c") != "admin" || Param(query, "a") != "member") {
        return Page("<html><body>404 Not Found</body></html>", 404);
    }
    auto form = ParseForm(req.body);
    Removal removal;
    removal.groupNumber = Param(query, "g");
    removal.body = req.body;
    std::string list = Param(form, "ul");
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t stop = list.find(',', start);
        if (stop == std::string::npos) stop = list.size();
        std::string item = list.substr(start, stop - start);
        if (!item.empty()) removal.members.push_back(item);
        start = stop + 1;
    }
    auto cookies = CookiesOf(req);
    std::lock_guard guard(lock);
    Answer a = ContactAnswer(Json{{"ec", 0}});
    if (!world.AccountBySkey(cookies["skey"])) {
        a = ContactAnswer(Json{{"ec", 1}});
    } else if (GroupState* group = world.GroupByNumber(removal.groupNumber); !group || Param(form, "m") != "bdu") {
        a = ContactAnswer(Json{{"ec", 2}});
    } else {
        for (const std::string& member : removal.members) {
            const Person* p = world.UserByAccount(member);
            if (p && world.RemoveMember(group->info.gid, p->uin)) {
                removal.removed.push_back(member);
                Echo("member " + p->nick + " removed from " + group->info.name);
            }
        }
    }
    world.removals.push_back(removal);
    return a;
}

// ---- custom faces --------------------------------------------------------------------

namespace {

std::string Sniff(const std::string& bytes, const std::string& declared, std::string& type) {
    if (bytes.rfind("\x89PNG", 0) == 0) return type = "image/png", "png";
    if (bytes.rfind("\xFF\xD8", 0) == 0) return type = "image/jpeg", "jpg";
    if (bytes.rfind("GIF8", 0) == 0) return type = "image/gif", "gif";
    if (bytes.rfind("BM", 0) == 0) return type = "image/bmp", "bmp";
    type = declared.empty() ? "application/octet-stream" : declared;
    std::string ext = declared.substr(declared.find('/') + 1);
    std::string clean;
    for (char c : ext) {
        if (std::isalnum(static_cast<unsigned char>(c))) clean += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return clean.empty() ? "dat" : clean;
}

Answer UploadAnswer(const std::string& callback, int ret, const std::string& msg) {
    return Page("<head><script type=\"text/javascript\">document.domain='qq.com';parent." + callback + "({'ret':" +
                std::to_string(ret) + ",'msg':'" + msg + "'});</script></head><body></body>");
}

}  // namespace

Answer Server::Impl::Upload(const httplib::Request& req) {
    std::string callback = "EQQ.View.ChatBox.uploadCustomFaceCallback";
    if (req.has_file("f")) {
        std::string given = req.get_file_value("f").content;
        bool clean = !given.empty() && given.size() < 100 &&
                     std::all_of(given.begin(), given.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_'; });
        if (clean) callback = given;
    }
    if (!req.is_multipart_form_data() || !req.has_file("custom_face")) return UploadAnswer(callback, 1, "no file");
    const auto file = req.get_file_value("custom_face");
    if (file.content.empty()) return UploadAnswer(callback, 1, "empty file");
    if (file.content.size() > 1024 * 1024) return UploadAnswer(callback, 1, "file too large");
    auto cookies = CookiesOf(req);
    std::lock_guard guard(lock);
    AccountState* account = world.AccountBySkey(cookies["skey"]);
    if (!account) return UploadAnswer(callback, 1, "not signed in");
    std::string type;
    std::string ext = Sniff(file.content, file.content_type, type);
    std::string name = Md5HexUpper(file.content) + "." + ext;
    if (HasPicture(*account, name)) return UploadAnswer(callback, 4, name);
    account->pictures.push_back(Picture{name, type, file.content});
    Echo("picture " + name + " uploaded");
    return UploadAnswer(callback, 0, name);
}

Answer Server::Impl::WebApp(const httplib::Request& req) {
    auto query = QueryOf(req);
    std::string cmd = Param(query, "cmd");
    std::lock_guard guard(lock);
    if (cmd.rfind("1", 0) == 0) {
        // The web client asked "cmd=1?t=..." with two question marks; the first value holds both.
        AccountState* account = world.AccountByVfwebqq(Param(query, "vfwebqq"));
        if (!account) return Script("var custom_face_list={ret:100101,data:[]};");
        std::string body = "var custom_face_list={ret:0,data:[";
        for (std::size_t i = 0; i < account->pictures.size(); ++i) {
            if (i) body += ",";
            body += "[\"" + account->pictures[i].name + "\"," + std::to_string(account->pictures[i].bytes.size()) + ",0]";
        }
        body += "]};";
        return Script(body);
    }
    if (cmd == "2") {
        std::string name = Param(query, "bd");
        for (const auto& [number, account] : world.accounts) {
            for (const Picture& p : account.pictures) {
                if (p.name == name) {
                    Answer a;
                    a.contentType = p.contentType;
                    a.body = p.bytes;
                    return a;
                }
            }
        }
        return Page("<html><body>404 Not Found</body></html>", 404);
    }
    return Page("<html><body>400 Bad Request</body></html>", 400);
}

// ---- pages ---------------------------------------------------------------------------

Answer Server::Impl::UpdatePage(const httplib::Request&) {
    std::string version;
    {
        std::lock_guard guard(lock);
        version = world.latestVersion;
    }
    return Page("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>岚汐挂机助手 更新</title></head>\n<body>\n"
                "<h1>岚汐挂机助手</h1>\n<p>////开始</p><p>最新版=" + version + "</p><p>////结束</p>\n"
                "<p>下载地址和更新说明见论坛。</p>\n</body></html>\n");
}

Answer Server::Impl::ForumPage(const httplib::Request& req) {
    bool intro = req.path.find("intro") != std::string::npos;
    return Page(std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>岚汐论坛</title></head>\n<body>\n<h1>") +
                (intro ? "岚汐挂机助手介绍" : "岚汐论坛") +
                "</h1>\n<p>这里是岚汐的本地论坛页面。</p>\n</body></html>\n");
}

// ---- routing -------------------------------------------------------------------------

void Server::Impl::Routes() {
    auto on = [this](const std::string& pattern, Answer (Impl::*route)(const httplib::Request&)) {
        auto handler = [this, route](const httplib::Request& req, httplib::Response& res) {
            Serve(req, res, [this, route](const httplib::Request& r) { return (this->*route)(r); });
        };
        http.Get(pattern, handler);
        http.Post(pattern, handler);
    };
    auto onNamed = [this](const std::string& pattern, Answer (Impl::*route)(const httplib::Request&, const std::string&),
                          const std::string& name) {
        auto handler = [this, route, name](const httplib::Request& req, httplib::Response& res) {
            Serve(req, res, [this, route, name](const httplib::Request& r) { return (this->*route)(r, name); });
        };
        http.Get(pattern, handler);
        http.Post(pattern, handler);
    };
    on("/check", &Impl::Check);
    on("/getimage", &Impl::GetImage);
    on("/login", &Impl::Login);
    on("/channel/login2", &Impl::ChannelLogin);
    on("/channel/change_status2", &Impl::ChangeStatus);
    on("/channel/logout2", &Impl::Logout);
    on("/channel/poll2", &Impl::Poll);
    for (const char* name : {"send_buddy_msg2", "send_qun_msg2", "send_sess_msg2"}) {
        onNamed(std::string("/channel/") + name, &Impl::Send, name);
    }
    on("/channel/get_c2cmsg_sig2", &Impl::C2cSig);
    on("/channel/get_gface_sig2", &Impl::GfaceSig);
    on("/channel/op_group_join_req", &Impl::JoinReply);
    for (const char* name : {"get_friend_uin2", "get_stranger_info2", "get_user_friends2", "get_group_name_list_mask2",
                             "get_single_long_nick2", "get_friend_info2"}) {
        onNamed(std::string("/api/") + name, &Impl::Contact, name);
    }
    on("/cgi/svr/face/getface", &Impl::Avatar);
    on("/air/", &Impl::AirRemove);
    on("/cgi-bin/cface_upload", &Impl::Upload);
    on("/cgi-bin/webqq_app/", &Impl::WebApp);
    on(R"(/(.*/)?update(\.html?)?)", &Impl::UpdatePage);
    on(R"(/(.*/)?forum(/.*)?)", &Impl::ForumPage);
    http.Get("/loginproxy.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><meta charset=\"utf-8\"></head><body></body></html>", "text/html; charset=utf-8");
    });
    http.Get("/check_sig", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loginproxy.html"); });
    http.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        // The web client lists faces with "?cmd=1?t=..." (two question marks); the library
        // refuses such a request line before routing, with its headers unread. Answer it here
        // and close the connection, since the unread header lines are still in the stream.
        if (res.status == 400 && req.target.rfind("/cgi-bin/webqq_app/?", 0) == 0) {
            res.status = 200;
            Serve(req, res, [this](const httplib::Request& r) { return WebApp(r); });
            res.set_header("Connection", "close");
            return;
        }
        if (res.body.empty()) {
            res.set_content("<html><body><h1>" + std::to_string(res.status) + "</h1></body></html>", "text/html");
        }
    });
}

}  // namespace lanxi::sim
