/*
 * Routes every message box through showMessageBox: a recorder set with setMessageBoxRecorder
 * answers the call without showing anything; otherwise a modal QMessageBox is built from the call,
 * run on the application's thread, and its clicked standard button is mapped back to a BoxAnswer.
 * A worker thread's request is handed to the application thread, and the worker waits for the
 * answer. When no button is reported, or there is no application, closedAnswer gives the result.
 */
#include "boxes/message_box.h"

#include "platform/log.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <mutex>

namespace poshost::boxes {
namespace {

std::mutex g_recorderMutex;
MessageBoxRecorder g_recorder;

QMessageBox::Icon qtIcon(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons qtButtons(BoxButtons buttons)
{
    switch (buttons) {
    case BoxButtons::Ok: return QMessageBox::Ok;
    case BoxButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case BoxButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case BoxButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// The answer for a box closed without a button: Ok when Ok is the only choice, No for YesNo, and
// Cancel for OkCancel and YesNoCancel.
BoxAnswer closedAnswer(BoxButtons buttons)
{
    switch (buttons) {
    case BoxButtons::Ok: return BoxAnswer::Ok;
    case BoxButtons::YesNo: return BoxAnswer::No;
    default: return BoxAnswer::Cancel;
    }
}

BoxAnswer showOnGuiThread(const MessageBoxCall& call, QWidget* parent)
{
    QMessageBox box(qtIcon(call.icon), call.caption, call.text, qtButtons(call.buttons), parent);
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return BoxAnswer::Ok;
    case QMessageBox::Cancel: return BoxAnswer::Cancel;
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    default: return closedAnswer(call.buttons);
    }
}

} // namespace

BoxAnswer showMessageBox(const QString& text, const QString& caption, BoxIcon icon, BoxButtons buttons, QWidget* parent)
{
    const MessageBoxCall call{text, caption, icon, buttons};
    MessageBoxRecorder recorder;
    {
        std::lock_guard<std::mutex> lock(g_recorderMutex);
        // The recorder is copied under the lock and called after the lock is released, so the
        // recorder may itself call setMessageBoxRecorder without blocking on the mutex.
        recorder = g_recorder;
    }
    if (recorder) return recorder(call);

    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        platform::logLine("message box", "no application object; box not shown");
        return closedAnswer(buttons);
    }
    if (QThread::currentThread() == app->thread()) return showOnGuiThread(call, parent);

    // Widgets live on the main thread only: a box asked for by a worker thread is shown there, and
    // the worker waits for the answer.
    BoxAnswer answer = closedAnswer(buttons);
    // If the parent is destroyed before the application thread runs the box, data() gives null and
    // the box is shown without a parent.
    QPointer<QWidget> guardedParent(parent);
    // BlockingQueuedConnection keeps this thread waiting until the lambda has run, so the
    // references it captures stay valid; answer keeps the closed-box value if the call never runs.
    QMetaObject::invokeMethod(
        app, [&] { answer = showOnGuiThread(call, guardedParent.data()); }, Qt::BlockingQueuedConnection);
    return answer;
}

void setMessageBoxRecorder(MessageBoxRecorder recorder)
{
    std::lock_guard<std::mutex> lock(g_recorderMutex);
    g_recorder = std::move(recorder);
}

} // namespace poshost::boxes
