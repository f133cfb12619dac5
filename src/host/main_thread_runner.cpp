#include "host/main_thread_runner.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

namespace poshost::host {

QtMainThreadRunner::QtMainThreadRunner(HandOverHold hold)
    : hold_(std::move(hold)), context_(std::make_unique<QObject>())
{}

QtMainThreadRunner::~QtMainThreadRunner() = default;

bool QtMainThreadRunner::handOver(std::function<void()> fn, std::function<void()> ended)
{
    auto state = state_;
    {
        std::unique_lock lk(state->m);
        state->cv.wait(lk, [&] { return state->pending < kHandOversUnderWay || state->cancelled; });
        if (state->cancelled) return false;
        ++state->pending;
    }
    // Queued, not blocking-queued: waits can be cancelled, so the main thread may destroy the client
    // while its reader thread is waiting.
    QMetaObject::invokeMethod(
        context_.get(),
        [state, fn = std::move(fn), ended = std::move(ended), hold = hold_] {
            {
                std::lock_guard lk(state->m);
                if (state->cancelled) return;
            }
            fn();
            // The hold may release after the client is gone: `ended` runs only while it is not cancelled.
            auto release = [state, ended] {
                {
                    std::lock_guard lk(state->m);
                    --state->pending;
                    state->cv.notify_all();
                    if (state->cancelled) return;
                }
                if (ended) ended();
            };
            if (hold)
                hold(release);
            else
                release();
        },
        Qt::QueuedConnection);
    return true;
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
