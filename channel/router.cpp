/*
 * Turns one classified poll element into a message box row, an Observe call and, while the
 * AutoReply setting is on, a handler call. Message kinds read their text with ContentText and
 * their numbers with JsonNumberField, and resolve the sender's number through AccountOf. An event
 * is dropped when a field it needs comes back empty. For message kinds the order is box row,
 * Observe, then handler.
 */
#include "channel/router.h"

#include "contacts/lookup.h"
#include "foundation/text.h"

namespace lanxi {

EventRouter::EventRouter(const WebSession& session, const Endpoints& endpoints, Screen& screen,
                         NewMessageCount& count, const SettingsHolder& settings, OutgoingQueue& queue,
                         MessageHandlers& handlers)
    : m_session(session), m_endpoints(endpoints), m_screen(screen), m_count(count), m_settings(settings),
      m_queue(queue), m_handlers(handlers) {}

void EventRouter::Inbox(const std::string& label, const std::string& line) {
    AppendToInbox(m_screen, m_count, label, line);
}

void EventRouter::RouteEvent(const std::string& element, EventKind kind) {
    switch (kind) {
    case EventKind::Message: {
        std::string message = ContentText(element, kind);
        std::string fromUin = JsonNumberField(element, "from_uin");
        std::string account = AccountOf(m_session, m_endpoints, fromUin, LookupMode::Friend);
        // A friend message whose sender cannot be resolved to a number, or whose text is empty,
        // gets no row, no Observe call and no handler call.
        if (account.empty() || message.empty()) return;
        Inbox("好友", "来自好友：" + account + "的消息：" + message);
        m_handlers.Observe({kind, account, fromUin, {}, message, {}, {}, &element});
        // Settings are read for each event, so switching AutoReply takes effect from the next
        // element.
        if (m_settings.Get()->AutoReply) m_handlers.OnFriendMessage(account, fromUin, message);
        return;
    }
    case EventKind::GroupMessage: {
        std::string message = ContentText(element, kind);
        std::string groupCode = JsonNumberField(element, "group_code");
        std::string groupUin = JsonNumberField(element, "from_uin");
        std::string groupNumber = JsonNumberField(element, "info_seq");
        std::string senderUin = JsonNumberField(element, "send_uin");
        std::string sender = AccountOf(m_session, m_endpoints, senderUin, LookupMode::Friend);
        // Only the group number and the text are required here; a sender that cannot be resolved
        // leaves an empty name in the row and in Observe.
        if (groupNumber.empty() || message.empty()) return;
        Inbox("Q群", "来自群：" + groupNumber + "群员" + sender + "的消息：" + message);
        m_handlers.Observe({kind, sender, groupUin, {}, message, groupNumber, groupCode, &element});
        if (m_settings.Get()->AutoReply) m_handlers.OnGroupMessage(groupNumber, groupCode, message, groupUin, sender);
        return;
    }
    case EventKind::TempMessage: {
        std::string message = ContentText(element, kind);
        std::string fromUin = JsonNumberField(element, "from_uin");
        std::string chatId = JsonNumberField(element, "id");
        // Temporary-chat senders are resolved in group mode; the chat id is passed on so the
        // handler can reply in the same chat.
        std::string account = AccountOf(m_session, m_endpoints, fromUin, LookupMode::Group);
        if (account.empty() || message.empty()) return;
        Inbox("临时", "来自：" + account + "的消息：" + message);
        m_handlers.Observe({kind, account, fromUin, chatId, message, {}, {}, &element});
        if (m_settings.Get()->AutoReply) m_handlers.OnTempMessage(account, fromUin, chatId, message);
        return;
    }
    case EventKind::GroupSystem:
        // Group notices get no message box row. Observe receives the sender uin as fromUin and
        // t_gcode in the group number slot, and the handler receives the whole element.
        m_handlers.Observe({kind,
                            {},
                            JsonNumberField(element, "from_uin"),
                            {},
                            {},
                            JsonNumberField(element, "t_gcode"),
                            {},
                            &element});
        if (m_settings.Get()->AutoReply) m_handlers.HandleGroupNotice(element);
        return;
    case EventKind::Shake: {
        std::string fromUin = JsonNumberField(element, "from_uin");
        std::string account = AccountOf(m_session, m_endpoints, fromUin, LookupMode::Friend);
        // A shake needs only from_uin: an account the lookup cannot resolve still gets a row, with
        // an empty number.
        if (fromUin.empty()) return;
        Inbox("好友", "来自好友：" + account + "的震动");
        m_handlers.Observe({kind, account, fromUin, {}, {}, {}, {}, &element});
        // The queue drops friend texts itself while AutoReply is off.
        auto settings = m_settings.Get();
        if (settings->ShakeReply.empty()) return;
        // The reply is addressed by uin, so it is queued even when the account lookup failed.
        m_queue.Enqueue(JobKind::FriendText, fromUin, settings->ShakeReply, {}, "shake reply");
        if (settings->AutoReply) m_screen.ShowInboxReply(settings->ShakeReply, "shake reply");
        return;
    }
    case EventKind::GroupWebMessage:
        // Web group messages are classified for routing but produce nothing: no row, no Observe
        // call.
        return;
    }
}

}  // namespace lanxi
