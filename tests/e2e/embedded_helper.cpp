// A small X11 program that the embedding tests start:
//   embedded_helper [--delay MS] [--size WxH]           shows one window (after MS milliseconds)
//                   [--listen NAME --out FILE]          appends "<type> <data0>" to FILE for every
//                                                       client message of the atom NAME to its window
//   embedded_helper --send NAME                         sends a client message of the atom NAME, with
//                                                       its own window id as data0, to every child of
//                                                       the root window, then ends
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

} // namespace

int main(int argc, char** argv)
{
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
