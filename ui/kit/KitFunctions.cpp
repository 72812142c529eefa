/*
 * Free helpers for placing and raising windows, shortening text, choosing image files and
 * correcting hover state. They keep no state between calls and work on the widget or text passed
 * in. The window and hover helpers return quietly on a null widget.
 */
#include "ui/kit/KitFunctions.h"

#include "platform/os/frameless/WindowHelpers.h"
#include "platform/utility/HighDpiScaling.h"
#include "platform/utility/Util.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QVector>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace {

// Exact centre of the reference rectangle minus half the widget, rounded half up.
int centred(int first, int last, int size)
{
    // QRect's right() and bottom() are the last pixel inside, so the + 1 gives the true centre: 0
    // to 99 with size 31 gives 34.5, rounded to 35. floor() keeps this right on screens with
    // negative coordinates: -100 to -1 with size 32 gives -66, where a plain cast would give -65.
    return int(std::floor((first + last + 1) / 2.0 - size / 2.0 + 0.5));
}

QPoint centredIn(const QRect &reference, const QSize &size)
{
    return QPoint(centred(reference.left(), reference.right(), size.width()),
                  centred(reference.top(), reference.bottom(), size.height()));
}

// Counts a surrogate pair as one, unlike QString::size(), which counts UTF-16 units.
int codePoints(const QString &text)
{
    return text.toUcs4().size();
}

// The widget's own enter or leave handling, as Qt would deliver it.
void sendHover(QWidget *widget, bool inside)
{
    if (inside) {
        const QPoint local = widget->mapFromGlobal(QCursor::pos());
        QEnterEvent enter(local, local, QCursor::pos());
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

} // namespace

void centerParent(QWidget *window)
{
    if (!window)
        return;
    if (!window->isWindow()) {
        qCritical("FATAL centerParent can not be applied on widget");
        return;
    }
    QRect reference;
    if (QWidget *parent = window->parentWidget()) {
        // The parent may itself be a child widget, so its corner is mapped to the screen; its own
        // position would be relative to its parent.
        reference = QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    } else {
        const QList<QScreen *> screens = QGuiApplication::screens();
        if (screens.isEmpty())
            return;
        reference = screens.first()->geometry();
    }
    window->move(centredIn(reference, window->size()));
}

void centerOnPrimaryScreen(QWidget *window)
{
    if (!window)
        return;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    window->setGeometry(QRect(centredIn(primary->geometry(), window->size()), window->size()));
    // There is no window handle until the native window has been created.
    if (QWindow *handle = window->windowHandle())
        handle->setScreen(primary);
}

void bringToTop(QWidget *window)
{
    if (!window)
        return;
    window->activateWindow();
    // effectiveWinId() does not create a native window, so it is 0 for a widget that has none yet.
    if (!window->effectiveWinId()) {
        qCritical("can not bring widget to top");
        return;
    }
    frameless::raiseAndActivate(window);
}

// The limit and the excess count code points, while the cursor is an index in UTF-16 units. On
// false, neither out nor the cursor is changed.
bool limitTextLength(const QString &text, int maxLength, int *cursorPos, QString *out)
{
    const int excess = codePoints(text) - maxLength;
    if (excess <= 0 || !out)
        return false;
    // Without a cursor the end is cut at an exact code point, which can split a cluster of
    // several.
    if (!cursorPos) {
        *out = QString::fromUcs4(text.toUcs4().constData(), qMax(maxLength, 0));
        return true;
    }

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder starts at 0 and toNextBoundary() moves past it, so a cursor at 0 needs its own
    // test.
    bool onBoundary = *cursorPos == 0;
    while (!onBoundary && finder.toNextBoundary() >= 0) {
        if (finder.position() == *cursorPos)
            onBoundary = true;
        else if (finder.position() > *cursorPos)
            break;
    }
    if (!onBoundary) {
        qCritical("FATAL cursorPosition is not a text boundary");
        return false;
    }
    finder.setPosition(*cursorPos);
    int p = *cursorPos;
    // Takes one cluster per excess code point: "abcdef" with limit 4 and cursor 5 steps back to 3
    // and gives "abcf". Clusters of several code points can leave the text shorter than the limit.
    for (int i = 0; i < excess && p > 0; ++i) {
        const int previous = finder.toPreviousBoundary();
        if (previous < 0)
            break;
        p = previous;
    }
    QString result = text.left(p) + text.mid(*cursorPos);

    // With the cursor near the start there may be fewer clusters before it than
    // code points too many; the rest comes off the end, on a cluster boundary, so
    // the limit holds whatever the cursor position.
    if (codePoints(result) > maxLength) {
        // "abcdef" with limit 3 and cursor 1 loses only "a" above; "bcdef" is then cut from its
        // end to "bcd", with the cursor at 0.
        QTextBoundaryFinder tail(QTextBoundaryFinder::Grapheme, result);
        tail.toEnd();
        int end = result.size();
        while (end > p && codePoints(result.left(end)) > maxLength) {
            const int previous = tail.toPreviousBoundary();
            if (previous < 0)
                break;
            end = previous;
        }
        result.truncate(qMax(end, p));
        if (codePoints(result) > maxLength) // only the part before the cursor is left
            result = QString::fromUcs4(result.toUcs4().constData(), qMax(maxLength, 0));
        p = qMin(p, result.size());
    }
    *out = result;
    *cursorPos = p;
    return true;
}

QString hiDpiImagePath(const QString &path)
{
    if (HighDpiScaling::scaleFactor() <= 1.0f)
        return path;
    QString candidate = path;
    if (path.startsWith(QLatin1Char(':'))) {
        candidate = path + QStringLiteral("@2x");
    } else {
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            candidate.insert(dot, QStringLiteral("@2x"));
    }
    if (QFile::exists(candidate))
        return candidate;
    qWarning("2x image for %s does not exist", qUtf8Printable(path));
    return path;
}

bool refreshHoverState(QWidget *widget)
{
    if (!widget || !widget->parentWidget())
        return false;
    // geometry() is in the parent's coordinates, so the cursor is mapped to the parent and not to
    // the widget.
    const QPoint inParent = widget->parentWidget()->mapFromGlobal(QCursor::pos());
    const bool inside = widget->geometry().contains(inParent);
    if (widget->testAttribute(Qt::WA_UnderMouse) == inside)
        return false;
    // Set before the event is sent, so that a handler asking underMouse() sees the new state.
    widget->setAttribute(Qt::WA_UnderMouse, inside);
    sendHover(widget, inside);
    widget->update();
    return true;
}

QIcon studioIcon()
{
    // Beside the program's share folder when installed (share/ZyOrvenna ->
    // share/icons), beside bin/ in a build tree.
    const QString hicolor = QDir::cleanPath(Util::getResourcePath() + QStringLiteral("/../icons/hicolor"));
    QIcon icon;
    for (int size : {48, 64, 128, 256}) {
        // The second arg() fills both places marked %2, giving for example "48x48". Sizes whose
        // file is missing are skipped.
        const QString file = QStringLiteral("%1/%2x%2/apps/ZyOrvenna.png").arg(hicolor).arg(size);
        if (QFileInfo::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    // Only when no size was found is the icon theme asked, with the .ico as its fallback.
    if (icon.availableSizes().isEmpty())
        icon = QIcon::fromTheme(QStringLiteral("ZyOrvenna"), QIcon(QStringLiteral("images:logo.ico")));
    return icon;
}
