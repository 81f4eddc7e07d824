#pragma once
// Turns one message text into the request that delivers it to a friend, a group or a
// non-friend, with the robot's font, size, colour and style. Called on the send workers.

#include <string>

#include "foundation/endpoints.h"
#include "login/session.h"
#include "outgoing/pictures.h"
#include "robot/settings.h"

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

class MessageSender {
public:
    MessageSender(const WebSession& session, const Endpoints& endpoints, const SettingsHolder& settings,
                  const PictureList& pictures);

    // Each blocks until its requests are answered; failures are not reported.
    void SendFriendText(const std::string& uin, const std::string& text);
    void SendGroupText(const std::string& groupUin, const std::string& text, const std::string& groupCode);
    void SendTempText(const std::string& uin, const std::string& text, const std::string& chatId);

private:
    std::string Get(const std::string& pathAndQuery) const;
    void Post(const std::string& path, const std::string& body) const;

    const WebSession& m_session;
    const Endpoints& m_endpoints;
    const SettingsHolder& m_settings;
    const PictureList& m_pictures;
};

}  // namespace lanxi
