/*
 * Fetches the signed-in account's profile texts and its friend and group lists from the contact
 * and avatar servers, turning UTF-8 answers into GBK before fields are read. The list readers cut
 * entries out of an answer by plain text search, with no JSON parser. Contacts stores each parsed
 * list under its mutex, sets the matching screen list's row count, then queues one row-fill job
 * per row. FillRow runs each job later, looking up the row's number and writing it and the name
 * into columns 1 and 2.
 */
#include "contacts/contacts.h"

#include <cstdlib>

#include "contacts/lookup.h"
#include "foundation/charsets.h"
#include "foundation/endpoints.h"
#include "foundation/http.h"
#include "foundation/screen.h"
#include "foundation/text.h"
#include "foundation/values.h"
#include "login/session.h"
#include "outgoing/queue.h"

namespace lanxi {

namespace {

// Only the answer text is returned; the exchange's Ok flag is not consulted here.
std::string Get(const std::string& url) {
    HttpExchange exchange;
    exchange.Url = url;
    return Exchange(exchange);
}

std::string Post(const std::string& url, std::string body) {
    HttpExchange exchange;
    exchange.Url = url;
    exchange.Method = "POST";
    exchange.Body = std::move(body);
    return Exchange(exchange);
}

// Splits at every occurrence of `separator`, which is dropped; "" gives no items.
std::vector<std::string> SplitAll(std::string_view text, std::string_view separator) {
    std::vector<std::string> items;
    // "a},b" split at "}," gives {"a","b"}, "a}," gives {"a",""}, and text without the separator
    // gives one item holding all of it.
    if (text.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string::npos) break;
        items.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    items.emplace_back(text.substr(start));
    return items;
}

}  // namespace

std::vector<FriendRow> ReadFriendList(std::string_view answer) {
    // A friend's "uin" is the last member of its entry, so it runs to the end of the item.
    std::vector<FriendRow> rows;
    // Splitting at "}," removes each entry's closing brace, so the text after "uin": holds only
    // the value; rows keep the answer's order.
    for (const std::string& item : SplitAll(TextBetween(answer, "\"info\":[", "}]"), "},"))
        rows.push_back({TextAfter(item, "\"uin\":"), JsonTextField(item, "nick")});
    return rows;
}

std::vector<GroupRow> ReadGroupList(std::string_view answer) {
    // A group's "code" comes last in its entry and its "gid" is followed by a comma.
    std::vector<GroupRow> rows;
    // The separator "},{" strips the braces on both sides of each boundary, so the text after
    // "code": ends where its entry does.
    for (const std::string& item : SplitAll(TextBetween(answer, "\"gnamelist\":[", "}]"), "},{"))
        rows.push_back({JsonNumberField(item, "gid"), TextAfter(item, "\"code\":"), JsonTextField(item, "name")});
    return rows;
}

std::string LoadSignature(const WebSession& session, const Endpoints& endpoints) {
    SessionTexts texts = session.Copy();
    // The tuin is the account itself, so this reads the signed-in account's own long nickname.
    std::string answer = Get(Endpoints::Base(endpoints.Contact) + "/api/get_single_long_nick2?tuin=" +
                             texts.Account + "&vfwebqq=" + texts.Vfwebqq + "&t=" + MillisecondStamp());
    return JsonTextField(Utf8ToGbk(answer), "lnick");
}

std::string LoadAvatar(const WebSession& session, const Endpoints& endpoints) {
    SessionTexts texts = session.Copy();
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(endpoints.Avatar) + "/cgi/svr/face/getface?cache=0&type=1&fid=0&uin=" +
                   texts.Account + "&vfwebqq=" + texts.Vfwebqq;
    std::string bytes = Exchange(exchange);
    // A failed exchange gives "" rather than whatever body came back, so empty means no avatar.
    return exchange.Ok ? bytes : std::string();
}

std::string LoadOwnNick(const WebSession& session, const Endpoints& endpoints) {
    SessionTexts texts = session.Copy();
    std::string answer = Get(Endpoints::Base(endpoints.Contact) + "/api/get_friend_info2?tuin=" + texts.Account +
                             "&verifysession=&code=&vfwebqq=" + texts.Vfwebqq + "&t=" + MillisecondStamp());
    return JsonTextField(Utf8ToGbk(answer), "nick");
}

Contacts::Contacts(const WebSession& session, const Endpoints& endpoints, OutgoingQueue& queue, Screen& screen)
    : m_session(session), m_endpoints(endpoints), m_queue(queue), m_screen(screen) {}

void Contacts::LoadFriendList() {
    {
        // The uins are emptied before the request, while m_friendRows keeps the last answer's rows
        // until the new ones replace them.
        std::lock_guard lock(m_mutex);
        m_friendUins.clear();
    }
    // The session's vfwebqq is copied once and sent inside the form field r, whose value is
    // URL-encoded JSON.
    std::string vfwebqq = m_session.Copy().Vfwebqq;
    std::string answer = Utf8ToGbk(Post(Endpoints::Base(m_endpoints.Contact) + "/api/get_user_friends2",
                                        "r=%7B%22h%22%3A%22hello%22%2C%22vfwebqq%22%3A%22" + vfwebqq + "%22%7D"));
    std::vector<FriendRow> rows = ReadFriendList(answer);
    std::vector<std::string> uins;
    uins.reserve(rows.size());
    for (const FriendRow& row : rows) uins.push_back(row.uin);
    {
        // Uins and rows are replaced together under one lock, so a copy taken after this step
        // comes from a single answer.
        std::lock_guard lock(m_mutex);
        m_friendUins = uins;
        m_friendRows = rows;
    }
    // The screen gets its row count before any job is queued, so the rows exist when a send worker
    // fills them. Targets count from 1: row 0 is queued as "1".
    m_screen.SetListRows(ContactList::Friends, static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        m_queue.Enqueue(JobKind::FriendRowFill, std::to_string(i + 1), rows[i].uin, rows[i].nick);
}

void Contacts::LoadGroupList() {
    {
        std::lock_guard lock(m_mutex);
        m_groupGids.clear();
        m_groupCodes.clear();
    }
    // The screen list is emptied before the request, so the groups show no rows while the answer
    // is awaited.
    m_screen.SetListRows(ContactList::Groups, 0);
    std::string vfwebqq = m_session.Copy().Vfwebqq;
    std::string answer = Utf8ToGbk(Post(Endpoints::Base(m_endpoints.Contact) + "/api/get_group_name_list_mask2",
                                        "r=%7B%22vfwebqq%22%3A%22" + vfwebqq + "%22%7D"));
    std::vector<GroupRow> rows = ReadGroupList(answer);
    std::vector<std::string> gids, codes;
    for (const GroupRow& row : rows) {
        gids.push_back(row.gid);
        codes.push_back(row.code);
    }
    {
        std::lock_guard lock(m_mutex);
        m_groupGids = gids;
        m_groupCodes = codes;
        m_groupRows = rows;
    }
    m_screen.SetListRows(ContactList::Groups, static_cast<int>(rows.size()));
    // Each job carries the group's code, not its gid, as the text that FillRow looks up in Group
    // mode.
    for (std::size_t i = 0; i < rows.size(); ++i)
        m_queue.Enqueue(JobKind::GroupRowFill, std::to_string(i + 1), rows[i].code, rows[i].name);
}

std::vector<std::string> Contacts::FriendUins() const {
    std::lock_guard lock(m_mutex);
    return m_friendUins;
}

std::vector<std::string> Contacts::GroupGids() const {
    std::lock_guard lock(m_mutex);
    return m_groupGids;
}

std::vector<std::string> Contacts::GroupCodes() const {
    std::lock_guard lock(m_mutex);
    return m_groupCodes;
}

std::vector<FriendRow> Contacts::FriendRows() const {
    std::lock_guard lock(m_mutex);
    return m_friendRows;
}

std::vector<GroupRow> Contacts::GroupRows() const {
    std::lock_guard lock(m_mutex);
    return m_groupRows;
}

void Contacts::FillRow(const OutgoingJob& job) {
    bool friends = job.kind == JobKind::FriendRowFill;
    // atoi turns target "1" into row 0. A target that is not a number gives 0, hence row -1, and
    // nothing is written.
    int row = std::atoi(job.target.c_str()) - 1;
    // For friends the job text is a uin looked up in Friend mode; for groups it is a code looked
    // up in Group mode. An empty result is still written to the cell.
    std::string number = AccountOf(m_session, m_endpoints, job.text, friends ? LookupMode::Friend : LookupMode::Group);
    if (row < 0) return;
    ContactList list = friends ? ContactList::Friends : ContactList::Groups;
    m_screen.SetListCell(list, row, 1, number);
    m_screen.SetListCell(list, row, 2, job.extra);
}

}  // namespace lanxi
