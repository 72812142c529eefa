/*
 * Checks that a Wayland session is recognised from two environment variables and that the notice
 * about it comes up a single time. The session is handed in as a built QProcessEnvironment, so the
 * outcome doesn't depend on the desktop that runs the test. The second test needs its order: X11
 * first, then Wayland twice, with the configuration flag read after the first showing.
 */
#include "app/WaylandNotice.h"

#include "config/AppConfig.h"
#include "ui/kit/UIMessageBox.h"

#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A null argument leaves its variable out altogether, which is not the same as setting it to an
// empty string.
QProcessEnvironment session(const char *type, const char *waylandDisplay)
{
    QProcessEnvironment env;
    if (type)
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QString::fromLatin1(type));
    if (waylandDisplay)
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(waylandDisplay));
    return env;
}

QList<UIMessageBox *> shownNotices()
{
    QList<UIMessageBox *> out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // A box that was closed but not yet deleted can still be among the top-level widgets, so
        // visibility decides.
        if (auto *box = qobject_cast<UIMessageBox *>(w); box && box->isVisible())
            out << box;
    }
    return out;
}

} // namespace

TEST(WaylandNotice, TellsTheSessionType)
{
    struct Row { const char *type; const char *display; bool wayland; };
    // Rows two and three set one variable each: either is enough for Wayland.
    const Row rows[] = {
        {"wayland", "wayland-0", true},
        {"wayland", nullptr, true},
        {nullptr, "wayland-0", true}, // a Wayland display without the session variable
        {"x11", nullptr, false},
        {"tty", nullptr, false},
        {nullptr, nullptr, false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(WaylandNotice::isWaylandSession(session(r.type, r.display)), r.wayland)
            << (r.type ? r.type : "-") << " " << (r.display ? r.display : "-");
}

TEST(WaylandNotice, ShownOnceOnWaylandAndNeverOnX11)
{
    testsupport::captureLogs();
    QWidget window;
    window.resize(800, 600);
    window.show();

    EXPECT_FALSE(WaylandNotice::showOnce(&window, session("x11", nullptr)));
    EXPECT_TRUE(shownNotices().isEmpty());
    EXPECT_FALSE(testsupport::logHas(QStringLiteral("[Session] type=wayland")));

    ASSERT_TRUE(WaylandNotice::showOnce(&window, session("wayland", "wayland-0")));
    const QList<UIMessageBox *> notices = shownNotices();
    ASSERT_EQ(notices.size(), 1);
    QString text;
    // Joining all labels keeps the check independent of which label holds the sentence.
    for (QLabel *label : notices[0]->findChildren<QLabel *>())
        text += label->text();
    EXPECT_TRUE(text.contains(QStringLiteral("由桌面选择"))) << text.toStdString();
    EXPECT_TRUE(AppConfig::instance()->value(QStringLiteral("App/waylandNoticeShown")).toBool());

    // the notice closes with its button and comes no more; the log still says it
    ASSERT_TRUE(notices[0]->mainButton());
    notices[0]->mainButton()->click();
    EXPECT_TRUE(testsupport::waitFor([] { return shownNotices().isEmpty(); }, 5000));
    EXPECT_FALSE(WaylandNotice::showOnce(&window, session("wayland", "wayland-0")));
    EXPECT_TRUE(shownNotices().isEmpty());
    // One line from each of the two Wayland calls, none from X11.
    EXPECT_EQ(testsupport::logCount(QStringLiteral("[Session] type=wayland")), 2);
}
