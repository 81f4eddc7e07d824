#include "groups/group_manager.h"

#include <utility>

#include "contacts/lookup.h"
#include "foundation/http.h"
#include "foundation/text.h"
#include "foundation/values.h"
#include "groups/rules.h"
#include "outgoing/encoding.h"

namespace lanxi {

namespace {

// Which fields name the member a notice is about, and what it does with them.
enum class NoticeAction { None, Notice, JoinedByRequest, JoinRequest };

struct NoticeRow {
    NoticeAction action = NoticeAction::None;
    std::string memberNumber;
    std::string memberUin;
    const char* text = "";
};

NoticeRow ReadNotice(const std::string& element) {
    const std::string type = JsonNumberField(element, "msg_type");
    const std::string op = JsonNumberField(element, "op_type");
    NoticeRow row;
    auto member = [&](std::string number, const char* uinKey, NoticeAction action, const char* text) {
        row.action = action;
        row.memberNumber = std::move(number);
        row.memberUin = JsonNumberField(element, uinKey);
        row.text = text;
    };
    if (type == "33" && op == "3") {
        member(JsonNumberField(element, "t_new_member"), "new_member", NoticeAction::Notice, "应邀加入群~");
    } else if (type == "33" && op == "2") {
        member(JsonNumberField(element, "t_new_member"), "new_member", NoticeAction::JoinedByRequest, "");
    } else if (type == "34" && op == "3") {
        member(JsonNumberField(element, "t_old_member"), "old_member", NoticeAction::Notice, "被移出了群！");
    } else if (type == "34" && op == "2") {
        // A member who left on their own is the last field of the notice.
        member(TextBetween(element, "\"t_old_member\":", "}"), "old_member", NoticeAction::Notice, "离开了群！");
    } else if (type == "44" && op == "1") {
        member(JsonNumberField(element, "t_uin"), "uin", NoticeAction::Notice, "成为了管理，恭喜~");
    } else if (type == "44" && op == "0") {
        member(JsonNumberField(element, "t_uin"), "uin", NoticeAction::Notice, "被取消了管理！");
    } else if (type == "35") {
        member(JsonNumberField(element, "t_request_uin"), "request_uin", NoticeAction::JoinRequest, "");
    }
    return row;
}

const char* const kWelcome = ",欢迎加入群~";

}  // namespace

GroupManager::GroupManager(SettingsHolder& settings, GroupRuleTable& rules, WebSession& session,
                           const Endpoints& endpoints, OutgoingQueue& queue, NickLookup nickOf,
                           AccountLookup accountOf)
    : m_settings(settings),
      m_rules(rules),
      m_session(session),
      m_endpoints(endpoints),
      m_queue(queue),
      m_nickOf(std::move(nickOf)),
      m_accountOf(std::move(accountOf)) {}

std::string GroupManager::Name(const std::string& uin) const {
    return m_nickOf ? m_nickOf(uin) : NickOf(m_session, m_endpoints, uin);
}

std::string GroupManager::Number(const std::string& uin) const {
    return m_accountOf ? m_accountOf(uin) : AccountOf(m_session, m_endpoints, uin, LookupMode::Friend);
}

void GroupManager::HandleGroupNotice(const std::string& element) {
    const std::string groupUin = JsonNumberField(element, "from_uin");
    const std::string groupNumber = JsonNumberField(element, "t_gcode");
    if (groupUin.empty() || groupNumber.empty()) return;
    if (ContainsNoCase(m_settings.Get()->Blacklist, groupNumber)) return;

    NoticeRow row = ReadNotice(element);
    if (row.action == NoticeAction::None || row.memberUin.empty()) return;
    if (row.action == NoticeAction::Notice) {
        // A plain notice needs only the name. The service writes the number as "", which
        // still marks the field as present; only a notice without it is ignored.
        if (row.memberNumber.empty()) return;
        // The name is looked up first, also for a notice the settings then keep back.
        const std::string name = Name(row.memberUin);
        if (m_settings.Get()->MemberNotices)
            m_queue.Enqueue(JobKind::GroupText, groupUin, name + row.text, {}, "member notice");
        return;
    }
    // Rule decisions need the member's number. One the notice does not carry is asked for;
    // one that stays unknown matches no rule, so nothing is decided on a guess.
    if (!IsDecimalDigits(row.memberNumber)) row.memberNumber = Number(row.memberUin);
    if (!IsDecimalDigits(row.memberNumber)) return;
    if (row.action == NoticeAction::JoinRequest) {
        JoinRequest(groupUin, groupNumber, row.memberNumber, row.memberUin);
        return;
    }
    // A member who joined by request: removed when a rule bars them, else welcomed.
    const std::string name = Name(row.memberUin);
    if (KickRuleMatches(groupNumber, row.memberNumber)) {
        RemoveMember(groupNumber, row.memberNumber);
    } else {
        m_queue.Enqueue(JobKind::GroupText, groupUin, name + kWelcome, {}, "group rule: welcome");
    }
}

void GroupManager::JoinRequest(const std::string& groupUin, const std::string& groupNumber,
                               const std::string& requesterNumber, const std::string& requesterUin) {
    const std::string name = Name(requesterUin);
    const JoinVerdict verdict = JoinDecision(groupNumber, requesterNumber);
    switch (verdict.kind) {
    case JoinVerdict::Approve:
        // Queued before the approval goes out, so the welcome is never behind the newcomer.
        m_queue.Enqueue(JobKind::GroupText, groupUin, name + kWelcome, {}, "group rule: approval");
        AnswerJoinRequest(groupUin, requesterUin, true, {});
        break;
    case JoinVerdict::Refuse:
        AnswerJoinRequest(groupUin, requesterUin, false, verdict.reason);
        break;
    case JoinVerdict::LeaveOpen:
        break;
    }
}

bool GroupManager::KickRuleMatches(const std::string& groupNumber, const std::string& memberNumber) const {
    return lanxi::KickRuleMatches(*m_settings.Get(), *m_rules.Snapshot(), groupNumber, memberNumber);
}

JoinVerdict GroupManager::JoinDecision(const std::string& groupNumber, const std::string& requesterNumber) const {
    return lanxi::JoinDecision(*m_settings.Get(), *m_rules.Snapshot(), groupNumber, requesterNumber);
}

void GroupManager::RemoveMember(const std::string& groupNumber, const std::string& memberNumber) const {
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(m_endpoints.GroupAdmin) + "/air/?w=a&c=admin&a=member&g=" + groupNumber;
    exchange.Method = "POST";
    exchange.Body = "ul=" + memberNumber + "%2C&m=bdu";
    (void)Exchange(exchange);
}

void GroupManager::AnswerJoinRequest(const std::string& groupUin, const std::string& requesterUin, bool approve,
                                     const std::string& reason) const {
    const SessionTexts session = m_session.Copy();
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(m_endpoints.Channel) + "/channel/op_group_join_req?group_uin=" + groupUin +
                   "&req_uin=" + requesterUin + "&msg=" + (approve ? std::string() : UrlEncodeUtf8(reason)) +
                   "&op_type=" + (approve ? "2" : "3") + "&clientid=" + session.ClientId +
                   "&psessionid=" + session.Psessionid + "&t=" + MillisecondStamp();
    (void)Exchange(exchange);
}

}  // namespace lanxi
