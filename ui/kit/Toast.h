#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QTimer;

// The short, self-dismissing notice: a rounded translucent bubble that fades in
// over its parent, stays for the given time and fades out. Hidden with its parent.
class Toast : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)
public:
    enum Position { Top = 0, Right = 1, Bottom = 2, Left = 3, Center = 4 };
    Q_ENUM(Position)

    Toast(QWidget *parent, bool topLevel);

    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);
    void setWordWrap(bool on) { m_wordWrap = on; }
    QLabel *label() const { return m_label; }
    // The display timer, running while the toast shows its text.
    QTimer *timer() const { return m_timer; }

public slots:
    void showToast(const QString &message, int duration, Toast::Position position,
                   const QColor &backgroundColor, const QColor &textColor);
    void showToast(const QString &message, int duration, Toast::Position position,
                   const QColor &backgroundColor);
    void showToast(const QString &message, int duration, Toast::Position position);
    void showToast(const QString &message, int duration);
    void showToast(const QString &message);
    void hideToast();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    bool m_topLevel = false;
    bool m_wordWrap = false;
    QLabel *m_label = nullptr;              // child
    QPropertyAnimation *m_fadeIn = nullptr;  // child
    QPropertyAnimation *m_fadeOut = nullptr; // child
    QTimer *m_timer = nullptr;               // child
    int m_position = Center;
    int m_radius = 22;
    double m_opacity = 1.0;
    QColor m_backgroundColor = QColor(18, 18, 18, 178);
    QWidget *m_parent = nullptr; // not owned
};
