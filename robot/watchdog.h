#pragma once
// Watches for the game client's window and keeps when it was last seen missing and whether
// its updater (which brings it back) was seen then. Passes may overlap; both texts are written
// and read under one lock, so a reader never sees a half-written text.

// <chrono> itself cannot be compiled for the GBK execution charset (a "µs" literal);
// <thread> brings the durations and clocks needed here.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace lanxi {

inline constexpr const char* kGameClientTitle = "Gundam Online";
inline constexpr const char* kGameUpdaterTitle = "9YOU SDGO Update";

// Hour + "时" + minute + "分" + second + "秒", no leading zeros: 9时5分7秒.
std::string TimeOfDayText(const TimeOfDay& time);

class Watchdog {
public:
    Watchdog(WindowSystem& windows, Clock& clock) : m_windows(windows), m_clock(clock) {}

    // One pass: nothing changes while the client window is there.
    void CheckGameClient();
    // Without a display no window is ever found, so every pass would say "missing now": the
    // times are then worked out when read, and no timer needs to wake.
    void PassOnRead() { m_passOnRead.store(true); }

    std::string DisconnectTime() const;
    std::string ReconnectTime() const;
    struct Times {
        std::string disconnect, reconnect;
    };
    Times BothTimes() const;  // one consistent reading of both

private:
    WindowSystem& m_windows;
    Clock& m_clock;
    std::atomic<bool> m_passOnRead{false};
    mutable std::mutex m_mutex;
    std::string m_disconnectTime;
    std::string m_reconnectTime;
};

// Runs CheckGameClient every period on its own thread until destroyed.
class WatchdogTimer {
public:
    explicit WatchdogTimer(Watchdog& watchdog,
                           std::chrono::milliseconds period = std::chrono::milliseconds(100));
    ~WatchdogTimer();
    WatchdogTimer(const WatchdogTimer&) = delete;
    WatchdogTimer& operator=(const WatchdogTimer&) = delete;

private:
    std::jthread m_thread;
};

}  // namespace lanxi
