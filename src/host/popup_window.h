#pragma once
// A window the page opens (window.open, a link with a target): a top-level browser window of its own on
// the host's profile, as a browser would open it. Its page is a plain browser page: its console messages
// and dialogs are no command channels.
#include <QWebEngineView>
#include <functional>

class QWebEngineProfile;

namespace poshost::host {

class PopupWindow : public QWebEngineView {
    Q_OBJECT
public:
    // `open` makes the window for a window this one opens in turn (null: it opens none).
    PopupWindow(QWebEngineProfile* profile, std::function<PopupWindow*()> open);

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

private:
    std::function<PopupWindow*()> open_;
};

} // namespace poshost::host
