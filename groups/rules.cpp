/*
 * Evaluates the group rules for two cases: whether a member who just joined should be removed, and
 * how to answer a join request; both are pure functions of the settings and rule list passed in.
 */
#include "groups/rules.h"

#include "foundation/text.h"

namespace lanxi {

bool KickRuleMatches(const RobotSettings& settings, const std::vector<GroupRule>& rules,
                     const std::string& groupNumber, const std::string& memberNumber) {
    // An empty number is "contained" in every text; it must never select a rule.
    if (!settings.GroupAdmin || groupNumber.empty() || memberNumber.empty()) return false;
    for (const GroupRule& rule : rules) {
        // Groups and members match by case-insensitive containment in the rule's text, and any
        // rule for the group may bar the member, unlike JoinDecision, where only the first rule
        // counts.
        if (ContainsNoCase(rule.groups, groupNumber) &&
            (ContainsNoCase(rule.members, memberNumber) || ContainsNoCase(rule.members, "[t*]"))) {
            return true;
        }
    }
    return false;
}

JoinVerdict JoinDecision(const RobotSettings& settings, const std::vector<GroupRule>& rules,
                         const std::string& groupNumber, const std::string& requesterNumber) {
    if (!settings.GroupAdmin || !settings.AutoAccept || groupNumber.empty() || requesterNumber.empty()) {
        return {JoinVerdict::LeaveOpen, {}};
    }
    for (const GroupRule& rule : rules) {
        if (!ContainsNoCase(rule.groups, groupNumber)) continue;
        if (ContainsNoCase(rule.members, requesterNumber) || ContainsNoCase(rule.members, "[a*]")) {
            // Only the whole texts: "10" or " 1" are refusals with that text.
            if (rule.reason == "1") return {JoinVerdict::Approve, {}};
            if (rule.reason == "2") return {JoinVerdict::LeaveOpen, {}};
            return {JoinVerdict::Refuse, rule.reason};
        }
        // A requester whom the first rule for the group does not name is approved.
        return {JoinVerdict::Approve, {}};
    }
    return {JoinVerdict::LeaveOpen, {}};
}

}  // namespace lanxi
