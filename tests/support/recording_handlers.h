/*
 * Stands in for MessageHandlers: each of the four callbacks funnels through Add, which appends one
 * Call under the mutex, and Calls gives a test a copy of that log in call order.
 */
#pragma once
// MessageHandlers that records every call, for the router and loop tests.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/handlers.h"

namespace lanxi::test {

class RecordingHandlers : public MessageHandlers {
public:
    // One recorded callback; args keeps the callback's parameters in declaration order, e.g. a
    // group call stores groupNumber, groupCode, message, groupUin, senderAccount.
    struct Call {
        std::string kind;  // "friend", "group", "temp", "notice"
        std::vector<std::string> args;
        // The caller's thread, so a test can check on which thread a message was dispatched.
        std::thread::id thread;
    };

    void OnFriendMessage(const std::string& account, const std::string& fromUin, const std::string& message) override {
        Add("friend", {account, fromUin, message});
    }
    void OnGroupMessage(const std::string& groupNumber, const std::string& groupCode, const std::string& message,
                        const std::string& groupUin, const std::string& senderAccount) override {
        Add("group", {groupNumber, groupCode, message, groupUin, senderAccount});
    }
    void OnTempMessage(const std::string& account, const std::string& fromUin, const std::string& chatId,
                       const std::string& message) override {
        Add("temp", {account, fromUin, chatId, message});
    }
    void HandleGroupNotice(const std::string& element) override { Add("notice", {element}); }

    // A copy taken under the lock, so a test may read while other threads still record.
    std::vector<Call> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void Add(std::string kind, std::vector<std::string> args) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({std::move(kind), std::move(args), std::this_thread::get_id()});
    }

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

}  // namespace lanxi::test
