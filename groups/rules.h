#pragma once
// How the group rules judge a member: removal on joining, and the answer to a join request.
// Both read one settings snapshot and one rule-table snapshot, so a rule table swapped in
// meanwhile by the settings window never mixes with the old one.

#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/tables.h"

namespace lanxi {

// The answer to a join request. A refusal carries the rule's reason as it is (it may be
// empty or blank); the reasons "1" and "2" are not refusals but approve and leave open, as
// rules files have always used them.
struct JoinVerdict {
    enum Kind { LeaveOpen, Approve, Refuse } kind = LeaveOpen;
    std::string reason;  // sent with a refusal; may be empty

    bool operator==(const JoinVerdict&) const = default;
};

// True when some rule for the group bars the member by number or by "[t*]" (GroupAdmin only).
bool KickRuleMatches(const RobotSettings& settings, const std::vector<GroupRule>& rules,
                     const std::string& groupNumber, const std::string& memberNumber);

// Only the first rule for the group counts; GroupAdmin and AutoAccept must both be on, and
// the requester's number must be known, else the request stays open.
JoinVerdict JoinDecision(const RobotSettings& settings, const std::vector<GroupRule>& rules,
                         const std::string& groupNumber, const std::string& requesterNumber);

}  // namespace lanxi
