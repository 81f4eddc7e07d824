#pragma once
// Top-level window search and close on X11 through libxcb. The game runs under Wine, whose
// windows carry the same titles; with no display no window is ever found.

#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"

struct xcb_connection_t;

namespace lanxi {

class XcbWindowSystem : public WindowSystem {
public:
    // `display` as in $DISPLAY; empty uses $DISPLAY. The connection is opened on first use
    // and again after it breaks.
    explicit XcbWindowSystem(std::string display = {});
    ~XcbWindowSystem() override;
    XcbWindowSystem(const XcbWindowSystem&) = delete;
    XcbWindowSystem& operator=(const XcbWindowSystem&) = delete;

    // Searches the root's children and _NET_CLIENT_LIST (a window manager reparents clients
    // into frames); the title is _NET_WM_NAME, else WM_NAME, compared exactly.
    std::optional<WindowId> FindTopLevelWindow(const std::string& title) override;
    // Sends WM_DELETE_WINDOW, which Wine turns into the window's close message.
    void RequestClose(WindowId window) override;
    // A display was named, or $DISPLAY is set (it may still refuse the connection).
    bool HasDisplay() const override;

private:
    bool Connected();  // with m_mutex held
    void Disconnect();

    std::mutex m_mutex;
    std::string m_display;
    xcb_connection_t* m_connection = nullptr;
    int m_screen = 0;
};

}  // namespace lanxi
