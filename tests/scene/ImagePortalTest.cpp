// The image source's file dialog on a desktop that runs the file-chooser portal: the
// real xdg-desktop-portal on a session bus of the test's own, with the desktop's
// chooser played by a stand-in backend that answers as the streamer would.
#include "scene/InputSourceSettingsLauncher.h"
#include "sources/image/Pictora.h"

#include "BusStandIns.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The desktop's chooser behind the portal: records what it was asked and answers
// with the file it is given (none: the streamer cancels).
class ChooserBackend : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.FileChooser")
public:
    struct Asked { QString title; QByteArray folder; bool filtered = false; };

    void answerWith(const QString &file)
    {
        QMutexLocker lock(&m_mutex);
        m_answer = file;
    }
    QList<Asked> asked()
    {
        QMutexLocker lock(&m_mutex);
        return m_asked;
    }

public slots:
    uint OpenFile(const QDBusObjectPath &, const QString &, const QString &, const QString &title,
                  const QVariantMap &options, QVariantMap &results)
    {
        QMutexLocker lock(&m_mutex);
        m_asked.append({title, options.value(QStringLiteral("current_folder")).toByteArray(),
                        options.contains(QStringLiteral("filters"))});
        if (m_answer.isEmpty())
            return 1;
        results.insert(QStringLiteral("uris"), QStringList{QUrl::fromLocalFile(m_answer).toString()});
        return 0;
    }

private:
    QMutex m_mutex;
    QString m_answer;
    QList<Asked> m_asked;
};

bool qtDialogShown = false;

void watchForQtDialogs()
{
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible()) {
                qtDialogShown = true;
                dialog->reject();
            }
        }
    });
    poll->start(50);
}

} // namespace

TEST(ImagePortal, TheDesktopsChooserPicksTheImageFromThePicturesFolder)
{
    busstandins::Daemon bus;
    ASSERT_TRUE(bus.start(QStringLiteral("portal-bus")));
    // before the program's first use of its session bus
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

    QThread thread;
    ChooserBackend backend;
    backend.moveToThread(&thread); // answers while the test's thread waits for the portal
    thread.start();
    QDBusConnection backendBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("chooser"));
    ASSERT_TRUE(backendBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &backend,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(backendBus.registerService(QStringLiteral("org.freedesktop.impl.portal.desktop.quillon")));

    const QString portals = testsupport::scratchDir() + QStringLiteral("/portals");
    QDir().mkpath(portals);
    QFile entry(portals + QStringLiteral("/quillon.portal"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.quillon\n"
                "Interfaces=org.freedesktop.impl.portal.FileChooser\nUseIn=quillon\n");
    entry.close();
    QProcess portal;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), portals);
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("quillon"));
    portal.setProcessEnvironment(env);
    portal.setProcessChannelMode(QProcess::ForwardedChannels);
    portal.start(QStringLiteral("/usr/libexec/xdg-desktop-portal"), {QStringLiteral("--replace")});
    ASSERT_TRUE(portal.waitForStarted());
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(testsupport::waitFor([&session] {
        return session.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value();
    }, 20000));

    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QDir().mkpath(pictures);
    const QString file = pictures + QStringLiteral("/sunset.png");
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(file));
    watchForQtDialogs();

    // chosen: a new source of that file
    backend.answerWith(file);
    InputSourceSettingsLauncher launcher;
    EXPECT_EQ(launcher.launchImage(nullptr, nullptr), 1);
    auto *picture = qobject_cast<Pictora *>(launcher.lastSource);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->path(), file);
    delete picture;

    // cancelled in the chooser: nothing, and no second dialog of Qt's own
    backend.answerWith(QString());
    InputSourceSettingsLauncher again;
    EXPECT_EQ(again.launchImage(nullptr, nullptr), 1);
    EXPECT_EQ(again.lastSource, nullptr);

    const QList<ChooserBackend::Asked> asked = backend.asked();
    ASSERT_EQ(asked.size(), 2);
    // The starting folder of an open reaches the chooser from the portal's version 4
    // on (Debian 12's is 3, which passes it for saving only).
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << QStringLiteral("org.freedesktop.portal.FileChooser") << QStringLiteral("version");
    const uint version = session.call(ask).arguments().value(0).value<QDBusVariant>().variant().toUInt();
    EXPECT_GE(version, 3u);
    if (version >= 4)
        EXPECT_EQ(asked[0].folder, QFile::encodeName(pictures) + '\0') << "opens in the pictures folder";
    EXPECT_TRUE(asked[0].filtered);
    EXPECT_FALSE(qtDialogShown);

    QDBusConnection::disconnectFromBus(QStringLiteral("chooser"));
    thread.quit();
    thread.wait();
    portal.terminate();
    portal.waitForFinished();
}

#include "ImagePortalTest.moc"
