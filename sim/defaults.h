#pragma once
// The built-in world of the stand-in (DefaultSeed). Tests and the demo name these.
// Not inline: each file gets its own copies in its own execution character set, so the
// names read as UTF-8 in the stand-in and as GBK in the robot's code and tests (as the
// robot holds them once converted).

namespace lanxi::sim::defaults {

constexpr const char* kAccount = "2483577968";
constexpr const char* kPassword = "lanxi-demo";
constexpr const char* kUin = "1070772010";
constexpr const char* kNick = "岚汐";
constexpr const char* kSignature = "挂机中，有事请留言";

// The owner: a friend of the robot and a member of its group.
constexpr const char* kOwnerUin = "2741929222";
constexpr const char* kOwnerAccount = "615050000";
constexpr const char* kOwnerNick = "小明";
constexpr const char* kFriendUin = "2367836435";
constexpr const char* kFriendAccount = "1154230227";
constexpr const char* kFriendNick = "梧桐";

constexpr const char* kGroupGid = "172897926";
constexpr const char* kGroupCode = "1779519398";
constexpr const char* kGroupNumber = "164158750";
constexpr const char* kGroupName = "岚汐测试群";
constexpr const char* kMemberUin = "2105692212";
constexpr const char* kMemberAccount = "2664046919";
constexpr const char* kMemberNick = "路人甲";

// Users who are nobody's friend: a temporary-chat partner and a would-be member.
constexpr const char* kStrangerUin = "3043560234";
constexpr const char* kStrangerAccount = "85379868";
constexpr const char* kStrangerNick = "j85379868";
constexpr const char* kRequesterUin = "2297680537";
constexpr const char* kRequesterAccount = "346167135";
constexpr const char* kRequesterNick = "新人";

}  // namespace lanxi::sim::defaults
