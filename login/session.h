#pragma once
// The signed-in state shared by every part of the robot. Texts are guarded by one mutex
// (never held across an exchange); the two flags are atomic.

#include <atomic>
#include <mutex>
#include <string>

namespace lanxi {

struct SessionTexts {
    std::string Account;      // account number
    std::string CheckResult;  // verify code or captcha token
    std::string ClientId;     // 7 or 8 digits, new on every login attempt
    std::string Ptwebqq;
    std::string Vfwebqq;
    std::string Psessionid;
};

class WebSession {
public:
    SessionTexts Copy() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    template <typename F>
    void Update(F&& change) {
        std::lock_guard lock(m_mutex);
        change(m_texts);
    }

    // Sets or clears `offline` and wakes any thread waiting on the flag with offline.wait().
    void SetOffline(bool value) {
        offline.store(value);
        offline.notify_all();
    }

    std::atomic<bool> loggedIn{false};
    std::atomic<bool> offline{false};

private:
    mutable std::mutex m_mutex;
    SessionTexts m_texts;
};

}  // namespace lanxi
