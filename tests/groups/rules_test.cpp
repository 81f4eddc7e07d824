// The group rules' two judgements, as tables over one rule set.

#include "groups/rules.h"

#include <gtest/gtest.h>

namespace lanxi {
namespace {

// Sets only the group-admin and auto-accept switches; every other field keeps its default, so each
// case's outcome turns on these two.
RobotSettings Admin(bool groupAdmin, bool autoAccept) {
    RobotSettings settings;
    settings.GroupAdmin = groupAdmin;
    settings.AutoAccept = autoAccept;
    return settings;
}

// One rule set for both tables; each rule reads as groups, members, reason. Groups may be listed
// with ';' and members with ','. Order matters: for 123456 a join request stops at the first rule,
// while the kick check also reaches the second, so member 999 is removed yet approved.
const std::vector<GroupRule> kRules = {
    {"123456", "777,888", "走开"},     // matches the group 12345 too: a substring
    {"123456", "999", "second rule"},  // the same group: join requests never reach it
    {"200001;200002", "[a*]", ""},     // refuse everyone, with an empty message
    {"300001", "[T*]", "no"},          // remove everyone who joins by request; case ignored
    {"400001", "444", "1"},            // a reason of "1" approves the barred requester
    {"500001", "555", "2"},            // and "2" leaves the request open
    {"600001", "666", " "},            // an empty reason as the rules file gives it back
    {"700001", "[a*]", "10"},          // only the whole text "1" approves
};

// Expected verdicts: LeaveOpen when group admin or auto accept is off, the requester is empty or
// no rule names the group; Approve when the group has rules but the requester is not barred;
// otherwise the first matching rule's reason decides, with the whole text "1" approving, "2"
// leaving open and anything else, "10" included, refusing with that text.
TEST(GroupRules, JoinDecision) {
    struct Case {
        const char* name;
        RobotSettings settings;
        std::string group, requester;
        JoinVerdict decision;
    };
    // Approve and LeaveOpen carry an empty reason, so the reason check below also proves that no
    // text is attached to them.
    const JoinVerdict approve{JoinVerdict::Approve, {}}, open{JoinVerdict::LeaveOpen, {}};
    auto refuse = [](std::string reason) { return JoinVerdict{JoinVerdict::Refuse, std::move(reason)}; };
    const Case cases[] = {
        {"barred by the first rule", Admin(true, true), "123456", "777", refuse("走开")},
        {"substring of the rule's groups", Admin(true, true), "12345", "888", refuse("走开")},
        {"substring of the rule's members", Admin(true, true), "123456", "77", refuse("走开")},
        {"not barred", Admin(true, true), "123456", "111", approve},
        {"second rule for the group never asked", Admin(true, true), "123456", "999", approve},
        {"[a*] with an empty reason", Admin(true, true), "200002", "111", refuse("")},
        {"a reason of 1 approves", Admin(true, true), "400001", "444", approve},
        {"a reason of 2 leaves it open", Admin(true, true), "500001", "555", open},
        {"a space as reason", Admin(true, true), "600001", "666", refuse(" ")},
        {"a reason that starts with 1", Admin(true, true), "700001", "111", refuse("10")},
        {"[t*] is not for join requests", Admin(true, true), "300001", "111", approve},
        {"no rule for the group", Admin(true, true), "900001", "777", open},
        {"group admin off", Admin(false, true), "123456", "777", open},
        {"auto accept off", Admin(true, false), "123456", "777", open},
        {"empty requester", Admin(true, true), "123456", "", open},
    };
    for (const Case& c : cases) {
        JoinVerdict found = JoinDecision(c.settings, kRules, c.group, c.requester);
        EXPECT_EQ(found.kind, c.decision.kind) << c.name;
        EXPECT_EQ(found.reason, c.decision.reason) << c.name;
    }
}

// Expected: a kick needs group admin on but not auto accept; "[t*]" matches every member
// regardless of letter case, "[a*]" matches none, and an empty group or member never matches.
TEST(GroupRules, KickRuleMatches) {
    struct Case {
        const char* name;
        RobotSettings settings;
        std::string group, member;
        bool kick;
    };
    const Case cases[] = {
        {"barred by the first rule", Admin(true, false), "123456", "777", true},
        {"barred by the second rule of the group", Admin(true, false), "123456", "999", true},
        {"[t*] in any letter case", Admin(true, false), "300001", "12121", true},
        {"[a*] removes nobody", Admin(true, false), "200001", "12121", false},
        {"not barred", Admin(true, false), "123456", "111", false},
        {"no rule for the group", Admin(true, false), "900001", "777", false},
        {"group admin off", Admin(false, true), "300001", "777", false},
        {"empty member", Admin(true, false), "123456", "", false},
        {"empty group", Admin(true, false), "", "777", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KickRuleMatches(c.settings, kRules, c.group, c.member), c.kick) << c.name;
    }
}

}  // namespace
}  // namespace lanxi
