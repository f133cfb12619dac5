/*
 * Tests showMessageBox in three ways: with a recorder that receives every box instead of showing
 * it, with a real QMessageBox answered by a polling timer, and when it is called from a worker
 * thread. The real-box tests arm answerNextBox before the call, because showMessageBox blocks
 * until the box is closed.
 */
#include "boxes/message_box.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

using namespace poshost::boxes;

namespace {

// Clears the recorder when the test ends, even after a failed ASSERT, so later tests show real
// boxes.
struct RecorderGuard {
    ~RecorderGuard() { setMessageBoxRecorder({}); }
};

TEST(MessageBox, RecorderGetsEveryBoxAndAnswersIt)
{
    RecorderGuard guard;
    std::vector<MessageBoxCall> calls;
    setMessageBoxRecorder([&](const MessageBoxCall& call) {
        calls.push_back(call);
        // Every recorded box answers No, which is what the first call must return.
        return BoxAnswer::No;
    });
    EXPECT_EQ(showMessageBox(QStringLiteral("保存吗？"), QStringLiteral("标题"), BoxIcon::Question, BoxButtons::YesNo),
              BoxAnswer::No);
    // Only the text is given; the checks below show the defaults: caption 系统提示, information icon
    // and an Ok button.
    showMessageBox(QStringLiteral("完成"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, QStringLiteral("保存吗？"));
    EXPECT_EQ(calls[0].caption, QStringLiteral("标题"));
    EXPECT_EQ(calls[0].icon, BoxIcon::Question);
    EXPECT_EQ(calls[0].buttons, BoxButtons::YesNo);
    EXPECT_EQ(calls[1].caption, QStringLiteral("系统提示"));
    EXPECT_EQ(calls[1].icon, BoxIcon::Information);
    EXPECT_EQ(calls[1].buttons, BoxButtons::Ok);
}

// Presses a button of the next modal box once it shows (or Escape when `button` is NoButton).
void answerNextBox(QMessageBox::StandardButton button, QMessageBox::Icon* seenIcon = nullptr,
                   QString* seenCaption = nullptr)
{
    // The timer belongs to qApp and polls every 10 ms until a QMessageBox is the active modal
    // widget. It stops and deletes itself on that first hit, so one call answers exactly one box.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer->stop();
        timer->deleteLater();
        if (seenIcon) *seenIcon = box->icon();
        if (seenCaption) *seenCaption = box->windowTitle();
        // Escape acts on the box's escape button; the cases below show it giving Cancel for both
        // OkCancel and YesNoCancel.
        if (button == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(button)->click();
    });
    timer->start(10);
}

TEST(MessageBox, RealBoxReturnsThePressedButton)
{
    const struct {
        BoxButtons buttons;
        QMessageBox::StandardButton press;
        BoxAnswer expected;
    } cases[] = {
        {BoxButtons::Ok, QMessageBox::Ok, BoxAnswer::Ok},
        {BoxButtons::OkCancel, QMessageBox::Cancel, BoxAnswer::Cancel},
        {BoxButtons::OkCancel, QMessageBox::NoButton, BoxAnswer::Cancel}, // Escape
        {BoxButtons::YesNo, QMessageBox::Yes, BoxAnswer::Yes},
        {BoxButtons::YesNoCancel, QMessageBox::No, BoxAnswer::No},
        {BoxButtons::YesNoCancel, QMessageBox::NoButton, BoxAnswer::Cancel},
    };
    for (const auto& c : cases) {
        answerNextBox(c.press);
        EXPECT_EQ(showMessageBox("text", "caption", BoxIcon::Warning, c.buttons), c.expected)
            << static_cast<int>(c.buttons) << " " << c.press;
    }
    // A separate run checks the icon and caption mapping: BoxIcon::Error must show as
    // QMessageBox::Critical.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    answerNextBox(QMessageBox::Ok, &icon, &caption);
    showMessageBox("x", QStringLiteral("系统提示"), BoxIcon::Error);
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(caption, QStringLiteral("系统提示"));
}

TEST(MessageBox, BoxAskedForByAWorkerThreadIsShownOnTheMainThread)
{
    // The answering timer runs on the main thread, so it can only find the box if the worker's
    // request is shown there.
    answerNextBox(QMessageBox::Yes);
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        answer = static_cast<int>(showMessageBox("from a worker", "caption", BoxIcon::Question, BoxButtons::YesNo));
    });
    // -1 marks that no answer has come yet. The main thread must process events while it waits, or
    // the box is never shown and never answered.
    EXPECT_TRUE(poshost::test::waitUntil([&] { return answer.load() != -1; }, 10000));
    worker.join();
    EXPECT_EQ(answer.load(), static_cast<int>(BoxAnswer::Yes));
}

} // namespace
