#pragma once
// The robot's working settings, published as whole immutable snapshots: readers on the
// polling thread and the send workers take one snapshot and use it for one pass.

#include <memory>
#include <mutex>
#include <string>

namespace lanxi {

struct RobotSettings {
    bool AutoReply = true;
    std::string RobotName;
    bool LearningMode = true;
    bool MemberNotices = true;
    std::string FontSize = "10";
    bool UseRandomColour = false;
    std::string Colour = "C71585";
    std::string Blacklist;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    std::string ReplyChance = "100";
    std::string DefaultReply;
    std::string ShakeReply;
    bool GroupAdmin = false;
    bool AutoAccept = false;
    std::string OwnerAccounts;  // 号码设置/主人号码: who may power off or start the game
};

class SettingsHolder {
public:
    SettingsHolder() : m_current(std::make_shared<const RobotSettings>()) {}
    std::shared_ptr<const RobotSettings> Get() const {
        std::lock_guard lock(m_mutex);
        return m_current;
    }
    void Publish(RobotSettings settings) {
        auto next = std::make_shared<const RobotSettings>(std::move(settings));
        std::lock_guard lock(m_mutex);
        m_current = std::move(next);
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const RobotSettings> m_current;
};

}  // namespace lanxi
