#pragma once
// The five request bodies of the send operations, byte for byte, and the style they carry.

#include <string>

#include "settings/settings.h"

namespace lanxi {

// The style of one message, read from the settings at every send.
struct MessageStyle {
    std::string size;       // "8".."11"
    std::string bold, italic, underline;  // "1" or "0"
    std::string colour;     // six hexadecimal digits
};
MessageStyle StyleOf(const RobotSettings& settings);

// What every body ends with; the session values and the message id.
struct BodyTail {
    MessageStyle style;
    std::string msgId;
    std::string clientId;
    std::string psessionid;
};

// The five request bodies, byte for byte. `pieces` are already percent-encoded.
std::string FriendTextBody(const std::string& uin, const std::string& pieces, const BodyTail& tail);
std::string GroupTextBody(const std::string& groupUin, const std::string& pieces, const BodyTail& tail);
std::string TempTextBody(const std::string& uin, const std::string& sig, const std::string& pieces,
                         const BodyTail& tail);
std::string FriendPictureBody(const std::string& uin, const std::string& fileName, const BodyTail& tail);
std::string GroupPictureBody(const std::string& groupUin, const std::string& groupCode, const std::string& key,
                             const std::string& sig, const std::string& fileName, const BodyTail& tail);

}  // namespace lanxi
