#pragma once
// Group management: what the robot does with group system notices. It announces members who
// join, leave, are removed or change rank, welcomes newcomers, answers join requests by the
// group rules and removes a newly joined member whom a rule bars. It keeps no state: every
// notice is judged against the settings and the rules as they are at that moment.
//
// Runs on the polling thread and blocks it for its lookups and requests; texts for the group
// go out through the send queue.

#include <functional>
#include <string>

#include "foundation/endpoints.h"
#include "groups/rules.h"
#include "login/session.h"
#include "outgoing/queue.h"
#include "settings/settings.h"
#include "settings/tables.h"

namespace lanxi {

class GroupManager {
public:
    // The nickname of a member's uin, or "" when the lookup fails.
    using NickLookup = std::function<std::string(const std::string& uin)>;
    // The QQ number of a member's uin, or "" when the lookup fails.
    using AccountLookup = std::function<std::string(const std::string& uin)>;

    // Without `nickOf` and `accountOf`, names and numbers come from the contact server
    // (NickOf, and AccountOf in its friend form).
    GroupManager(SettingsHolder& settings, GroupRuleTable& rules, WebSession& session,
                 const Endpoints& endpoints, OutgoingQueue& queue, NickLookup nickOf = {},
                 AccountLookup accountOf = {});

    // One group system notice element as the poller cut it out. Called while AutoReply is on.
    void HandleGroupNotice(const std::string& element);

    bool KickRuleMatches(const std::string& groupNumber, const std::string& memberNumber) const;
    JoinVerdict JoinDecision(const std::string& groupNumber, const std::string& requesterNumber) const;
    // Removes a member through the group admin server; the answer is not looked at.
    void RemoveMember(const std::string& groupNumber, const std::string& memberNumber) const;
    // Approves, or refuses with `reason`, a join request; the answer is not looked at.
    void AnswerJoinRequest(const std::string& groupUin, const std::string& requesterUin, bool approve,
                           const std::string& reason) const;

private:
    std::string Name(const std::string& uin) const;
    std::string Number(const std::string& uin) const;
    void JoinRequest(const std::string& groupUin, const std::string& groupNumber,
                     const std::string& requesterNumber, const std::string& requesterUin);

    SettingsHolder& m_settings;
    GroupRuleTable& m_rules;
    WebSession& m_session;
    const Endpoints& m_endpoints;
    OutgoingQueue& m_queue;
    NickLookup m_nickOf;
    AccountLookup m_accountOf;
};

}  // namespace lanxi
