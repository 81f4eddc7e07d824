// The contact server: number lookups, profiles, friend and group lists, avatars.

#include "sim/answers.h"
#include "sim/picture.h"

namespace lanxi::sim {

namespace {

Json Birthday() { return Json{{"month", 0}, {"year", 0}, {"day", 0}}; }

// Builds the get_friend_info2 result. Every field is a fixed filler except uin, nick and the
// signature, which the caller passes in.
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

// Differs from ProfileOf in three ways: personal is always empty, client_type is 1, and token is a
// fresh RandomHex(48) on every call. Two lookups of the same person therefore return different
// tokens.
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

// Wraps a result under retcode 0. Refusals never pass through here; they go through ContactError.
Json Ok(Json result) {
    Json j;
    j["retcode"] = 0;
    j["result"] = std::move(result);
    return j;
}

}  // namespace

// Contact answers every contact endpoint from one handler. vfwebqq is read from the query first
// and, when that is empty, from the "vfwebqq" field of the form's r JSON. An unknown vfwebqq is
// answered with 100101 before any endpoint is looked at.
Answer Server::Impl::Contact(const httplib::Request& req, const std::string& endpoint) {
    auto query = QueryOf(req);
    auto form = FormOf(req);
    Json r = RJson(form);
    std::string vfwebqq = Param(query, "vfwebqq");
    if (vfwebqq.empty()) vfwebqq = RField(r, "vfwebqq");
    // The lock stays held to the end, because the account, group and person pointers taken from
    // world are read while the answer is built.
    std::lock_guard guard(lock);
    AccountState* account = world.AccountByVfwebqq(vfwebqq);
    if (!account) return ContactError(100101);
    std::string tuin = Param(query, "tuin");

    // For type "4", tuin is tried first as a group code, which gives the group number. If that
    // finds nothing, type "1" or "4" tries tuin as a user uin, which gives the user's account. For
    // example, type 4 with a user's uin falls through to the user lookup. Any other type, or no
    // match, gives 100001.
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
    // A request whose form has no r JSON is refused with 100001. A friend uin with no Person in
    // world.users is still listed, with an empty nick.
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
        // The single category has index 0, which every friend entry names through "categories": 0.
        result["categories"] = Json::array({Json{{"index", 0}, {"sort", 0}, {"name", "我的好友"}}});
        result["vipinfo"] = vip;
        result["info"] = info;
        return ContactAnswer(Ok(result));
    }
    if (endpoint == "get_group_name_list_mask2") {
        if (r.is_null()) return ContactError(100001);
        // The mask list always starts with a fixed gid 1000 entry. A listed gid that no longer
        // resolves to a group is left out of both lists.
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
    // tuin is tried as a uin first, so a value that is both some user's uin and another user's
    // account number resolves to the uin match.
    if (!who) who = world.UserByAccount(tuin);
    if (!who) return ContactError(100001);
    std::string signature;
    // The signature comes from the account whose number is the person's account. A person with no
    // such account gets an empty one.
    if (AccountState* owner = world.Account(who->account)) signature = owner->info.signature;
    // Any endpoint that reaches this point and is not get_single_long_nick2 gets the full profile.
    if (endpoint == "get_single_long_nick2") {
        return ContactAnswer(Ok(Json::array({Json{{"uin", Number(who->uin)}, {"lnick", signature}}})));
    }
    return ContactAnswer(Ok(ProfileOf(*who, signature)));  // get_friend_info2
}

// The session check runs under a scoped lock that is released before the picture is made. An
// unknown vfwebqq gives 403 before the uin is checked, so a non-digit uin gives 404 only with a
// known session.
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
    // AvatarPng takes only the uin, so it runs outside the lock.
    a.body = AvatarPng(uin);
    return a;
}

}  // namespace lanxi::sim
