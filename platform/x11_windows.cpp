/*
 * Finds a top-level X11 window by exact title and asks it to close, calling libxcb through
 * function pointers loaded once per process. Xcb() yields the table, or null when it is
 * incomplete. Searching and closing both lock m_mutex, then Connected() reuses or reopens the
 * connection before any request is made. FindTopLevelWindow gathers the root window's children and
 * _NET_CLIENT_LIST, then compares each window's _NET_WM_NAME or WM_NAME with the title converted
 * by DiskName. RequestClose sends a WM_DELETE_WINDOW client message and flushes it.
 */
#include "platform/x11_windows.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "foundation/files.h"
#include "foundation/on_demand_library.h"

namespace lanxi {
namespace {

// libxcb is loaded when a display is first used: a robot without one never holds it.
struct XcbApi {
    OnDemandLibrary library{{"libxcb.so.1"}};
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a name, pasted into names
#define LANXI_XCB(name) decltype(&xcb_##name) name = library.Get<decltype(&xcb_##name)>("xcb_" #name)
    LANXI_XCB(connect);
    LANXI_XCB(connection_has_error);
    LANXI_XCB(disconnect);
    LANXI_XCB(flush);
    LANXI_XCB(get_setup);
    LANXI_XCB(setup_roots_iterator);
    LANXI_XCB(screen_next);
    LANXI_XCB(intern_atom);
    LANXI_XCB(intern_atom_reply);
    LANXI_XCB(get_property);
    LANXI_XCB(get_property_reply);
    LANXI_XCB(get_property_value);
    LANXI_XCB(get_property_value_length);
    LANXI_XCB(query_tree);
    LANXI_XCB(query_tree_reply);
    LANXI_XCB(query_tree_children);
    LANXI_XCB(query_tree_children_length);
    LANXI_XCB(send_event);
#undef LANXI_XCB
    bool Complete() const {
        return connect && connection_has_error && disconnect && flush && get_setup && setup_roots_iterator &&
               screen_next && intern_atom && intern_atom_reply && get_property && get_property_reply &&
               get_property_value && get_property_value_length && query_tree && query_tree_reply &&
               query_tree_children && query_tree_children_length && send_event;
    }
};

// Null when libxcb or one of its functions is missing: no display can be used then.
const XcbApi* Xcb() {
    // Built once on first call, as a function-local static. An incomplete table is never freed and
    // stays null for the life of the process.
    static const XcbApi* api = [] {
        auto* loaded = new XcbApi;  // kept for the life of the process, like the library
        return loaded->Complete() ? loaded : nullptr;
    }();
    return api;
}

// xcb replies are malloc'ed and must be freed.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc): the RAII itself
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// A null reply, from an error or a broken connection, gives XCB_ATOM_NONE. only_if_exists is 0, so
// the name is interned if it is not yet.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const XcbApi* xcb = Xcb();
    Reply<xcb_intern_atom_reply_t> reply(
        xcb->intern_atom_reply(c, xcb->intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::string> Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                    xcb_atom_t type) {
    const XcbApi* xcb = Xcb();
    // 64 KiB of title is far beyond any real window name.
    Reply<xcb_get_property_reply_t> reply(
        xcb->get_property_reply(c, xcb->get_property(c, 0, window, property, type, 0, 16384), nullptr));
    // Only 8-bit data is taken as text. A missing property reports the type NONE.
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
    const char* data = static_cast<const char*>(xcb->get_property_value(reply.get()));
    return std::string(data, static_cast<std::size_t>(xcb->get_property_value_length(reply.get())));
}

}  // namespace

XcbWindowSystem::XcbWindowSystem(std::string display) : m_display(std::move(display)) {}

XcbWindowSystem::~XcbWindowSystem() { Disconnect(); }

void XcbWindowSystem::Disconnect() {
    // Xcb() is non-null here, since a connection is only stored after the table was checked.
    if (m_connection) Xcb()->disconnect(m_connection);
    m_connection = nullptr;
}

// Reads no connection state and takes no lock. It only tells whether a display can be named.
bool XcbWindowSystem::HasDisplay() const { return !m_display.empty() || std::getenv("DISPLAY"); }

bool XcbWindowSystem::Connected() {
    // A live connection is kept. One in error is dropped, and a fresh one is opened.
    if (m_connection && Xcb()->connection_has_error(m_connection) == 0) return true;
    Disconnect();
    const char* name = m_display.empty() ? nullptr : m_display.c_str();
    if (!name && !std::getenv("DISPLAY")) return false;
    const XcbApi* xcb = Xcb();
    if (!xcb) return false;
    m_connection = xcb->connect(name, &m_screen);
    // xcb_connect returns an object even on failure, so this check decides the outcome, and the
    // object still has to be disconnected to be released.
    if (xcb->connection_has_error(m_connection) != 0) {
        Disconnect();
        return false;
    }
    return true;
}

std::optional<WindowSystem::WindowId> XcbWindowSystem::FindTopLevelWindow(const std::string& title) {
    std::lock_guard lock(m_mutex);
    if (!Connected()) return std::nullopt;
    const XcbApi* xcb = Xcb();
    xcb_connection_t* c = m_connection;
    const std::string wanted = DiskName(title);  // X11 titles are UTF-8 (or Latin-1 for ASCII)

    xcb_screen_iterator_t screens = xcb->setup_roots_iterator(xcb->get_setup(c));
    // Steps to the screen chosen by connect. With fewer screens, rem reaches 0 and no window is
    // found.
    for (int i = 0; i < m_screen && screens.rem; ++i) xcb->screen_next(&screens);
    if (!screens.rem) return std::nullopt;
    xcb_window_t root = screens.data->root;

    std::vector<xcb_window_t> candidates;
    // A failed tree query leaves only _NET_CLIENT_LIST. A window in both lists is compared twice.
    Reply<xcb_query_tree_reply_t> tree(xcb->query_tree_reply(c, xcb->query_tree(c, root), nullptr));
    if (tree) {
        xcb_window_t* children = xcb->query_tree_children(tree.get());
        candidates.assign(children, children + xcb->query_tree_children_length(tree.get()));
    }
    xcb_atom_t clientList = Atom(c, "_NET_CLIENT_LIST");
    if (clientList != XCB_ATOM_NONE) {
        Reply<xcb_get_property_reply_t> list(xcb->get_property_reply(
            c, xcb->get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 65536), nullptr));
        if (list && list->format == 32 && list->type == XCB_ATOM_WINDOW) {
            auto* windows = static_cast<xcb_window_t*>(xcb->get_property_value(list.get()));
            // The value length is in bytes here, so it is divided by 4 to give the number of
            // 32-bit window ids.
            int count = xcb->get_property_value_length(list.get()) / 4;
            candidates.insert(candidates.end(), windows, windows + count);
        }
    }

    xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
    xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    for (xcb_window_t window : candidates) {
        std::optional<std::string> name;
        // Candidates are tried in order, root children first, and the first exact match is
        // returned.
        if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) name = Property(c, window, netName, utf8);
        // Used when _NET_WM_NAME is absent, is not UTF8_STRING, or its atoms could not be had. The
        // property must still be 8-bit data.
        if (!name) name = Property(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
        if (name && *name == wanted) return window;
    }
    return std::nullopt;
}

void XcbWindowSystem::RequestClose(WindowId window) {
    std::lock_guard lock(m_mutex);
    if (!Connected()) return;
    const XcbApi* xcb = Xcb();
    xcb_connection_t* c = m_connection;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
    // XCB_CURRENT_TIME is 0, and it stands for the timestamp in the message's second word.
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Sent only to the window's owner, with no event mask. Neither the send nor the flush is
    // checked, so whether the close was delivered is not known.
    xcb->send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb->flush(c);
}

}  // namespace lanxi
