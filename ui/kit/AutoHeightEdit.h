#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>

class QScrollBar;
class Toast;

// A plain-text field for addresses and keys: only characters allowed in a URL,
// never a line break, wraps anywhere, grows line by line up to maxLines and then
// scrolls with a thin overlay bar; optionally shows only its first lines with the
// last one elided, and can mask what it shows (a stream key).
class AutoHeightEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit AutoHeightEdit(QWidget *parent = nullptr);

    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    void setElideLastLine(bool elide);
    void setElided(bool elide) { setElideLastLine(elide); }
    bool elideLastLine() const { return m_elideLastLine; }
    // Sets the read-only state and the style class "readonly" (or none).
    void setReadOnly(bool readOnly);
    // Shows every character as a dot and keeps the text off the clipboard; the
    // text itself (toPlainText) is unchanged.
    void setMasked(bool masked);
    bool isMasked() const { return m_masked; }

    void updateHeight();
    // The number of laid-out lines over all blocks.
    int lineCount() const;
    QScrollBar *overlayBar() const { return m_overlayBar; }
    static bool isAllowed(QChar c);

    // The notice shown when a paste or drop is refused.
    static QString refusedPasteNotice();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    void onRangeChanged(int min, int max);
    void paintOwnLines();
    void showNotice(const QString &text);

    int m_maxLines = 6;
    bool m_elideLastLine = false;
    QScrollBar *m_overlayBar = nullptr; // child of this
    QRegularExpression m_urlChar;
    bool m_masked = false;
    QPointer<Toast> m_toast; // child of the window
};
