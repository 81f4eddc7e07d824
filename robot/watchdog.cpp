/*
 * Checks whether the game client's window is open; when it is not, records the time of day and, as
 * the reconnect text, that same time if the updater window is open, else a fixed notice. Readers
 * take both texts together under the mutex, or build them from the clock in pass-on-read mode.
 * WatchdogTimer drives the passes from its own thread.
 */
#include "robot/watchdog.h"

#include <condition_variable>
#include <stop_token>

namespace lanxi {

std::string TimeOfDayText(const TimeOfDay& time) {
    return std::to_string(time.hour) + "时" + std::to_string(time.minute) + "分" +
           std::to_string(time.second) + "秒";
}

namespace {

const char* const kNoReconnect = "没有检测到重连举动\r\n岚汐助手正在为您强制启动SD敢达客户端";

}  // namespace

void Watchdog::CheckGameClient() {
    if (m_windows.FindTopLevelWindow(kGameClientTitle)) return;
    std::string now = TimeOfDayText(m_clock.LocalTimeOfDay());
    bool updater = m_windows.FindTopLevelWindow(kGameUpdaterTitle).has_value();
    {
        std::lock_guard lock(m_mutex);
        m_disconnectTime = now;
        m_reconnectTime = updater ? now : kNoReconnect;
    }
    if (updater) return;
    // A client that came back without its updater is closed again.
    if (auto client = m_windows.FindTopLevelWindow(kGameClientTitle)) m_windows.RequestClose(*client);
}

std::string Watchdog::DisconnectTime() const { return BothTimes().disconnect; }

std::string Watchdog::ReconnectTime() const { return BothTimes().reconnect; }

Watchdog::Times Watchdog::BothTimes() const {
    if (m_passOnRead.load()) return {TimeOfDayText(m_clock.LocalTimeOfDay()), kNoReconnect};
    std::lock_guard lock(m_mutex);
    return {m_disconnectTime, m_reconnectTime};
}

WatchdogTimer::WatchdogTimer(Watchdog& watchdog, std::chrono::milliseconds period)
    : m_thread([&watchdog, period](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          auto next = std::chrono::steady_clock::now();
          while (!stop.stop_requested()) {
              watchdog.CheckGameClient();
              next += period;
              std::unique_lock lock(mutex);
              // The predicate is always false, so the wait ends only at the deadline or on a stop
              // request; deadlines advance by whole periods from the start, so a slow pass does
              // not shift later ones.
              wake.wait_until(lock, stop, next, [] { return false; });
          }
      }) {}

WatchdogTimer::~WatchdogTimer() = default;  // the jthread asks its loop to stop and joins it

}  // namespace lanxi
