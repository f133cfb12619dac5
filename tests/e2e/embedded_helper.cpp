// A small X11 program that the embedding tests start:
//   embedded_helper [--delay MS] [--size WxH]           shows one window (after MS milliseconds)
//                   [--listen NAME --out FILE]          appends "<type> <data0>" to FILE for every
//                                                       client message of the atom NAME to its window
//   embedded_helper --send NAME                         sends a client message of the atom NAME, with
//                                                       its own window id as data0, to every child of
//                                                       the root window, then ends
//   embedded_helper --plain [--delay MS]                shows one window made with plain X calls, as
//                                                       programs without a toolkit make theirs: a title
//                                                       and WM_PROTOCOLS, no WM_CLASS, no _NET_WM_PID
// It ends when its window is closed.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

xcb_connection_t* connection() { return qApp->nativeInterface<QNativeInterface::QX11Application>()->connection(); }

xcb_atom_t atom(const QByteArray& name)
{
    xcb_connection_t* c = connection();
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

class Listener : public QAbstractNativeEventFilter {
public:
    Listener(QWidget* w, xcb_atom_t type, QString out) : window_(w), type_(type), out_(std::move(out)) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t") return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        if ((ev->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        auto* cm = static_cast<xcb_client_message_event_t*>(message);
        if (cm->type != type_ || cm->window != xcb_window_t(window_->winId())) return false;
        QFile f(out_);
        if (f.open(QIODevice::Append))
            f.write(QByteArray::number(cm->type) + ' ' + QByteArray::number(cm->data.data32[0]) + '\n');
        return true;
    }

private:
    QWidget* window_;
    xcb_atom_t type_;
    QString out_;
};

void sendToAll(xcb_atom_t type, xcb_window_t self)
{
    xcb_connection_t* c = connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if (kids[i] == self) continue;
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = kids[i];
        ev.type = type;
        ev.data.data32[0] = self;
        xcb_send_event(c, 0, kids[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    }
    std::free(tree);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // round trip
}

xcb_atom_t atomOn(xcb_connection_t* c, const char* name)
{
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The window is made at once and mapped after `delayMs`; the program ends when it is asked to close.
int plainWindow(int delayMs)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 150, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const char title[] = "plain window";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32_t(std::strlen(title)),
                        title);
    const xcb_atom_t deleteWindow = atomOn(c, "WM_DELETE_WINDOW");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atomOn(c, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    xcb_flush(c);
    if (delayMs > 0) ::usleep(useconds_t(delayMs) * 1000);
    xcb_map_window(c, w);
    xcb_flush(c);
    bool closed = false;
    while (!closed) {
        xcb_generic_event_t* ev = xcb_wait_for_event(c);
        if (!ev) break;
        if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE)
            closed = reinterpret_cast<xcb_client_message_event_t*>(ev)->data.data32[0] == deleteWindow;
        std::free(ev);
    }
    xcb_disconnect(c);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool plain = false;
    int plainDelay = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0) plain = true;
        if (std::strcmp(argv[i], "--delay") == 0 && i + 1 < argc) plainDelay = std::atoi(argv[i + 1]);
    }
    if (plain) return plainWindow(plainDelay);

    QApplication app(argc, argv);
    int delay = 0, width = 200, height = 150;
    QByteArray listen, send;
    QString out;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--delay"))
            delay = args[++i].toInt();
        else if (args[i] == QLatin1String("--size")) {
            const QStringList wh = args[++i].split(QLatin1Char('x'));
            width = wh.value(0).toInt();
            height = wh.value(1).toInt();
        } else if (args[i] == QLatin1String("--listen"))
            listen = args[++i].toUtf8();
        else if (args[i] == QLatin1String("--out"))
            out = args[++i];
        else if (args[i] == QLatin1String("--send"))
            send = args[++i].toUtf8();
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("embedded helper"));
    window.resize(width, height);
    if (!send.isEmpty()) {
        sendToAll(atom(send), xcb_window_t(window.winId()));
        return 0;
    }
    std::unique_ptr<Listener> listener;
    if (!listen.isEmpty()) {
        listener = std::make_unique<Listener>(&window, atom(listen), out);
        app.installNativeEventFilter(listener.get());
    }
    QTimer::singleShot(delay, &window, [&window] { window.show(); });
    return app.exec();
}
