#include "platform/x11_windows.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "foundation/text.h"
#include "foundation/files.h"

namespace lanxi {
namespace {

// xcb replies are malloc'ed and must be freed.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::string> Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                    xcb_atom_t type) {
    // 64 KiB of title is far beyond any real window name.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 16384), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
    const char* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

}  // namespace

XcbWindowSystem::XcbWindowSystem(std::string display) : m_display(std::move(display)) {}

XcbWindowSystem::~XcbWindowSystem() { Disconnect(); }

void XcbWindowSystem::Disconnect() {
    if (m_connection) xcb_disconnect(m_connection);
    m_connection = nullptr;
}

bool XcbWindowSystem::Connected() {
    if (m_connection && xcb_connection_has_error(m_connection) == 0) return true;
    Disconnect();
    const char* name = m_display.empty() ? nullptr : m_display.c_str();
    if (!name && !std::getenv("DISPLAY")) return false;
    m_connection = xcb_connect(name, &m_screen);
    if (xcb_connection_has_error(m_connection) != 0) {
        Disconnect();
        return false;
    }
    return true;
}

std::optional<WindowSystem::WindowId> XcbWindowSystem::FindTopLevelWindow(const std::string& title) {
    std::lock_guard lock(m_mutex);
    if (!Connected()) return std::nullopt;
    xcb_connection_t* c = m_connection;
    const std::string wanted = DiskName(title);  // X11 titles are UTF-8 (or Latin-1 for ASCII)

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < m_screen && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return std::nullopt;
    xcb_window_t root = screens.data->root;

    std::vector<xcb_window_t> candidates;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (tree) {
        xcb_window_t* children = xcb_query_tree_children(tree.get());
        candidates.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    xcb_atom_t clientList = Atom(c, "_NET_CLIENT_LIST");
    if (clientList != XCB_ATOM_NONE) {
        Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 65536), nullptr));
        if (list && list->format == 32 && list->type == XCB_ATOM_WINDOW) {
            auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(list.get()));
            int count = xcb_get_property_value_length(list.get()) / 4;
            candidates.insert(candidates.end(), windows, windows + count);
        }
    }

    xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
    xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    for (xcb_window_t window : candidates) {
        std::optional<std::string> name;
        if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) name = Property(c, window, netName, utf8);
        if (!name) name = Property(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
        if (name && *name == wanted) return window;
    }
    return std::nullopt;
}

void XcbWindowSystem::RequestClose(WindowId window) {
    std::lock_guard lock(m_mutex);
    if (!Connected()) return;
    xcb_connection_t* c = m_connection;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

}  // namespace lanxi
