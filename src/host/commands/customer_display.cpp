/*
 * Finds the customer-display window on the X server through XCB and hands it a text by the
 * property-and-message exchange, waiting for the receiver to delete the property. Each
 * sendCopyData call opens a connection of its own and closes it on return. It picks the root of
 * the DISPLAY screen and lets Finder search two levels of windows for the caption and WM_CLASS
 * class. It then creates a hidden source window that carries the bytes, sends the ClientMessage
 * and waits in waitForTaken. The source window is destroyed whether or not the text was taken.
 */
#include "host/commands/customer_display.h"

#include "platform/codepage.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace poshost::host {

std::string customerDisplayMessage(const std::string& hostType, const std::string& hostAmount)
{
    // Type and amount are inserted as given, so a CR LF inside either adds lines of its own.
    return "cmd=" + H("数据") + "\r\nleixing=" + hostType + "\r\nMoney_String=" + hostAmount + "\r\n";
}

namespace {

struct FreeDeleter {
    // XCB replies are allocated with malloc and owned by the caller, so they are released with
    // free, never delete.
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name, bool onlyIfExists = false)
{
    // A failed request gives a null reply, reported as XCB_ATOM_NONE; with onlyIfExists the server
    // also answers NONE for a name not yet interned instead of creating it.
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string propertyText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property)
{
    if (property == XCB_ATOM_NONE) return {};
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

// The class part of WM_CLASS: the second of its two NUL-ended strings.
std::string windowClassName(xcb_connection_t* c, xcb_window_t w)
{
    // Example: a WM_CLASS of inst\0TForm1\0 gives "TForm1"; a value without any NUL gives an empty
    // class.
    const std::string value = propertyText(c, w, XCB_ATOM_WM_CLASS);
    const size_t nul = value.find('\0');
    if (nul == std::string::npos) return {};
    const std::string_view rest = std::string_view(value).substr(nul + 1);
    return std::string(rest.substr(0, rest.find('\0')));
}

struct Finder {
    xcb_connection_t* c;
    xcb_atom_t netWmName;
    std::string_view caption;
    std::string_view windowClass;

    bool matches(xcb_window_t w) const
    {
        // _NET_WM_NAME first, then WM_NAME; when netWmName is NONE propertyText returns empty and
        // the fallback is used. Names are compared byte for byte with the UTF-8 caption.
        std::string name = propertyText(c, w, netWmName);
        if (name.empty()) name = propertyText(c, w, XCB_ATOM_WM_NAME);
        return name == caption && windowClassName(c, w) == windowClass;
    }

    // Children of the root, then the children of those (the client windows inside window-manager frames).
    xcb_window_t find(xcb_window_t root) const
    {
        // Every top-level window is checked before any inner one, so a top-level match wins over a
        // client inside a frame. Query-tree lists children bottom to top in stacking order, so the
        // lowest match is taken.
        const std::vector<xcb_window_t> top = children(root);
        for (xcb_window_t w : top)
            if (matches(w)) return w;
        for (xcb_window_t w : top)
            for (xcb_window_t inner : children(w))
                if (matches(inner)) return inner;
        return XCB_WINDOW_NONE;
    }

    std::vector<xcb_window_t> children(xcb_window_t w) const
    {
        // A failed query, e.g. for a window destroyed meanwhile, gives no children rather than an
        // error.
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!tree) return {};
        const xcb_window_t* list = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_window_t> out;
        out.reserve(static_cast<size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i) out.push_back(list[i]);
        return out;
    }
};

// Waits until the property is deleted from `source`, or `target` is destroyed, or the time is up.
bool waitForTaken(xcb_connection_t* c, xcb_window_t source, xcb_window_t target, xcb_atom_t property, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Drains every queued event before waiting again; hold frees each one however the loop is
        // left.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            std::unique_ptr<xcb_generic_event_t, FreeDeleter> hold(ev);
            // The top bit marks events sent with SendEvent; masking it off lets such events match
            // by type too.
            const uint8_t type = ev->response_type & 0x7f;
            if (type == XCB_PROPERTY_NOTIFY) {
                auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                // Only a deletion of this property on the source window counts; a new value
                // written to it does not.
                if (pn->window == source && pn->atom == property && pn->state == XCB_PROPERTY_DELETE) return true;
            } else if (type == XCB_DESTROY_NOTIFY) {
                // The StructureNotify mask selected on the target makes its destruction arrive
                // here, ending the wait with false.
                if (reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window == target) return false;
            }
        }
        if (xcb_connection_has_error(c)) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Checked after draining, so a timeout of 0 still sees events already queued.
        if (left <= 0) return false;
        // Sleeps on the connection's socket for the time left; a wake-up without a matching event
        // just loops, and left is recomputed.
        pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left));
    }
}

} // namespace

CopyDataResult sendCopyData(std::string_view captionUtf8, std::string_view windowClass, unsigned long tag,
                            std::string_view bytes, int timeoutMs)
{
    int screenNumber = 0;
    // xcb_connect takes the display from DISPLAY and reports its screen number; the unique_ptr
    // disconnects on every return.
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> conn(xcb_connect(nullptr, &screenNumber),
                                                                        xcb_disconnect);
    xcb_connection_t* c = conn.get();
    if (!c || xcb_connection_has_error(c)) return CopyDataResult::NoDisplay;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Walks to the screen named by DISPLAY; a number past the last screen ends in NoDisplay.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return CopyDataResult::NoDisplay;
    const xcb_window_t root = it.data->root;

    const Finder finder{c, internAtom(c, "_NET_WM_NAME", true), captionUtf8, windowClass};
    const xcb_window_t target = finder.find(root);
    if (target == XCB_WINDOW_NONE) return CopyDataResult::NotFound;

    // Created when absent, so NONE here means the server gave no reply.
    const xcb_atom_t property = internAtom(c, kCopyDataAtom);
    if (property == XCB_ATOM_NONE) return CopyDataResult::NoAnswer;

    const xcb_window_t source = xcb_generate_id(c);
    const uint32_t sourceMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // PropertyChange is selected at creation, before the property is written, so the receiver's
    // deletion cannot go unseen.
    xcb_create_window(c, 0, source, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &sourceMask);
    const uint32_t targetMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Event masks are kept per client, so this only adds DestroyNotify delivery for this
    // connection.
    xcb_change_window_attributes(c, target, XCB_CW_EVENT_MASK, &targetMask);

    std::string data(bytes);
    // The NUL is part of the stored bytes and of data[3]: 5 text bytes give a count of 6.
    data.push_back('\0');
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, source, property, property, 8, static_cast<uint32_t>(data.size()),
                        data.data());

    xcb_client_message_event_t msg{};
    msg.response_type = XCB_CLIENT_MESSAGE;
    msg.format = 32;
    msg.window = target;
    msg.type = property;
    msg.data.data32[0] = source;
    msg.data.data32[1] = property;
    // Only the low 32 bits of tag fit into a data32 slot.
    msg.data.data32[2] = static_cast<uint32_t>(tag);
    msg.data.data32[3] = static_cast<uint32_t>(data.size());
    // With no propagation and an empty mask, the server delivers the event to the client that
    // created target.
    xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&msg));
    // Requests stay in XCB's buffer until flushed; without this the receiver never sees the
    // message and the wait times out.
    xcb_flush(c);

    const bool taken = waitForTaken(c, source, target, property, timeoutMs);
    xcb_destroy_window(c, source);
    xcb_flush(c);
    return taken ? CopyDataResult::Delivered : CopyDataResult::NoAnswer;
}

CopyDataResult SendToCustomerDisplay(const std::string& hostText)
{
    // Tag 0 and the default timeout; the result is passed back for the caller to use or drop.
    return sendCopyData(kCustomerDisplayCaption, kCustomerDisplayClass, 0, hostText);
}

} // namespace poshost::host
