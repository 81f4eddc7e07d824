#pragma once
// Where the event router hands the messages it has read. The robot's commands and reply
// engine and the group management fill these in; tests record them.

#include <string>

#include "channel/events.h"

namespace lanxi {

// Everything the router read of one event, for those who watch the robot's traffic (the
// network front ends). Fields an event kind does not have stay empty.
struct RoutedEvent {
    EventKind kind{};
    std::string account;  // the sender's number (friend, temporary chat, group sender, shake)
    std::string fromUin;  // the sender's uin, or the group's for group messages and notices
    std::string chatId;   // temporary chat
    std::string message;  // as handed to the handlers
    std::string groupNumber, groupCode;
    const std::string* element = nullptr;  // the whole element, valid during the call
};

class MessageHandlers {
public:
    virtual ~MessageHandlers() = default;
    virtual void OnFriendMessage(const std::string& account, const std::string& fromUin,
                                 const std::string& message) = 0;
    virtual void OnGroupMessage(const std::string& groupNumber, const std::string& groupCode,
                                const std::string& message, const std::string& groupUin,
                                const std::string& senderAccount) = 0;
    virtual void OnTempMessage(const std::string& account, const std::string& fromUin,
                               const std::string& chatId, const std::string& message) = 0;
    virtual void HandleGroupNotice(const std::string& element) = 0;
    // Every event the router accepted, whether or not AutoReply is on, before it is handled.
    // Must not block: the polling thread waits for it.
    virtual void Observe(const RoutedEvent& event) { (void)event; }
};

}  // namespace lanxi
