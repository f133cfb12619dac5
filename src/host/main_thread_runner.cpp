#include "host/main_thread_runner.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

namespace poshost::host {

QtMainThreadRunner::QtMainThreadRunner(HandOverHold hold)
    : hold_(std::move(hold)), context_(std::make_unique<QObject>())
{}

QtMainThreadRunner::~QtMainThreadRunner() = default;

bool QtMainThreadRunner::runAndWait(const std::function<void()>& fn)
{
    auto state = state_;
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard lk(state->m);
        if (state->cancelled) return false;
    }
    // Queued, not blocking-queued: the wait below can be cancelled, so the main thread may destroy
    // the client while its reader thread is waiting here.
    QMetaObject::invokeMethod(
        context_.get(),
        [state, fn, done, hold = hold_] {
            {
                std::lock_guard lk(state->m);
                if (state->cancelled) return;
            }
            fn();
            auto release = [state, done] {
                std::lock_guard lk(state->m);
                *done = true;
                state->cv.notify_all();
            };
            if (hold)
                hold(release);
            else
                release();
        },
        Qt::QueuedConnection);
    std::unique_lock lk(state->m);
    state->cv.wait(lk, [&] { return *done || state->cancelled; });
    return *done;
}

void QtMainThreadRunner::cancel()
{
    std::lock_guard lk(state_->m);
    state_->cancelled = true;
    state_->cv.notify_all();
}

bool QtMainThreadRunner::isMainThread() const { return QThread::currentThread() == context_->thread(); }

void QtMainThreadRunner::processEvents() { QCoreApplication::processEvents(); }

} // namespace poshost::host
