/*
 * Reaches other programs' windows through the application's own xcb connection, which connection()
 * yields only on the xcb platform while it is healthy; every public function starts from it and,
 * without it, returns 0, false or nothing. Lookups over many windows are pipelined: all requests
 * are sent first, then the replies are taken in the same order, so one round trip serves the whole
 * list. The four atoms are interned once and kept for the process. Replies are malloc'd by xcb and
 * owned by Reply, which frees them. findProcessWindow builds on topLevelWindows, the property
 * helpers and the X-Resource queries.
 */
#include "host/commands/x11_windows.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace poshost::host::x11 {
namespace {

// xcb hands back replies and errors allocated with malloc, so Reply releases them with free, not
// delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t* connection()
{
    // Under Wayland or offscreen there is no xcb connection, so the platform name is tested before
    // the native interface is asked for.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x) return nullptr;
    xcb_connection_t* c = x->connection();
    // A connection in an error state fails every request, so it counts as no server at all.
    return (c && !xcb_connection_has_error(c)) ? c : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists = false)
{
    // With onlyIfExists set the server answers NONE for an unknown name instead of creating it; a
    // failed request gives no reply, which also yields NONE.
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, static_cast<uint8_t>(onlyIfExists), static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Atoms that the window lookups read; made once per process.
struct Atoms {
    xcb_atom_t netWmPid = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t wmProtocols = XCB_ATOM_NONE;
    xcb_atom_t wmDeleteWindow = XCB_ATOM_NONE;
};

const Atoms& atoms(xcb_connection_t* c)
{
    // The lambda runs only on the first call, with that call's connection; later calls get the
    // same atoms, since atoms belong to the server.
    static const Atoms a = [c] {
        Atoms r;
        r.netWmPid = atom(c, "_NET_WM_PID");
        r.wmState = atom(c, "WM_STATE");
        r.wmProtocols = atom(c, "WM_PROTOCOLS");
        r.wmDeleteWindow = atom(c, "WM_DELETE_WINDOW");
        return r;
    }();
    return a;
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, Window w, xcb_atom_t property)
{
    // Asks for one 32-bit unit from offset 0, of any type, without deleting: enough for a process
    // id or to learn that the property exists.
    return xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
}

// The property reply: present at all, and its first 32-bit value (0 when it has none).
struct Property {
    bool present = false;
    uint32_t value = 0;
};

Property takeProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    Property p;
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr));
    // Type NONE means the window lacks the property; no reply (the window is gone) also counts as
    // absent.
    if (!r || r->type == XCB_ATOM_NONE) return p;
    p.present = true;
    // Only 32-bit data is read as a number: WM_CLASS, for example, is 8-bit text, so it comes back
    // present with value 0.
    if (r->format == 32 && xcb_get_property_value_length(r.get()) >= 4)
        std::memcpy(&p.value, xcb_get_property_value(r.get()), 4);
    return p;
}

std::vector<Window> children(xcb_connection_t* c, Window w)
{
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree) return {};
    const xcb_window_t* ids = xcb_query_tree_children(tree.get());
    // The server lists children bottom of the stack first; a failed query (window gone, or window
    // 0) gives an empty list.
    return std::vector<Window>(ids, ids + xcb_query_tree_children_length(tree.get()));
}

bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie)
{
    Reply<xcb_generic_error_t> err(xcb_request_check(c, cookie));
    return !err;
}

// X positions are signed 16-bit, so 40000 becomes 32767 and -50000 becomes -32768; sizes are
// unsigned but 0 is refused, so 0 or less becomes 1.
int16_t clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
uint16_t size16(int v) { return static_cast<uint16_t>(std::clamp(v, 1, 32767)); }

} // namespace

bool available() { return connection() != nullptr; }

Window rootWindow()
{
    xcb_connection_t* c = connection();
    if (!c) return 0;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Only the first screen is used; a setup without screens gives 0.
    return it.rem ? it.data->root : 0;
}

std::vector<Window> topLevelWindows()
{
    xcb_connection_t* c = connection();
    if (!c) return {};
    const Atoms& a = atoms(c);
    std::vector<Window> roots = children(c, rootWindow()); // bottom of the stack first
    std::reverse(roots.begin(), roots.end());

    // A window is a client when it carries WM_STATE (set by a window manager) or _NET_WM_PID; any other
    // child of the root may be a manager's frame, whose client is one of its own children.
    std::vector<xcb_get_property_cookie_t> stateCookies, pidCookies;
    // Both property requests for every root child go out before any reply is read.
    for (Window w : roots) {
        stateCookies.push_back(askProperty(c, w, a.wmState));
        pidCookies.push_back(askProperty(c, w, a.netWmPid));
    }
    std::vector<Window> out;
    out.reserve(roots.size());
    for (size_t i = 0; i < roots.size(); ++i) {
        const bool client = takeProperty(c, stateCookies[i]).present;
        const bool hasPid = takeProperty(c, pidCookies[i]).present;
        if (client || hasPid) {
            out.push_back(roots[i]);
            continue;
        }
        // Neither property: treat it as a frame and take its topmost child that carries WM_STATE.
        Window inner = 0;
        std::vector<Window> kids = children(c, roots[i]);
        std::vector<xcb_get_property_cookie_t> kidCookies;
        // Cookies are made in the same top-first order as the loop below walks, so index j matches
        // the child.
        for (auto k = kids.rbegin(); k != kids.rend(); ++k) kidCookies.push_back(askProperty(c, *k, a.wmState));
        size_t j = 0;
        for (auto k = kids.rbegin(); k != kids.rend(); ++k, ++j) {
            const bool managed = takeProperty(c, kidCookies[j]).present;
            // Every reply is taken even after a match so none stays pending; the inner == 0 test
            // keeps the topmost one.
            if (managed && inner == 0) inner = *k;
        }
        // A frame with no managed child stands for itself.
        out.push_back(inner ? inner : roots[i]);
    }
    return out;
}

uint32_t windowPid(Window window)
{
    xcb_connection_t* c = connection();
    if (!c || window == 0) return 0;
    // Value is 0 both when the property is absent and when it is not 32-bit data.
    return takeProperty(c, askProperty(c, window, atoms(c).netWmPid)).value;
}

namespace {

bool hasResourceExtension(xcb_connection_t* c)
{
    // xcb caches the extension query, so repeated calls cost no further round trip.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id);
    return ext && ext->present;
}

xcb_res_query_client_ids_cookie_t askClientPid(xcb_connection_t* c, Window w)
{
    xcb_res_client_id_spec_t wanted;
    wanted.client = w; // any resource of the client names it
    wanted.mask = XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID;
    return xcb_res_query_client_ids(c, 1, &wanted);
}

uint32_t takeClientPid(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie)
{
    Reply<xcb_res_query_client_ids_reply_t> r(xcb_res_query_client_ids_reply(c, cookie, nullptr));
    if (!r) return 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        // Each value: the client id it answers (client and mask), then its length in bytes.
        const auto& [clientId, byteLength] = *it.data;
        // The length check keeps a shorter value from being read as a 32-bit process id.
        if ((clientId.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && byteLength >= sizeof(uint32_t))
            return *xcb_res_client_id_value_value(it.data);
    }
    return 0;
}

} // namespace

uint32_t windowClientPid(Window window)
{
    xcb_connection_t* c = connection();
    if (!c || window == 0 || !hasResourceExtension(c)) return 0;
    return takeClientPid(c, askClientPid(c, window));
}

Window findProcessWindow(uint32_t pid)
{
    xcb_connection_t* c = connection();
    if (!c) return 0;
    const std::vector<Window> windows = topLevelWindows();
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    // Same pipelining: all _NET_WM_PID requests first, replies in order below.
    for (Window w : windows) cookies.push_back(askProperty(c, w, atoms(c).netWmPid));
    Window found = 0;
    std::vector<Window> unmarked; // windows that name no process themselves
    for (size_t i = 0; i < windows.size(); ++i) {
        const Property p = takeProperty(c, cookies[i]); // every reply is taken, also after a match
        // Windows come topmost first, so the first match wins and later ones are ignored.
        if (found == 0 && p.present && p.value == pid) found = windows[i];
        if (!p.present) unmarked.push_back(windows[i]);
    }
    // The X-Resource pass runs only when nothing matched, some window lacks _NET_WM_PID and the
    // server has the extension.
    if (found != 0 || unmarked.empty() || !hasResourceExtension(c)) return found;

    // Programs that do not set _NET_WM_PID: the X server knows which process made each window. Of
    // those, only a program's own windows count: mapped ones, and hidden ones that are meant for a
    // window manager (WM_CLASS or WM_PROTOCOLS). Helper windows, such as the selection owner and
    // client leader that toolkits keep unmapped, carry neither, though they may carry a title.
    std::vector<xcb_res_query_client_ids_cookie_t> pidCookies;
    std::vector<xcb_get_window_attributes_cookie_t> mapCookies;
    std::vector<xcb_get_property_cookie_t> classCookies, protocolCookies;
    for (Window w : unmarked) {
        // Four requests per unmarked window, all sent before any reply is read.
        pidCookies.push_back(askClientPid(c, w));
        mapCookies.push_back(xcb_get_window_attributes(c, w));
        classCookies.push_back(askProperty(c, w, XCB_ATOM_WM_CLASS));
        protocolCookies.push_back(askProperty(c, w, atoms(c).wmProtocols));
    }
    for (size_t i = 0; i < unmarked.size(); ++i) {
        const uint32_t client = takeClientPid(c, pidCookies[i]);
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, mapCookies[i], nullptr));
        // IsUnviewable (mapped under an unmapped ancestor) also counts as mapped here.
        const bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        const bool hasClass = takeProperty(c, classCookies[i]).present;
        const bool hasProtocols = takeProperty(c, protocolCookies[i]).present;
        if (found == 0 && client == pid && (mapped || hasClass || hasProtocols)) found = unmarked[i];
    }
    return found;
}

bool isViewable(Window window)
{
    xcb_connection_t* c = connection();
    if (!c || window == 0) return false;
    Reply<xcb_get_window_attributes_reply_t> r(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool geometry(Window window, Geometry& out)
{
    xcb_connection_t* c = connection();
    if (!c || window == 0) return false;
    // Both requests are sent before either reply is awaited.
    auto gc = xcb_get_geometry(c, window);
    auto tc = xcb_query_tree(c, window);
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, gc, nullptr));
    Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, tc, nullptr));
    if (!g || !t) return false;
    out.x = g->x;
    out.y = g->y;
    out.width = g->width;
    out.height = g->height;
    out.parent = t->parent;
    return true;
}

bool reparent(Window window, Window parent)
{
    xcb_connection_t* c = connection();
    if (!c || window == 0 || parent == 0) return false;
    const Window root = rootWindow();
    auto gc = xcb_get_geometry(c, window);
    // Translating (0, 0) gives the window's inside corner in root coordinates, whatever its
    // current parent.
    auto tc = xcb_translate_coordinates(c, window, root, 0, 0);
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, gc, nullptr));
    Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(c, tc, nullptr));
    if (!g || !t) return false;
    // The outer corner keeps the numbers it has on the screen, now counted in the new parent.
    const int x = t->dst_x - g->border_width;
    const int y = t->dst_y - g->border_width;
    // The checked request waits for the server, so a missing window or parent reports false.
    return checked(c, xcb_reparent_window_checked(c, window, parent, clamp16(x), clamp16(y)));
}

bool move(Window window, int x, int y)
{
    xcb_connection_t* c = connection();
    if (!c || window == 0) return false;
    // Signed 16-bit positions travel as 32-bit words; casting through int32_t keeps the sign, so
    // -5 becomes 0xFFFFFFFB.
    const uint32_t values[] = {static_cast<uint32_t>(static_cast<int32_t>(clamp16(x))),
                               static_cast<uint32_t>(static_cast<int32_t>(clamp16(y)))};
    const bool ok =
        checked(c, xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values));
    return ok;
}

bool moveResize(Window window, int x, int y, int width, int height)
{
    xcb_connection_t* c = connection();
    if (!c || window == 0) return false;
    const uint32_t values[] = {static_cast<uint32_t>(static_cast<int32_t>(clamp16(x))),
                               static_cast<uint32_t>(static_cast<int32_t>(clamp16(y))), size16(width), size16(height)};
    const uint16_t mask =
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    if (!checked(c, xcb_configure_window_checked(c, window, mask, values))) return false;
    // Have the whole window drawn again, also where the new size does not expose anything.
    xcb_clear_area(c, 1, window, 0, 0, 0, 0);
    // Neither clear_area nor the property writes in clearCaption are checked, so a flush is needed
    // to send them at once.
    xcb_flush(c);
    return true;
}

void clearCaption(Window window)
{
    xcb_connection_t* c = connection();
    if (!c || window == 0) return;
    // Replacing with zero bytes leaves the property present but empty.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    // Interned on every call, creating the names when missing; a failed intern skips the
    // _NET_WM_NAME write.
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netName, utf8, 8, 0, nullptr);
    xcb_flush(c);
}

void requestClose(Window window)
{
    xcb_connection_t* c = connection();
    if (!c || window == 0) return;
    const Atoms& a = atoms(c);
    xcb_client_message_event_t ev;
    // Zeroing first leaves the unused data words and padding at 0.
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = a.wmProtocols;
    ev.data.data32[0] = a.wmDeleteWindow;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // Not checked: a window that is gone already needs no closing, and nothing waits for the answer.
    xcb_discard_reply(
        c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev)).sequence);
    xcb_flush(c);
}

uint32_t internAtom(const std::string& name)
{
    xcb_connection_t* c = connection();
    // The intern request carries a 16-bit length, and an embedded NUL would cut the name short
    // through c_str().
    if (!c || name.empty() || name.size() > 0xFFFF || name.find('\0') != std::string::npos) return 0;
    return atom(c, name.c_str());
}

void broadcastClientMessage(uint32_t type, uint32_t data0, Window except)
{
    xcb_connection_t* c = connection();
    if (!c) return;
    std::vector<xcb_void_cookie_t> cookies;
    for (Window w : topLevelWindows()) {
        if (w == except) continue;
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = type;
        ev.data.data32[0] = data0;
        // With propagate 0 and an empty event mask, X delivers the event to the client that
        // created the window.
        cookies.push_back(xcb_send_event_checked(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev)));
    }
    // Waiting for each check means the server has queued every event (a window gone meanwhile is skipped).
    for (const auto& cookie : cookies) checked(c, cookie);
}

} // namespace poshost::host::x11
