#pragma once
// The modal preview window: zoom, page navigation, find, save, load, print, page setup, export, exit.
#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace poshost::report {

class Report;
class PreviewPageWidget;

class PreviewWindow : public QDialog {
    Q_OBJECT
public:
    // `prepare` runs once the window is shown (it fills report.Prepared); its error closes the window
    // and is kept for the caller (error()).
    PreviewWindow(Report& report, std::function<void()> prepare, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    std::exception_ptr error() const { return error_; }
    int currentPage() const { return page_; }
    int pageCount() const;
    double zoom() const { return zoom_; }
    void showPage(int index);
    void setZoom(double zoom);
    // Finds text from the page after the current match; returns whether it was found.
    bool find(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void runPrepare();
    void refresh();
    void onSave();
    void onLoad();
    void onPrint();
    void onPageSetup();
    void onExport();

    Report& report_;
    std::function<void()> prepare_;
    std::exception_ptr error_;
    bool prepared_ = false;
    int page_ = 0;
    double zoom_ = 1.0;
    int findItem_ = -1;
    PreviewPageWidget* pageWidget_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QComboBox* zoomBox_ = nullptr;
    QLineEdit* findEdit_ = nullptr;
};

} // namespace poshost::report
