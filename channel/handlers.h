#pragma once
// Where the event router hands the messages it has read. The robot's commands and reply
// engine and the group management fill these in; tests record them.

#include <string>

namespace lanxi {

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
};

}  // namespace lanxi
