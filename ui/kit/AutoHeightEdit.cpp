/*
 * A plain text edit for addresses that grows with its wrapped lines up to m_maxLines and scrolls
 * beyond that. Text and size changes lead to updateHeight, which sets the height and shows or
 * hides a scroll bar laid over the text. Typing, pasting and input methods each pass a check for
 * the same set of characters; text set by code does not. When masked or eliding, paintEvent can
 * replace the normal drawing, while the document keeps the real text.
 */
#include "ui/kit/AutoHeightEdit.h"

#include "ui/kit/StyleClass.h"
#include "ui/kit/Toast.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr QChar kMaskChar(0x2022);

// Only removes characters and keeps their order, so callers can tell by comparing with the input
// whether anything was refused.
QString filtered(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (AutoHeightEdit::isAllowed(c))
            out += c;
    }
    return out;
}

} // namespace

AutoHeightEdit::AutoHeightEdit(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_urlChar(QStringLiteral("^[a-zA-Z0-9_.\\-~%!$&'()*+,;=:@/?#]$"))
{
    setMinimumHeight(36);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QTextOption option = document()->defaultTextOption();
    // An address has no spaces to wrap at, so a line may break after any character.
    option.setWrapMode(QTextOption::WrapAnywhere);
    document()->setDefaultTextOption(option);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The native bar is hidden but still holds the scroll position; the overlay bar made below
    // only drives and mirrors it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setCenterOnScroll(false);

    m_overlayBar = new QScrollBar(Qt::Vertical, this);
    m_overlayBar->setObjectName(QLatin1String(StyleClass::ScrollBarAutoHeightEdit));
    m_overlayBar->setFocusPolicy(Qt::NoFocus);
    m_overlayBar->hide();

    QScrollBar *native = verticalScrollBar();
    connect(m_overlayBar, &QScrollBar::valueChanged, native, &QScrollBar::setValue);
    connect(native, &QScrollBar::valueChanged, this, [this](int v) {
        // Blocked while mirroring: if the overlay's own range clamped the value, its signal would
        // otherwise scroll the native bar to the clamped value.
        const bool blocked = m_overlayBar->blockSignals(true);
        m_overlayBar->setValue(v);
        m_overlayBar->blockSignals(blocked);
    });
    // The edit sets the native range again whenever its layout changes, so the limit has to be put
    // back each time.
    connect(native, &QScrollBar::rangeChanged, this, &AutoHeightEdit::onRangeChanged);
    connect(this, &QPlainTextEdit::textChanged, this, &AutoHeightEdit::updateHeight);
}

// Accepts ASCII letters and digits and the listed signs; spaces, accented letters and square
// brackets are refused. The pattern m_urlChar checks typed keys against the same set, so the two
// must be changed together.
bool AutoHeightEdit::isAllowed(QChar c)
{
    static const QString allowed = QStringLiteral("_.-~%!$&'()*+,;=:@/?#");
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
           || allowed.contains(c);
}

QString AutoHeightEdit::refusedPasteNotice()
{
    return QStringLiteral("内容包含不支持的字符，未能粘贴");
}

void AutoHeightEdit::setMaxLines(int lines)
{
    m_maxLines = lines;
    updateHeight();
    update();
}

void AutoHeightEdit::setElideLastLine(bool elide)
{
    if (elide == m_elideLastLine)
        return;
    m_elideLastLine = elide;
    viewport()->update();
}

// QPlainTextEdit::setReadOnly is not virtual, so a call through a base class pointer would not
// update the style class.
void AutoHeightEdit::setReadOnly(bool readOnly)
{
    QPlainTextEdit::setReadOnly(readOnly);
    StyleClass::setClass(this, readOnly ? "readonly" : "");
}

// Changes only the drawing and the copy rules; the text itself is untouched.
void AutoHeightEdit::setMasked(bool masked)
{
    if (masked == m_masked)
        return;
    m_masked = masked;
    viewport()->update();
}

// Counts lines as wrapped on screen, not paragraphs: one address wrapped over three rows counts as
// 3, and the result changes with the width.
int AutoHeightEdit::lineCount() const
{
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        lines += layout ? layout->lineCount() : 0;
    }
    return lines;
}

void AutoHeightEdit::updateHeight()
{
    const int L = lineCount();
    const int F = frameWidth();
    QScrollBar *native = verticalScrollBar();
    // Everything fits, or the rest is elided: there is nothing to scroll to, so the text is pinned
    // to its top.
    if (m_maxLines >= L || m_elideLastLine) {
        m_overlayBar->hide();
        native->setValue(0);
        native->setMaximum(0);
        m_overlayBar->setRange(0, 0);
    } else {
        // QPlainTextEdit scrolls by lines, so with 10 lines and 4 shown the last useful position
        // is 6; a larger maximum would scroll past the end.
        if (native->maximum() > L - m_maxLines)
            native->setMaximum(L - m_maxLines);
        m_overlayBar->setRange(native->minimum(), native->maximum());
        m_overlayBar->setPageStep(native->pageStep());
        m_overlayBar->setSingleStep(native->singleStep());
        m_overlayBar->setValue(native->value());
        // The bar lies over the text instead of beside it, so showing it does not narrow the
        // viewport and wrap the lines anew.
        m_overlayBar->setGeometry(width() - F - 20, F, 22, height() - 2 * F);
        m_overlayBar->show();
        m_overlayBar->raise();
    }

    const QFontMetrics metrics(font());
    const int n = std::min(m_maxLines, L);
    // The text sits inside the frame's top and bottom widths (a sheet's padding may
    // make them differ from frameWidth(), the widest side), the viewport's margins
    // and the document's margin; leaving any out cuts the last shown line.
    const int margin = int(std::ceil(document()->documentMargin()));
    const QMargins frame = contentsMargins();
    const QMargins inner = viewportMargins();
    // The first line takes the font's height and each further one the line spacing: with 16 and
    // 18, three lines give 16 + 2 * 18 = 52 before the margins.
    const int h = metrics.height() + (n > 1 ? (n - 1) * metrics.lineSpacing() : 0) + frame.top()
                  + frame.bottom() + inner.top() + inner.bottom() + 2 * margin;
    // Setting the height causes a resize, which calls this method again; the comparison ends that
    // loop once the height fits.
    if (h != height())
        setFixedHeight(h);
}

// Applies the limit of updateHeight to a range the edit has just set. setMaximum emits
// rangeChanged again, but the second pass finds the value already limited and changes nothing.
void AutoHeightEdit::onRangeChanged(int min, int max)
{
    const int L = lineCount();
    QScrollBar *native = verticalScrollBar();
    if (m_maxLines >= L || m_elideLastLine) {
        if (native->value() != 0)
            native->setValue(0);
        if (native->maximum() != 0)
            native->setMaximum(0);
        m_overlayBar->setRange(0, 0);
        return;
    }
    const int m = std::min(max, L - m_maxLines);
    native->setMaximum(m);
    m_overlayBar->setRange(min, m);
}

void AutoHeightEdit::keyPressEvent(QKeyEvent *event)
{
    // Tested before the modifier branch below, which would hand these shortcuts to the base class.
    if (m_masked && (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut))) {
        event->ignore();
        return;
    }
    // Shortcuts skip the character test; a paste is checked in insertFromMimeData instead.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Keeps typed line breaks out. An ignored key goes on to the parent widget, so a dialog can
    // still react to Return.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    const QString text = event->text();
    // Arrow keys carry no text and pass. Backspace and Delete may carry a control character, so
    // they are named; Escape carries one too and is left to the parent.
    if (!text.isEmpty() && event->key() != Qt::Key_Backspace && event->key() != Qt::Key_Delete
        && !m_urlChar.match(text).hasMatch()) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void AutoHeightEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // A copied address often carries a line break or spaces around it; those go.
    // Anything refused inside the text means it is not an address: dropping the
    // characters would silently make a different address (or key), so the paste
    // is refused and the user told.
    const QString text = source->text().trimmed();
    const QString allowed = filtered(text);
    if (allowed.size() != text.size()) {
        // Only the counts are logged, as the pasted text can hold a key.
        qInfo("[AddressEdit] paste refused length=%d refused=%d", int(text.size()),
              int(text.size() - allowed.size()));
        showNotice(refusedPasteNotice());
        return;
    }
    // Pasting only blanks trims to nothing and leaves a selected text in place.
    if (!allowed.isEmpty())
        insertPlainText(allowed);
}

// Copying from the context menu and dragging a selection take their data here without passing
// keyPressEvent, so a masked text gives out empty data.
QMimeData *AutoHeightEdit::createMimeDataFromSelection() const
{
    if (m_masked)
        return new QMimeData;
    return QPlainTextEdit::createMimeDataFromSelection();
}

void AutoHeightEdit::inputMethodEvent(QInputMethodEvent *event)
{
    // A composed commit is typing too: the same characters are refused.
    if (event->commitString().isEmpty()) {
        // Text still being composed is let through; only what is committed is checked.
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    const QString commit = filtered(event->commitString());
    if (commit == event->commitString()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // The event is sent on as a copy with the refused characters left out. Even when none remain
    // the copy is delivered, so the composition still ends in the edit, and its accepted state is
    // put back on the original for the sender.
    QInputMethodEvent copy(event->preeditString(), event->attributes());
    copy.setCommitString(commit, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&copy);
    event->setAccepted(copy.isAccepted());
}

// The bubble is given the top-level window rather than this edit, which may be only one line high.
// It is made at the first notice and used again for later ones.
void AutoHeightEdit::showNotice(const QString &text)
{
    QWidget *host = window();
    if (!m_toast)
        m_toast = new Toast(host, false);
    m_toast->showToast(text);
}

void AutoHeightEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    // A new width wraps the text differently without changing it, so textChanged does not come and
    // the lines are counted again here.
    updateHeight();
}

void AutoHeightEdit::paintEvent(QPaintEvent *event)
{
    if (!m_elideLastLine && !m_masked) {
        QPlainTextEdit::paintEvent(event);
        return;
    }
    QTextBlock block = firstVisibleBlock();
    if (!block.isValid() || !block.layout())
        return;
    // When eliding, a first block that fits needs no ellipsis and gets the normal drawing with
    // cursor and selection; a masked text does not take this way.
    if (m_elideLastLine && !m_masked && block.layout()->lineCount() <= m_maxLines) {
        QPlainTextEdit::paintEvent(event);
        return;
    }
    paintOwnLines();
}

// Draws the visible lines without cursor or selection: elided after maxLines in
// the first block when eliding, every character as a dot when masked.
void AutoHeightEdit::paintOwnLines()
{
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    const QFontMetrics metrics(font());
    const QPointF offset = contentOffset();
    const int viewportWidth = viewport()->width();
    const int viewportHeight = viewport()->height();

    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        if (!layout)
            break;
        // Moves the block into viewport coordinates, so scrolling is already included.
        const QRectF bounds = blockBoundingGeometry(block).translated(offset);
        if (bounds.top() > viewportHeight)
            break;
        const QString text = block.text();
        const int lines = m_elideLastLine ? std::min(layout->lineCount(), m_maxLines) : layout->lineCount();
        for (int i = 0; i < lines; ++i) {
            const QTextLine line = layout->lineAt(i);
            // True only when lines are left over: with 5 lines and a limit of 3 it is the line
            // with index 2, while exactly 3 lines have none.
            const bool last = m_elideLastLine && i == m_maxLines - 1 && layout->lineCount() > m_maxLines;
            // The last line takes the whole rest of the block, so the text is too long for the
            // width and the elision below adds its ellipsis.
            QString shown = last ? text.mid(line.textStart()) : text.mid(line.textStart(), line.textLength());
            // One dot for each character, so the length stays visible. The dots differ in width
            // from the characters the line was wrapped for, which is why masked lines are elided
            // too.
            if (m_masked)
                shown = QString(shown.size(), kMaskChar);
            if (last || m_masked)
                shown = metrics.elidedText(shown, Qt::ElideRight, viewportWidth - 10);
            // drawText places text by its baseline, while line.y() is the top of the line, so the
            // ascent is added.
            const QPointF baseline(offset.x() + line.x(), bounds.top() + line.y() + line.ascent());
            painter.drawText(baseline, shown);
        }
        if (m_elideLastLine)
            break; // only the first visible block shows in this mode
    }
}
