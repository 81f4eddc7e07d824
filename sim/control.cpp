// The HTTP control interface under /_sim/: the same operations as the C++ calls, with JSON.

#include <algorithm>

#include "sim/server_impl.h"

namespace lanxi::sim {

// PersonFrom reads the same three keys back.
Json ToJson(const Person& person) {
    return Json{{"uin", person.uin}, {"account", person.account}, {"nick", person.nick}};
}

namespace {

// Each piece kind has its own JSON shape: text is a bare string, a face is {"face": n}, a custom
// face is {"cface": ...}, and anything else is {"other": ...}. EventFromJson accepts these same
// shapes.
Json PiecesJson(const std::vector<Piece>& pieces) {
    Json list = Json::array();
    for (const Piece& p : pieces) {
        switch (p.kind) {
            case Piece::Text: list.push_back(p.text); break;
            case Piece::Face: list.push_back(Json{{"face", p.face}}); break;
            case Piece::CustomFace: list.push_back(Json{{"cface", p.text}}); break;
            case Piece::Other: list.push_back(Json{{"other", p.text}}); break;
        }
    }
    return list;
}

Json FontJson(const Font& f) {
    return Json{{"name", f.name}, {"size", f.size}, {"bold", f.bold}, {"italic", f.italic}, {"underline", f.underline}, {"color", f.color}};
}

// Returns "" when j is not an object or lacks the key. Otherwise the value goes through TextOf, so
// non-string values are turned into text.
std::string Str(const Json& j, const char* key) {
    if (!j.is_object() || !j.contains(key)) return "";
    return TextOf(j[key]);
}

// Missing fields become empty strings. A non-object j gives a Person whose fields are all empty.
Person PersonFrom(const Json& j) { return Person{Str(j, "uin"), Str(j, "account"), Str(j, "nick")}; }

// Why the request record may not be read by this request, or empty. It lists what the robot
// sent (targets, bodies), so only a program asks for it: no page (a browser names its page
// in Sec-Fetch-Site or Origin; typing the address is "none"), and no host name but
// localhost, since a page whose name was pointed at 127.0.0.1 sends that name.
std::string RecordRefusal(const httplib::Request& req) {
    std::string site = req.get_header_value("Sec-Fetch-Site");
    if (!site.empty() && site != "none") return "the request record is not for pages (Sec-Fetch-Site " + site + ")";
    if (req.has_header("Origin")) return "the request record is not for pages (Origin)";
    std::string host = req.get_header_value("Host");
    // A bracketed host is taken as an IPv6 address and accepted without further checks.
    if (!host.empty() && host.front() == '[') return {};  // an IPv6 address
    host = host.substr(0, host.find(':'));
    // Only the characters are checked, not the form, so any run of digits and dots counts as an
    // address.
    bool address = !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
    if (host != "localhost" && !address) return "the request record is served under an address, not the name " + host;
    return {};
}

}  // namespace

Json ToJson(const SentMessage& s) {
    return Json{{"endpoint", s.endpoint}, {"account", s.account}, {"to", s.to}, {"groupCode", s.groupCode},
                {"groupSig", s.groupSig}, {"key", s.key}, {"sig", s.sig}, {"serviceType", s.serviceType},
                {"msgId", s.msgId}, {"clientid", s.clientid}, {"psessionid", s.psessionid},
                {"pieces", PiecesJson(s.pieces)}, {"text", s.text}, {"font", FontJson(s.font)},
                {"retcode", s.retcode}, {"r", s.r}};
}

Json ToJson(const JoinAnswer& a) {
    return Json{{"gid", a.gid}, {"requesterUin", a.requesterUin}, {"opType", a.opType}, {"msg", a.msg},
                {"applied", a.applied}, {"retcode", a.retcode}};
}

Json ToJson(const Removal& r) {
    return Json{{"groupNumber", r.groupNumber}, {"members", r.members}, {"removed", r.removed}, {"body", r.body}};
}

Json ToJson(const RequestRecord& r) {
    return Json{{"method", r.method}, {"target", r.target}, {"body", r.body}, {"host", r.host}};
}

// kind must match a table entry exactly. A missing kind reads as "" and is refused like an unknown
// one, and on refusal event is not touched. On success event is first reset to Event{}, so any
// field not given keeps Event's default rather than an earlier value.
bool EventFromJson(const Json& j, Event& event, std::string& error) {
    static const std::vector<std::pair<std::string, Event::Kind>> kinds = {
        {"message", Event::FriendMessage},       {"group_message", Event::GroupMessage},
        {"sess_message", Event::TempMessage},    {"shake_message", Event::Shake},
        {"group_web_message", Event::GroupWebMessage}, {"join_request", Event::JoinRequest},
        {"member_joined", Event::MemberJoined},  {"member_left", Event::MemberLeft},
        {"member_removed", Event::MemberRemoved}, {"admin_set", Event::AdminSet},
        {"admin_unset", Event::AdminUnset},      {"kick_message", Event::Kick},
        {"raw", Event::Raw}};
    std::string kind = Str(j, "kind");
    auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
    if (it == kinds.end()) {
        error = "unknown event kind \"" + kind + "\"";
        return false;
    }
    event = Event{};
    event.kind = it->second;
    event.uin = Str(j, "uin");
    event.gid = Str(j, "gid");
    event.chatId = Str(j, "chatId");
    event.adminUin = Str(j, "adminUin");
    event.text = Str(j, "text");
    // op and trailingSpace are taken only with the right JSON type. Any other type is ignored
    // without an error.
    if (j.contains("op") && j["op"].is_number_integer()) event.op = j["op"].get<int>();
    if (j.contains("trailingSpace") && j["trailingSpace"].is_boolean()) event.trailingSpace = j["trailingSpace"].get<bool>();
    // Each array element becomes one piece, and a shape that is not recognised is kept as an Other
    // piece holding its JSON text. For example, {"face": "3"} has a non-integer face and no cface,
    // so it becomes Other. A plain string content becomes one text piece.
    if (j.contains("content") && j["content"].is_array()) {
        for (const Json& p : j["content"]) {
            if (p.is_string()) {
                event.content.push_back(TextPiece(p.get<std::string>()));
            } else if (p.is_object() && p.contains("face") && p["face"].is_number_integer()) {
                event.content.push_back(FacePiece(p["face"].get<int>()));
            } else if (p.is_object() && p.contains("cface")) {
                event.content.push_back(Piece{Piece::CustomFace, Str(p, "cface"), 0});
            } else {
                event.content.push_back(Piece{Piece::Other, DumpUtf8(p), 0});
            }
        }
    } else if (j.contains("content") && j["content"].is_string()) {
        event.content.push_back(TextPiece(j["content"].get<std::string>()));
    }
    // name, size and color go through Str, so a numeric size such as 10 becomes "10". The style
    // flags are set only from integers.
    if (j.contains("font") && j["font"].is_object()) {
        const Json& f = j["font"];
        if (f.contains("name")) event.font.name = Str(f, "name");
        if (f.contains("size")) event.font.size = Str(f, "size");
        if (f.contains("color")) event.font.color = Str(f, "color");
        if (f.contains("bold") && f["bold"].is_number_integer()) event.font.bold = f["bold"].get<int>();
        if (f.contains("italic") && f["italic"].is_number_integer()) event.font.italic = f["italic"].get<int>();
        if (f.contains("underline") && f["underline"].is_number_integer()) event.font.underline = f["underline"].get<int>();
    }
    return true;
}

// Same lookup as EventFromJson. A refused kind leaves fault untouched, and an accepted one starts
// from Fault{}.
bool FaultFromJson(const Json& j, Fault& fault, std::string& error) {
    static const std::vector<std::pair<std::string, Fault::Kind>> kinds = {
        {"delay", Fault::Delay},     {"hang", Fault::Hang},           {"close", Fault::Close},
        {"500", Fault::Status500},   {"garbage", Fault::Garbage},     {"truncated", Fault::Truncated},
        {"large", Fault::Large}};
    std::string kind = Str(j, "kind");
    auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
    if (it == kinds.end()) {
        error = "unknown fault kind \"" + kind + "\"";
        return false;
    }
    fault = Fault{};
    fault.kind = it->second;
    // delayMs and count accept any integer, negative ones included.
    if (j.contains("delayMs") && j["delayMs"].is_number_integer()) fault.delayMs = j["delayMs"].get<int>();
    // size is taken only as an unsigned number, so a negative size is ignored. It is then capped
    // at 536870912 bytes; for example, 1073741824 becomes 536870912.
    if (j.contains("size") && j["size"].is_number_unsigned()) fault.size = j["size"].get<std::size_t>();
    if (j.contains("count") && j["count"].is_number_integer()) fault.count = j["count"].get<int>();
    if (fault.size > 512u * 1024 * 1024) fault.size = 512u * 1024 * 1024;
    return true;
}

// Registers every /_sim/ route. Each answer is JSON followed by a newline. A refusal is {"ok":
// false, "error": ...} with status 400 unless a route gives another status, and a plain success is
// {"ok": true}.
void Server::Impl::ControlRoutes() {
    using Req = const httplib::Request&;
    auto reply = [](httplib::Response& res, const Json& j, int status = 200) {
        res.status = status;
        res.set_content(DumpUtf8(j) + "\n", "application/json; charset=utf-8");
    };
    auto fail = [reply](httplib::Response& res, const std::string& why, int status = 400) {
        reply(res, Json{{"ok", false}, {"error", why}}, status);
    };
    auto ok = [reply](httplib::Response& res) { reply(res, Json{{"ok", true}}); };
    // Every control POST carries a JSON object; anything else is refused before it is read.
    auto post = [this, fail](const std::string& path, std::function<void(const Json&, httplib::Response&)> act) {
        http.Post("/_sim/" + path, WithWholeBody([fail, act](Req req, httplib::Response& res) {
            // An empty body counts as {}. Parsing with exceptions off turns bad JSON into a value
            // that is not an object, so both bad JSON and valid non-objects such as arrays get a
            // 400.
            Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
            if (!body.is_object()) return fail(res, "the body must be a JSON object");
            // An exception thrown by an operation becomes a 400 carrying its message.
            try {
                act(body, res);
            } catch (const std::exception& e) {
                fail(res, e.what());
            }
        }));
    };
    // GET routes get the same exception handling but parse no body.
    auto get = [this, fail](const std::string& path, std::function<void(Req, httplib::Response&)> act) {
        http.Get("/_sim/" + path, [fail, act](Req req, httplib::Response& res) {
            try {
                act(req, res);
            } catch (const std::exception& e) {
                fail(res, e.what());
            }
        });
    };
    // A missing query key gives "".
    auto param = [](Req req, const char* key) {
        auto q = QueryOf(req);
        auto it = q.find(key);
        return it == q.end() ? std::string() : it->second;
    };

    // Each request is one control operation; a refusal carries the operation's reason.
    auto done = [ok, fail](httplib::Response& res, bool success, const std::string& error) {
        // A success answers {"ok": true}. A failure answers 400 with the operation's error text.
        if (success) return ok(res);
        fail(res, error);
    };
    post("reset", [this, ok, fail](const Json& body, httplib::Response& res) {
        Seed seed = DefaultSeed();
        std::string error;
        // An empty body resets to DefaultSeed. Otherwise the body is serialized again and parsed
        // as a seed. A seed that fails to parse returns before Reset, so the world is left as it
        // was.
        if (!body.empty() && !ParseSeed(DumpUtf8(body), seed, error)) return fail(res, error);
        Reset(seed);
        ok(res);
    });
    post("accounts", [this, done](const Json& j, httplib::Response& res) {
        AccountInfo a;
        a.account = Str(j, "account");
        a.password = Str(j, "password");
        a.uin = Str(j, "uin");
        a.nick = Str(j, "nick");
        a.signature = Str(j, "signature");
        // captcha is on only for a JSON true. A string "true" or a 1 leaves it off.
        a.captcha = j.contains("captcha") && j["captcha"].is_boolean() && j["captcha"].get<bool>();
        std::string error;
        done(res, AddAccount(a, error), error);
    });
    post("friends", [this, done](const Json& j, httplib::Response& res) {
        std::string error;
        done(res, AddFriend(Str(j, "owner"), PersonFrom(j), error), error);
    });
    post("groups", [this, done](const Json& j, httplib::Response& res) {
        // members is read only when it is an array. A member that is not an object becomes a
        // Person with empty fields.
        GroupInfo g{Str(j, "gid"), Str(j, "code"), Str(j, "number"), Str(j, "name"), {}};
        if (j.contains("members") && j["members"].is_array()) {
            for (const Json& m : j["members"]) g.members.push_back(PersonFrom(m));
        }
        std::string error;
        done(res, AddGroup(Str(j, "owner"), g, error), error);
    });
    post("members", [this, done](const Json& j, httplib::Response& res) {
        std::string error;
        done(res, AddMember(Str(j, "gid"), PersonFrom(j), error), error);
    });
    post("strangers", [this, done](const Json& j, httplib::Response& res) {
        std::string error;
        done(res, AddStranger(PersonFrom(j), error), error);
    });
    post("captcha", [this, done](const Json& j, httplib::Response& res) {
        std::string error;
        // A missing "on" means on. An "on" that is not a boolean, such as 1, means off.
        bool on = !j.contains("on") || (j["on"].is_boolean() && j["on"].get<bool>());
        done(res, SetCaptcha(Str(j, "account"), on, error), error);
    });
    post("login_code", [this, done, fail](const Json& j, httplib::Response& res) {
        if (!j.contains("code") || !j["code"].is_number_integer()) return fail(res, "integer code needed");
        std::string error;
        done(res, ForceLoginCode(Str(j, "account"), j["code"].get<int>(), error), error);
    });
    post("poll_hold", [this, ok, fail](const Json& j, httplib::Response& res) {
        if (!j.contains("ms") || !j["ms"].is_number_integer()) return fail(res, "integer ms needed");
        SetPollHold(j["ms"].get<int>());
        ok(res);
    });
    post("version", [this, ok](const Json& j, httplib::Response& res) {
        SetLatestVersion(Str(j, "version"));
        ok(res);
    });
    post("join_notice_numbers", [this, ok](const Json& j, httplib::Response& res) {
        // "on" follows the same rule as for the captcha route.
        SetJoinNoticeNumbers(!j.contains("on") || (j["on"].is_boolean() && j["on"].get<bool>()));
        ok(res);
    });
    post("events", [this, done, fail](const Json& j, httplib::Response& res) {
        Event event;
        std::string error;
        // Event parse errors are reported before Inject runs. The target account comes from the
        // same body as the event.
        if (!EventFromJson(j, event, error)) return fail(res, error);
        done(res, Inject(Str(j, "account"), event, error), error);
    });
    post("faults", [this, done, fail](const Json& j, httplib::Response& res) {
        Fault fault;
        std::string error;
        if (!FaultFromJson(j, fault, error)) return fail(res, error);
        done(res, SetFault(Str(j, "path"), fault, error), error);
    });
    post("faults/clear", [this, ok](const Json& j, httplib::Response& res) {
        std::string path = Str(j, "path");
        // When "path" is present, even as "", that path is passed. When it is absent, ClearFaults
        // gets a null pointer.
        ClearFaults(j.contains("path") ? &path : nullptr);
        ok(res);
    });
    post("records/clear", [this, ok](const Json&, httplib::Response& res) {
        ClearRecords();
        ok(res);
    });

    get("state", [this, reply](Req, httplib::Response& res) {
        // The whole snapshot is taken under one lock, so the accounts, groups and users all come
        // from the same moment. pendingEvents adds the session's events and the account's waiting
        // list.
        std::lock_guard guard(lock);
        Json accounts = Json::array(), groups = Json::array(), users = Json::array();
        for (const auto& [number, a] : world.accounts) {
            const ChannelSession& s = a.session;
            accounts.push_back(Json{{"account", number}, {"uin", a.info.uin}, {"nick", a.info.nick},
                                    {"captcha", a.info.captcha}, {"friends", a.friendUins}, {"groups", a.groupGids},
                                    {"session", Json{{"active", s.active}, {"clientid", s.clientid},
                                                     {"psessionid", s.psessionid}, {"vfwebqq", s.vfwebqq},
                                                     {"status", s.status}}},
                                    {"ptwebqq", a.ptwebqq}, {"logins", a.logins},
                                    {"pendingEvents", s.events.size() + a.waiting.size()}});
        }
        for (const auto& [gid, g] : world.groups) {
            groups.push_back(Json{{"gid", gid}, {"code", g.info.code}, {"number", g.info.number}, {"name", g.info.name},
                                  {"owner", g.owner}, {"members", g.memberUins},
                                  {"admins", std::vector<std::string>(g.admins.begin(), g.admins.end())}});
        }
        for (const auto& [uin, p] : world.users) users.push_back(ToJson(p));
        reply(res, Json{{"accounts", accounts}, {"groups", groups}, {"users", users},
                        {"latestVersion", world.latestVersion}, {"pollHoldMs", world.pollHoldMs}});
    });
    get("captcha", [this, reply, param](Req req, httplib::Response& res) {
        std::lock_guard guard(lock);
        AccountState* a = world.Account(param(req, "account"));
        // An unknown or missing account gives empty strings for both codes.
        reply(res, Json{{"code", a ? a->captchaCode : ""}, {"verifyCode", a ? a->verifyCode : ""}});
    });
    // Adds a GET route that answers with ToJson of each element of the World member named by the
    // pointer-to-member. It works for any member whose elements have a ToJson overload.
    auto list = [this, get, reply](const std::string& path, auto member) {
        get(path, [this, reply, member](Req, httplib::Response& res) {
            std::lock_guard guard(lock);
            Json out = Json::array();
            for (const auto& item : world.*member) out.push_back(ToJson(item));
            reply(res, out);
        });
    };
    list("sends", &World::sends);
    list("join_answers", &World::joinAnswers);
    list("removals", &World::removals);
    get("requests", [this, fail, reply](Req req, httplib::Response& res) {
        // The refusal is checked before the lock is taken and answers 403.
        if (std::string why = RecordRefusal(req); !why.empty()) return fail(res, why, 403);
        std::lock_guard guard(lock);
        Json out = Json::array();
        for (const auto& item : world.requests) out.push_back(ToJson(item));
        reply(res, out);
    });
    get("pictures", [this, reply, param](Req req, httplib::Response& res) {
        std::lock_guard guard(lock);
        Json out = Json::array();
        // An unknown account gives an empty list. Only each picture's name, type and byte count
        // are sent, never its bytes.
        if (AccountState* a = world.Account(param(req, "account"))) {
            for (const Picture& p : a->pictures) out.push_back(Json{{"name", p.name}, {"contentType", p.contentType}, {"size", p.bytes.size()}});
        }
        reply(res, out);
    });
    get("peak", [this, reply, param](Req req, httplib::Response& res) {
        std::lock_guard guard(lock);
        auto it = peak.find(param(req, "path"));
        // A path with no recorded peak reports 0.
        reply(res, Json{{"peak", it == peak.end() ? 0 : it->second}});
    });
}

}  // namespace lanxi::sim
