#pragma once
// Answering modal windows from a test: the step runs from the event loop once the window is up.
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace poshost::test {

// Runs `step` once a modal window of type T is active (polling the event loop every 10 ms), at most
// once; a failure is recorded when none opens within 10 s.
template <typename T>
void whenModal(std::function<void(T&)> step)
{
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!w) {
            if (++*tries > 1000) {
                timer->stop();
                timer->deleteLater();
                ADD_FAILURE() << "modal window did not open";
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        step(*w);
    });
    timer->start(10);
}

} // namespace poshost::test
