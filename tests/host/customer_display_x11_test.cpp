// The customer-display hand-over under a private Xvfb. The display program is played by a window of the
// test on its own X connection and thread, which takes each text the way the program does.
#include "host/commands/customer_display.h"
#include "host/commands/devices.h"
#include "host/json_command.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/serial_pair.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace poshost;
using poshost::test::TempDir;

namespace {

// Interns the atom with only_if_exists 0, so the server creates the name if it is new; a failed
// request yields XCB_ATOM_NONE, and the reply is freed on both paths because free(nullptr) does
// nothing.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// A window captioned like the display program's, answering hand-overs on a thread of its own.
class DisplayWindow {
public:
    // The defaults give the caption and class the sender looks for, so `{}` builds a window that
    // should be found; each test changes one field to make a near miss.
    struct Options {
        std::string caption = "客显驱动";
        bool netWmName = true; // caption in _NET_WM_NAME (UTF-8); otherwise only in WM_NAME
        bool framed = false;   // inside a frame window, as a window manager puts it
        bool answers = true;   // takes the text; otherwise leaves it where it is
        // The length 11 is needed because the literal holds a NUL; built from the pointer alone
        // the string would stop at "vrdk".
        std::string wmClass = std::string("vrdk\0TForm1", 11); // instance and class; empty: no WM_CLASS
    };
    // One hand-over as the window saw it: the property's bytes, and words 2 and 3 of the client
    // message as tag and count.
    struct Received {
        std::string bytes;
        uint32_t tag = 0;
        uint32_t count = 0;
    };

    // Connects through DISPLAY and throws if that fails. With framed set, a 120x60 parent is
    // mapped under the root and the captioned window is made its child, so the sender has to find
    // the caption below a top-level window.
    explicit DisplayWindow(Options o) : opts_(std::move(o))
    {
        c_ = xcb_connect(nullptr, nullptr);
        if (const int e = xcb_connection_has_error(c_))
            throw std::runtime_error("no X server: error " + std::to_string(e) + " on " +
                                     (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "-"));
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        xcb_window_t parent = screen->root;
        if (opts_.framed) {
            frame_ = xcb_generate_id(c_);
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, frame_, parent, 0, 0, 120, 60, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen->root_visual, 0, nullptr);
            xcb_map_window(c_, frame_);
            parent = frame_;
        }
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, parent, 0, 0, 100, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        const std::string& name = opts_.caption;
        if (opts_.netWmName)
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom(c_, "_NET_WM_NAME"), atom(c_, "UTF8_STRING"),
                                8, static_cast<uint32_t>(name.size()), name.data());
        else
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                static_cast<uint32_t>(name.size()), name.data());
        // A NUL is appended so that both the instance and the class part end in one; the 11-byte
        // default is stored as 12 bytes, and an empty option sets no WM_CLASS at all.
        const std::string wmClass = opts_.wmClass.empty() ? std::string() : opts_.wmClass + std::string(1, '\0');
        if (!wmClass.empty())
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                static_cast<uint32_t>(wmClass.size()), wmClass.data());
        xcb_map_window(c_, window_);
        // The atom is interned before the thread starts, because handle() compares every client
        // message against it.
        copyData_ = atom(c_, host::kCopyDataAtom);
        // This round trip makes the server apply the creation, properties and mapping before the
        // constructor returns, so a send right after finds the window.
        xcb_aux_sync();
        thread_ = std::thread([this] { loop(); });
    }
    // Setting stop_ ends loop() within one 20 ms poll, and the join waits for that; only then is
    // the connection closed.
    ~DisplayWindow()
    {
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }

    // Returns a copy taken under the lock, because handle() appends on the window's own thread.
    std::vector<Received> received()
    {
        std::lock_guard lk(m_);
        return received_;
    }

private:
    // Any request with a reply works as a sync point; the input-focus reply itself is ignored and
    // freed.
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // The 20 ms poll timeout bounds how long a stop request waits. Each wake-up drains every
    // queued event, and the 0x7f mask drops the sent-event bit that a message delivered by
    // SendEvent carries.
    void loop()
    {
        while (!stop_) {
            pollfd pfd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&pfd, 1, 20);
            while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
                if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE)
                    handle(reinterpret_cast<xcb_client_message_event_t*>(ev));
                std::free(ev);
            }
        }
    }

    // Messages of another type or format are ignored. With answers off the property is never
    // deleted, so the sender sees no answer.
    void handle(const xcb_client_message_event_t* msg)
    {
        if (msg->type != copyData_ || msg->format != 32 || !opts_.answers) return;
        const xcb_window_t source = msg->data.data32[0];
        const xcb_atom_t property = msg->data.data32[1];
        Received r;
        r.tag = msg->data.data32[2];
        r.count = msg->data.data32[3];
        // The length is asked for in 32-bit units and rounded up; a count of 9 bytes asks for 3
        // units, which is 12 bytes.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, source, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (r.count + 3) / 4), nullptr);
        // If the read fails the hand-over is still recorded, with empty bytes, and the property is
        // still deleted.
        if (reply) {
            r.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                           static_cast<size_t>(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        {
            std::lock_guard lk(m_);
            received_.push_back(r);
        }
        // Taking the text: the sender waits for this deletion.
        xcb_delete_property(c_, source, property);
        xcb_flush(c_);
    }

    Options opts_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t frame_ = 0, window_ = 0;
    xcb_atom_t copyData_ = 0;
    std::thread thread_;
    // stop_ is written by the destructor and read by loop() on the other thread.
    std::atomic<bool> stop_{false};
    // m_ guards received_ only.
    std::mutex m_;
    std::vector<Received> received_;
};

// One Xvfb serves the whole suite. With -displayfd 1 the server picks a free display number and
// writes it on stdout, and -nolisten tcp keeps it local.
class CustomerDisplayX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xvfb = new QProcess;
        xvfb->start(QStringLiteral("Xvfb"),
                    {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
        // Returning early leaves display empty, and SetUp then fails each test with a message
        // instead of letting the tests hang.
        if (!xvfb->waitForStarted(10000)) return;
        QByteArray out;
        // Output is gathered in 50 ms reads for up to 20 s until a full line has arrived; "5\n"
        // trims to "5" and becomes display ":5".
        test::waitUntil(
            [&] {
                xvfb->waitForReadyRead(50);
                out += xvfb->readAllStandardOutput();
                return out.contains('\n');
            },
            20000);
        const QByteArray number = out.trimmed();
        if (number.isEmpty()) return;
        display = ":" + number.toStdString();
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        // terminate asks the server to stop, and kill follows only if it is still running after 5
        // s.
        xvfb->terminate();
        if (!xvfb->waitForFinished(5000)) xvfb->kill();
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override
    {
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        // Each test starts from code page 936.
        platform::setHostCodePage(936);
    }

    static QProcess* xvfb;
    static std::string display;
};

QProcess* CustomerDisplayX11Test::xvfb = nullptr;
std::string CustomerDisplayX11Test::display;

} // namespace

// The same text must arrive whether the caption is in _NET_WM_NAME, in WM_NAME only, or on a
// window inside a frame. The count and the bytes include the trailing NUL, and the tag is 0.
TEST_F(CustomerDisplayX11Test, TheTextArrivesWithItsNulBeforeTheCallReturns)
{
    const std::string message = host::customerDisplayMessage(H("找零"), "3.5");
    const struct {
        const char* what;
        bool netWmName, framed;
    } cases[] = {{"_NET_WM_NAME", true, false}, {"WM_NAME only", false, false}, {"inside a frame", true, true}};
    for (const auto& c : cases) {
        DisplayWindow display({.netWmName = c.netWmName, .framed = c.framed});
        EXPECT_EQ(host::SendToCustomerDisplay(message), host::CopyDataResult::Delivered) << c.what;
        const auto got = display.received(); // no waiting: the call returned only after the hand-over
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].bytes, message + std::string(1, '\0')) << c.what;
        EXPECT_EQ(got[0].count, message.size() + 1) << c.what;
        EXPECT_EQ(got[0].tag, 0u) << c.what;
    }
}

// Every near miss exists at the same time: a shorter caption, a trailing space, another class,
// class and instance swapped, a lower-case class, and no class. The send must report NotFound, and
// none of them receives anything.
TEST_F(CustomerDisplayX11Test, OtherWindowsGetNothing)
{
    DisplayWindow other({.caption = "客显"});
    DisplayWindow longer({.caption = "客显驱动 "});
    // The right caption on a window of another class, with the class name only as the instance
    // part, or without any class.
    DisplayWindow otherClass({.wmClass = std::string("vrdk\0TForm2", 11)});
    DisplayWindow classAsInstance({.wmClass = std::string("TForm1\0vrdk", 11)});
    DisplayWindow lowerCase({.wmClass = std::string("vrdk\0tform1", 11)});
    DisplayWindow noClass({.wmClass = ""});
    EXPECT_EQ(host::SendToCustomerDisplay("x"), host::CopyDataResult::NotFound);
    for (DisplayWindow* w : {&other, &longer, &otherClass, &classAsInstance, &lowerCase, &noClass})
        EXPECT_TRUE(w->received().empty());
}

// The mute window never deletes the property, so with a 300 ms limit the call must give up with
// NoAnswer after at least 250 ms and well before 3 s.
TEST_F(CustomerDisplayX11Test, ADisplayThatDoesNotTakeTheTextDoesNotHoldTheHostLong)
{
    DisplayWindow mute({.answers = false});
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(host::sendCopyData(host::kCustomerDisplayCaption, host::kCustomerDisplayClass, 0, "x", 300),
              host::CopyDataResult::NoAnswer);
    EXPECT_GE(t.elapsed(), 250);
    EXPECT_LT(t.elapsed(), 3000);
}

// No server listens on :65000, so opening the display fails. DISPLAY is restored afterwards so
// that later tests reach Xvfb again.
TEST_F(CustomerDisplayX11Test, NoServerNoHandOver)
{
    ::setenv("DISPLAY", ":65000", 1);
    EXPECT_EQ(host::SendToCustomerDisplay("x"), host::CopyDataResult::NoDisplay);
    ::setenv("DISPLAY", display.c_str(), 1);
}

// The serial display sits on one end of a pseudo serial pair configured as COM5, and an empty
// vrdk.exe in the app folder counts as the installed program.
TEST_F(CustomerDisplayX11Test, AnInstalledDisplayProgramReplacesTheSerialDisplay)
{
    TempDir dir;
    platform::setAppFolder(dir.path());
    test::SerialPair serial(dir.file("disp"), dir.file("disp-far"));
    platform::IniFile ini(dir.file("pos.ini"));
    ini.writeString(H("串口"), "COM5", serial.nearPath());
    test::RecordingPage page;
    host::DevicesCommands devices(page, &ini, nullptr);
    const auto connect = nlohmann::ordered_json::parse(R"({"串口":"COM5"})");
    devices.connectPriceDisplay(host::JsonCommand(connect));
    ASSERT_TRUE(devices.priceDisplayPort().isOpen());

    test::writeFile(dir.file("vrdk.exe"), "");
    {
        DisplayWindow display({});
        devices.showAmount(devices.priceDisplayPort(), H("找零"), "3.5");
        const auto got = display.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes, H("cmd=数据\r\nleixing=找零\r\nMoney_String=3.5\r\n") + std::string(1, '\0'));
        // The serial end must stay silent for 200 ms, because the window took the text.
        EXPECT_EQ(serial.receiveFor(200), "");
    }
    // Program installed but not running: the price is shown nowhere.
    devices.showAmount(devices.priceDisplayPort(), H("总计"), "8");
    EXPECT_EQ(serial.receiveFor(200), "");

    // Without the program the serial display shows it again, and a running display window gets nothing.
    ::unlink(dir.file("vrdk.exe").c_str());
    DisplayWindow display({});
    devices.showAmount(devices.priceDisplayPort(), H("总计"), "8");
    // Without the file the amount 8 goes to the serial port as this 12-byte frame, showing 8.00.
    EXPECT_EQ(serial.receive(12), "\x0c\x1bs2\x1bQA8.00\r");
    EXPECT_TRUE(display.received().empty());
}
