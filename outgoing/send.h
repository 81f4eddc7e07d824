#pragma once
// Turns one message text into the request that delivers it to a friend, a group or a
// non-friend, with the robot's font, size, colour and style. Called on the send workers.

#include <string>

#include "foundation/endpoints.h"
#include "login/session.h"
#include "outgoing/pictures.h"
#include "outgoing/wire.h"
#include "settings/settings.h"

namespace lanxi {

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
