// Group administration: answers to join requests and member removal.

#include <algorithm>

#include "sim/answers.h"

namespace lanxi::sim {

// Every outcome, applied or refused, is appended to world.joinAnswers through `finish`, which
// stamps the retcode, so the answers the robot sent can be read back. The checks run in order:
// session first, then op_type ("2" approves, "3" refuses, anything else 100006), then a pending
// join matching both group and requester (none: 100001).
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
    // The pending join is erased before it is acted on, so a second answer to the same request
    // finds nothing and gets 100001.
    world.joins.erase(it);
    answer.applied = true;
    const Person* who = world.User(answer.requesterUin);
    // A requester who is not a known user is named by the uin alone in the echo.
    std::string name = who ? who->nick : answer.requesterUin;
    if (answer.opType == "2") {
        world.AddMember(answer.gid, Person{answer.requesterUin, "", ""});
        Echo("join request of " + name + " approved");
    } else {
        Echo("join request of " + name + " refused: " + answer.msg);
    }
    return finish(ChannelOk(), 0);
}

// A request with any other w, c or a gets a 404 page and is not recorded. Every other request is
// logged in world.removals, refused ones too: ec 1 when no account owns the skey cookie, ec 2 for
// an unknown group number or an m field other than "bdu".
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
    // Splits ul at commas and drops empty items, so "a,,b," gives the two members a and b.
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
            // A member counts as removed only when it is known by account and RemoveMember
            // succeeds; the others are skipped without changing the ec 0 answer.
            if (p && world.RemoveMember(group->info.gid, p->uin)) {
                removal.removed.push_back(member);
                Echo("member " + p->nick + " removed from " + group->info.name);
            }
        }
    }
    world.removals.push_back(removal);
    return a;
}

}  // namespace lanxi::sim
