#pragma once
// How the MQTT client's reader thread reaches the Qt main thread: events are handed over to run there, at
// most two hand-overs under way (a third waits until the first has ended), so the main thread finds the
// next batch waiting when it ends one; they run in order. Cancelled waits return and what was not run yet
// never runs, so destroying the client never waits for the main thread it runs on. With a hold, a
// hand-over ends only when the hold calls the function it is given (on the main thread), after the events
// have run: the reader, and through TCP the broker, wait meanwhile.
#include "mqtt/mqtt_client.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace poshost::host {

using HandOverHold = std::function<void(std::function<void()> release)>;

class QtMainThreadRunner : public mqtt::MainThreadRunner {
public:
    // Must be made on the main thread.
    explicit QtMainThreadRunner(HandOverHold hold = {});
    ~QtMainThreadRunner() override;

    bool handOver(std::function<void()> fn, std::function<void()> ended) override;
    void cancel() override;
    bool isMainThread() const override;
    void processEvents() override;

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool cancelled = false;
        int pending = 0; // hand-overs that have not ended yet
    };
    HandOverHold hold_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::unique_ptr<QObject> context_; // lives on the thread that made the runner; deleting it drops calls
};

} // namespace poshost::host
