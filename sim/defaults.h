#pragma once
// The built-in world of the stand-in (DefaultSeed). Tests and the demo name these.
// Texts are UTF-8 (u8 literals), also in code compiled with the GBK execution charset.

namespace lanxi::sim::defaults {

inline constexpr const char* kAccount = "2483577968";
inline constexpr const char* kPassword = "lanxi-demo";
inline constexpr const char* kUin = "1070772010";
inline const char* const kNick = reinterpret_cast<const char*>(u8"岚汐");
inline const char* const kSignature = reinterpret_cast<const char*>(u8"挂机中，有事请留言");

// The owner: a friend of the robot and a member of its group.
inline constexpr const char* kOwnerUin = "2741929222";
inline constexpr const char* kOwnerAccount = "615050000";
inline const char* const kOwnerNick = reinterpret_cast<const char*>(u8"小明");
inline constexpr const char* kFriendUin = "2367836435";
inline constexpr const char* kFriendAccount = "1154230227";
inline const char* const kFriendNick = reinterpret_cast<const char*>(u8"梧桐");

inline constexpr const char* kGroupGid = "172897926";
inline constexpr const char* kGroupCode = "1779519398";
inline constexpr const char* kGroupNumber = "164158750";
inline const char* const kGroupName = reinterpret_cast<const char*>(u8"岚汐测试群");
inline constexpr const char* kMemberUin = "2105692212";
inline constexpr const char* kMemberAccount = "2664046919";
inline const char* const kMemberNick = reinterpret_cast<const char*>(u8"路人甲");

// Users who are nobody's friend: a temporary-chat partner and a would-be member.
inline constexpr const char* kStrangerUin = "3043560234";
inline constexpr const char* kStrangerAccount = "85379868";
inline constexpr const char* kStrangerNick = "j85379868";
inline constexpr const char* kRequesterUin = "2297680537";
inline constexpr const char* kRequesterAccount = "346167135";
inline const char* const kRequesterNick = reinterpret_cast<const char*>(u8"新人");

}  // namespace lanxi::sim::defaults
