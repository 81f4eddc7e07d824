#include "outgoing/wire.h"

#include <initializer_list>
#include <string_view>

#include "outgoing/encoding.h"

namespace lanxi {

namespace {

// Font elements after the pieces: "宋体" for friends and groups, "微软雅黑" for temporary chats.
constexpr const char* kSongFont =
    "%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%AE%8B%E4%BD%93%5C%22%2C%5C%22size%5C%22%3A%5C%22";
constexpr const char* kYaHeiFont =
    "%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%BE%AE%E8%BD%AF%E9%9B%85%E9%BB%91%5C%22%2C%5C%22"
    "size%5C%22%3A%5C%22";
// After a picture's file name: an escaped line break, then the "宋体" font element.
constexpr const char* kPictureTail =
    "%5C%22%5D%2C%5C%22%5C%5Cn%5C%22%2C%5B%5C%22font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22%E5%AE%8B%E4%BD%93%5C%22"
    "%2C%5C%22size%5C%22%3A%5C%22";

// The body's parts joined into one string allocated once: bodies run past a kilobyte, and
// growing them piece by piece costs a copy and a heap consolidation per message.
std::string Joined(std::initializer_list<std::string_view> head, const BodyTail& tail, bool temporaryChat) {
    const std::string_view parts[] = {
        tail.style.size, "%5C%22%2C%5C%22style%5C%22%3A%5B", tail.style.bold, "%2C", tail.style.italic, "%2C",
        tail.style.underline, "%5D%2C%5C%22color%5C%22%3A%5C%22", tail.style.colour,
        "%5C%22%7D%5D%5D%22%2C%22msg_id%22%3A", tail.msgId,
        temporaryChat ? "%2C%22service_type%22%3A0%2C%22clientid%22%3A%22" : "%2C%22clientid%22%3A%22",
        tail.clientId, "%22%2C%22psessionid%22%3A%22", tail.psessionid, "%22%7D&clientid=", tail.clientId,
        "&psessionid=", tail.psessionid};
    std::size_t size = 0;
    for (std::string_view part : head) size += part.size();
    for (std::string_view part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (std::string_view part : head) out.append(part);
    for (std::string_view part : parts) out.append(part);
    return out;
}

}  // namespace

MessageStyle StyleOf(const RobotSettings& settings) {
    // Built whole rather than assigned field by field from literals, which GCC 12's
    // optimiser mistakes for overlapping copies (-Wrestrict).
    auto flag = [](bool on) { return std::string(1, on ? '1' : '0'); };
    return MessageStyle{settings.FontSize, flag(settings.Bold), flag(settings.Italic), flag(settings.Underline),
                        settings.UseRandomColour ? RandomColour() : settings.Colour};
}

std::string FriendTextBody(const std::string& uin, const std::string& pieces, const BodyTail& tail) {
    return Joined({"r=%7B%22to%22%3A", uin, "%2C%22face%22%3A561%2C%22content%22%3A%22%5B", pieces, kSongFont}, tail,
                  false);
}

std::string GroupTextBody(const std::string& groupUin, const std::string& pieces, const BodyTail& tail) {
    return Joined({"r=%7B%22group_uin%22%3A", groupUin, "%2C%22content%22%3A%22%5B", pieces, kSongFont}, tail, false);
}

std::string TempTextBody(const std::string& uin, const std::string& sig, const std::string& pieces,
                         const BodyTail& tail) {
    return Joined({"r=%7B%22to%22%3A", uin, "%2C%22group_sig%22%3A%22", sig,
                   "%22%2C%22face%22%3A561%2C%22content%22%3A%22%5B", pieces, kYaHeiFont},
                  tail, true);
}

std::string FriendPictureBody(const std::string& uin, const std::string& fileName, const BodyTail& tail) {
    return Joined({"r=%7B%22to%22%3A", uin, "%2C%22face%22%3A561%2C%22content%22%3A%22%5B%5B%5C%22cface%5C%22%2C%5C%22",
                   fileName, kPictureTail},
                  tail, false);
}

std::string GroupPictureBody(const std::string& groupUin, const std::string& groupCode, const std::string& key,
                             const std::string& sig, const std::string& fileName, const BodyTail& tail) {
    return Joined({"r=%7B%22group_uin%22%3A", groupUin, "%2C%22group_code%22%3A", groupCode, "%2C%22key%22%3A%22",
                   key, "%22%2C%22sig%22%3A%22", sig,
                   "%22%2C%22content%22%3A%22%5B%5B%5C%22cface%5C%22%2C%5C%22group%5C%22%2C%5C%22", fileName,
                   kPictureTail},
                  tail, false);
}

}  // namespace lanxi
