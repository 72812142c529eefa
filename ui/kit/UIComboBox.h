#pragma once

#include <QComboBox>
#include <QMargins>

class QPixmap;

// The kit's drop-down choice: a dark rounded box whose text is elided before the
// arrow, opening a frameless pop-up list with rounded hover rows, a check mark on
// the current row and a thin overlay scroll bar.
class UIComboBox : public QComboBox
{
    Q_OBJECT
public:
    // Marks the row pressed in the open pop-up (true) until the pop-up hides.
    static constexpr int PressedRole = Qt::UserRole + 32;

    explicit UIComboBox(QWidget *parent = nullptr);

    // -1 turns eliding of the box's text off.
    void setElideMargin(int margin) { m_elideMargin = margin; }
    int elideMargin() const { return m_elideMargin; }
    void setShowCheckMark(bool show) { m_showCheckMark = show; }
    bool showCheckMark() const { return m_showCheckMark; }
    void setHoverMargins(const QMargins &margins) { m_hoverMargins = margins; }
    QMargins hoverMargins() const { return m_hoverMargins; }
    void setTextMargins(const QMargins &margins) { m_textMargins = margins; }
    QMargins textMargins() const { return m_textMargins; }
    void setTextAlignment(int alignment) { m_textAlignment = alignment; }
    int textAlignment() const { return m_textAlignment; }

    // The text the box paints at its current width (placeholder and eliding applied).
    QString displayedText() const;
    // Shared by every box, loaded by the first one.
    static const QPixmap &checkMark();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_elideMargin = 40;
    bool m_showCheckMark = true;
    QMargins m_hoverMargins = QMargins(11, 0, 11, 0);
    QMargins m_textMargins = QMargins(21, 0, 21, 0);
    int m_textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
};
