#pragma once
// How the group rules judge a member: removal on joining, and the answer to a join request.
// Both read one settings snapshot and one rule-table snapshot, so a rule table swapped in
// meanwhile by the settings window never mixes with the old one.

#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/tables.h"

namespace lanxi {

// What JoinDecision answers besides a refusal reason.
inline constexpr const char* kJoinApprove = "1";
inline constexpr const char* kJoinLeaveOpen = "2";

// True when some rule for the group bars the member by number or by "[t*]" (GroupAdmin only).
bool KickRuleMatches(const RobotSettings& settings, const std::vector<GroupRule>& rules,
                     const std::string& groupNumber, const std::string& memberNumber);

// "1" approve, "2" leave open, anything else: refuse with that text as the reason. Only the
// first rule for the group counts; GroupAdmin and AutoAccept must both be on.
std::string JoinDecision(const RobotSettings& settings, const std::vector<GroupRule>& rules,
                         const std::string& groupNumber, const std::string& requesterNumber);

}  // namespace lanxi
