#pragma once
// The records of the keyword library and the group rules, as read from reply.ini and
// group.ini and shown in the settings window.

#include <string>

namespace lanxi {

struct ReplyPair {
    std::string keyword;
    std::string reply;
    bool operator==(const ReplyPair&) const = default;
};

struct GroupRule {
    std::string groups;   // the groups the rule manages
    std::string members;  // barred members, or the codes "[t*]" and "[a*]"
    std::string reason;   // refusal reason
    bool operator==(const GroupRule&) const = default;
};

}  // namespace lanxi
