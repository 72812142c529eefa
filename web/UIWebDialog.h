#pragma once

#include "web/UIWebBrowser.h"

#include <QDialog>
#include <QPoint>

class QPushButton;
class QTimer;

// A page in a window-modal dialog with its own title bar (the login dialog's base,
// and the window of pages that a page opens). Deleted when closed.
class UIWebDialog : public QDialog, public UIWebBrowser
{
    Q_OBJECT
public:
    struct Options
    {
        int autoShowDelayMs = -1; // < 0: the view never shows itself
        bool showWhenLoaded = true;
    };

    UIWebDialog(QWidget *parent, Options options);

    void OnDocumentComplete() override;
    void common_HN_changeFrmSize(const QJsonValue &data, const Reply &reply) override;

    QWidget *titleBar() const { return m_titleBar; }
    QPushButton *backButton() const { return m_backButton; }
    QWidget *logo() const { return m_logo; }

protected:
    virtual void onCloseClicked();
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void stopTimers();

    QWidget *m_titleBar = nullptr;
    QWidget *m_logo = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPushButton *m_backButton = nullptr;
    Options m_options;
    QTimer *m_autoShowTimer = nullptr;
    QTimer *m_fallbackTimer = nullptr;
    QPoint m_dragOffset;
    bool m_dragging = false;
};
