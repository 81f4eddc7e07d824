#pragma once
// Hands one classified poll element to the part of the robot that answers it, after
// writing it into the message box. Runs on the polling thread, one element at a time.

#include <string>

#include "channel/events.h"
#include "channel/handlers.h"
#include "channel/inbox.h"
#include "foundation/endpoints.h"
#include "foundation/screen.h"
#include "login/session.h"
#include "outgoing/queue.h"
#include "settings/settings.h"

namespace lanxi {

class EventRouter {
public:
    EventRouter(const WebSession& session, const Endpoints& endpoints, Screen& screen,
                NewMessageCount& count, const SettingsHolder& settings, OutgoingQueue& queue,
                MessageHandlers& handlers);

    void RouteEvent(const std::string& element, EventKind kind);

private:
    void Inbox(const std::string& label, const std::string& line);

    const WebSession& m_session;
    const Endpoints& m_endpoints;
    Screen& m_screen;
    NewMessageCount& m_count;
    const SettingsHolder& m_settings;
    OutgoingQueue& m_queue;
    MessageHandlers& m_handlers;
};

}  // namespace lanxi
