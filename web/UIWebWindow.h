#pragma once

#include <QWidget>

class UIWebBrowser;

// The surface a view's page is drawn into: a child of the view, rounded at its
// corners, following the view's size.
class UIWebWindow : public QWidget
{
    Q_OBJECT
public:
    UIWebWindow(QWidget *host, int radius, UIWebBrowser *owner);

    int radius() const { return m_radius; }
    UIWebBrowser *owner() const { return m_owner; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int m_radius = 0;
    UIWebBrowser *m_owner = nullptr;
};
