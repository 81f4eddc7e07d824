#include "outgoing/wire.h"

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

std::string StyleTail(const BodyTail& tail, bool temporaryChat) {
    std::string out;
    out += tail.style.size;
    out += "%5C%22%2C%5C%22style%5C%22%3A%5B";
    out += tail.style.bold;
    out += "%2C";
    out += tail.style.italic;
    out += "%2C";
    out += tail.style.underline;
    out += "%5D%2C%5C%22color%5C%22%3A%5C%22";
    out += tail.style.colour;
    out += "%5C%22%7D%5D%5D%22%2C%22msg_id%22%3A";
    out += tail.msgId;
    out += temporaryChat ? "%2C%22service_type%22%3A0%2C%22clientid%22%3A%22" : "%2C%22clientid%22%3A%22";
    out += tail.clientId;
    out += "%22%2C%22psessionid%22%3A%22";
    out += tail.psessionid;
    out += "%22%7D&clientid=";
    out += tail.clientId;
    out += "&psessionid=";
    out += tail.psessionid;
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
    return "r=%7B%22to%22%3A" + uin + "%2C%22face%22%3A561%2C%22content%22%3A%22%5B" + pieces + kSongFont +
           StyleTail(tail, false);
}

std::string GroupTextBody(const std::string& groupUin, const std::string& pieces, const BodyTail& tail) {
    return "r=%7B%22group_uin%22%3A" + groupUin + "%2C%22content%22%3A%22%5B" + pieces + kSongFont +
           StyleTail(tail, false);
}

std::string TempTextBody(const std::string& uin, const std::string& sig, const std::string& pieces,
                         const BodyTail& tail) {
    return "r=%7B%22to%22%3A" + uin + "%2C%22group_sig%22%3A%22" + sig +
           "%22%2C%22face%22%3A561%2C%22content%22%3A%22%5B" + pieces + kYaHeiFont + StyleTail(tail, true);
}

std::string FriendPictureBody(const std::string& uin, const std::string& fileName, const BodyTail& tail) {
    return "r=%7B%22to%22%3A" + uin +
           "%2C%22face%22%3A561%2C%22content%22%3A%22%5B%5B%5C%22cface%5C%22%2C%5C%22" + fileName + kPictureTail +
           StyleTail(tail, false);
}

std::string GroupPictureBody(const std::string& groupUin, const std::string& groupCode, const std::string& key,
                             const std::string& sig, const std::string& fileName, const BodyTail& tail) {
    return "r=%7B%22group_uin%22%3A" + groupUin + "%2C%22group_code%22%3A" + groupCode + "%2C%22key%22%3A%22" +
           key + "%22%2C%22sig%22%3A%22" + sig +
           "%22%2C%22content%22%3A%22%5B%5B%5C%22cface%5C%22%2C%5C%22group%5C%22%2C%5C%22" + fileName +
           kPictureTail + StyleTail(tail, false);
}

}  // namespace lanxi
