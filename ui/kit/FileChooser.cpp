/*
 * Asks the desktop's file-chooser portal over the session bus for a file, and falls back to
 * QFileDialog when the portal gives no usable answer. openFile() goes through portalOpenFile(),
 * which sends the request and then waits in a local event loop until the slot of PortalReply has
 * stored the response and quits that loop. The answered flag, not the returned string, decides on
 * the fallback, because an empty string also stands for a cancelled choice. Events keep being
 * processed during the wait, so other code of the thread can run before openFile() returns.
 */
#include "ui/kit/FileChooser.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QUrl>
#include <QWidget>
#include <QWindow>

namespace {

const char kPortal[] = "org.freedesktop.portal.Desktop";
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kFileChooser[] = "org.freedesktop.portal.FileChooser";
// Limit in milliseconds for each blocking call to the portal; the time the user takes to choose is
// not bound by it.
constexpr int kAskMs = 2000;

// The portal's filter: a name and its rules, (0, glob) each.
struct PortalRule
{
    uint kind = 0;
    QString pattern;
};
struct PortalFilter
{
    QString name;
    QList<PortalRule> rules;
};

// The order of the fields is the wire format: a rule travels as the D-Bus structure (us), so the
// reading operator below must take them in the same order. qDBusRegisterMetaType needs both
// directions.
QDBusArgument &operator<<(QDBusArgument &arg, const PortalRule &rule)
{
    arg.beginStructure();
    arg << rule.kind << rule.pattern;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, PortalRule &rule)
{
    arg.beginStructure();
    arg >> rule.kind >> rule.pattern;
    arg.endStructure();
    return arg;
}
// Travels as (sa(us)): the list of rules is written element by element through the operator for
// PortalRule.
QDBusArgument &operator<<(QDBusArgument &arg, const PortalFilter &filter)
{
    arg.beginStructure();
    arg << filter.name << filter.rules;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, PortalFilter &filter)
{
    arg.beginStructure();
    arg >> filter.name >> filter.rules;
    arg.endStructure();
    return arg;
}

} // namespace

// The macro has to stand at global scope, which is why the unnamed namespace is closed here and
// opened again afterwards.
Q_DECLARE_METATYPE(PortalRule)
Q_DECLARE_METATYPE(PortalFilter)

namespace {

// Receives the Response of one portal request.
class PortalReply : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    // Starts as 2, the code that portalOpenFile() treats as a failed chooser.
    uint response = 2;
    QVariantMap results;
    QEventLoop loop;

public slots:
    // Stores the values before it quits the loop, since portalOpenFile() reads them as soon as
    // exec() returns. The parameter types must match the signature named in the SLOT() strings
    // below.
    void onResponse(uint code, const QVariantMap &values)
    {
        done = true;
        response = code;
        results = values;
        loop.quit();
    }
};

bool nativeDialogsAllowed()
{
    return !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
}

// A desktop that runs the portal and offers its file chooser: not started for this.
bool portalChooserRunning(QDBusConnection &bus)
{
    // Asking the bus whether the name is registered does not start the service, unlike a method
    // call, which could activate it.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(QLatin1String(kPortal)))
        return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(QLatin1String(kPortal), QLatin1String(kPortalPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << QLatin1String(kFileChooser) << QStringLiteral("version");
    const QDBusMessage reply = bus.call(ask, QDBus::Block, kAskMs);
    // A portal can run without a file chooser; reading the interface's version then gives an
    // error. Only the type of the reply counts, the version itself is not used, and a timeout
    // counts as no chooser.
    return reply.type() == QDBusMessage::ReplyMessage;
}

QString parentWindowId(QWidget *parent)
{
    QWidget *window = parent ? parent->window() : nullptr;
    if (!window || !window->windowHandle() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return QString();
    // The id is written in hexadecimal: window 60817415 becomes "x11:3a00007". winId() is an X11
    // window id only on the xcb platform, hence the check above.
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

// Through the portal. answered false: no portal chooser could be asked (the caller
// shows Qt's dialog); otherwise the chosen file, empty when cancelled.
QString portalOpenFile(QWidget *parent, const QString &title, const QString &folder, const QString &filterName,
                       const QStringList &patterns, bool *answered)
{
    *answered = false;
    static bool asking = false; // one chooser at a time, as a modal dialog is
    if (asking)
        return QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!portalChooserRunning(bus))
        return QString();
    // The types must be registered before the call is sent, or QtDBus cannot marshal the filters
    // held as variants in the options.
    qDBusRegisterMetaType<PortalRule>();
    qDBusRegisterMetaType<QList<PortalRule>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();

    PortalFilter filter{filterName, {}};
    for (const QString &pattern : patterns)
        filter.rules.append(PortalRule{0, pattern});
    const QString token = QStringLiteral("quillon%1").arg(QRandomGenerator::global()->generate());
    // current_filter has to equal an entry of filters, so both are made from the same object.
    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("modal"), true},
                        {QStringLiteral("multiple"), false},
                        {QStringLiteral("directory"), false},
                        {QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{filter})},
                        {QStringLiteral("current_filter"), QVariant::fromValue(filter)}};
    if (!folder.isEmpty())
        options.insert(QStringLiteral("current_folder"), QFile::encodeName(folder) + '\0');

    // The request's path is known before the call: listen first, so the answer of a
    // quick chooser is not missed.
    QString sender = bus.baseService().mid(1);
    // The request path holds the connection's unique name without its colon and with dots turned
    // into underscores: ":1.42" gives "1_42". The token is the last element of the path, so it is
    // sent as handle_token too.
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    PortalReply reply;
    const auto listen = [&bus, &reply](const QString &at) {
        return bus.connect(QLatin1String(kPortal), at, QStringLiteral("org.freedesktop.portal.Request"),
                           QStringLiteral("Response"), &reply, SLOT(onResponse(uint, QVariantMap)));
    };
    listen(path);
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kPortal), QLatin1String(kPortalPath),
                                                       QLatin1String(kFileChooser), QStringLiteral("OpenFile"));
    call << parentWindowId(parent) << title << options;
    // This reply only brings the handle of the request; the choice itself comes later as the
    // Response signal.
    const QDBusMessage handle = bus.call(call, QDBus::Block, kAskMs);
    if (handle.type() != QDBusMessage::ReplyMessage || handle.arguments().isEmpty()) {
        qWarning("[FileChooser] portal refused: %s", qPrintable(handle.errorMessage()));
        return QString();
    }
    const QString given = handle.arguments().constFirst().value<QDBusObjectPath>().path();
    // Response is sent on the path the portal returned, so a listener left on the predicted path
    // would never hear it and the wait below would not end.
    if (!given.isEmpty() && given != path) {
        // an older portal names the request itself
        bus.disconnect(QLatin1String(kPortal), path, QStringLiteral("org.freedesktop.portal.Request"),
                       QStringLiteral("Response"), &reply, SLOT(onResponse(uint, QVariantMap)));
        path = given;
        listen(path);
    }
    asking = true;
    // If the answer is already in, the loop must not start: a quit() made before exec() has no
    // effect, and nothing would end the wait.
    if (!reply.done)
        reply.loop.exec();
    asking = false;
    bus.disconnect(QLatin1String(kPortal), path, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), &reply, SLOT(onResponse(uint, QVariantMap)));
    // 0 chosen, 1 cancelled by the streamer, 2 the chooser failed: Qt's dialog instead
    if (reply.response == 2) {
        qWarning("[FileChooser] portal chooser failed");
        return QString();
    }
    *answered = true;
    // answered is already true here, so a cancelled portal dialog is not followed by a second one
    // from Qt.
    if (reply.response != 0)
        return QString();
    const QStringList uris = reply.results.value(QStringLiteral("uris")).toStringList();
    const QUrl chosen = uris.isEmpty() ? QUrl() : QUrl(uris.constFirst());
    // A chosen file without a local path, such as one with an http URL, comes back as empty, the
    // same as a cancelled choice.
    return chosen.isLocalFile() ? chosen.toLocalFile() : QString();
}

} // namespace

namespace FileChooser {

QString openFile(QWidget *parent, const QString &title, const QString &folder, const QString &filterName,
                 const QStringList &patterns)
{
    if (nativeDialogsAllowed()) {
        bool answered = false;
        const QString chosen = portalOpenFile(parent, title, folder, filterName, patterns, &answered);
        if (answered)
            return chosen;
    }
    // The platform theme's own dialog where it has one, else Qt's.
    const QString filter = QStringLiteral("%1 (%2)").arg(filterName, patterns.join(QLatin1Char(' ')));
    // "Images" with "*.png" and "*.jpg" gives the filter "Images (*.png *.jpg)", the form
    // QFileDialog expects.
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString openFolder(const QStringList &candidates)
{
    for (const QString &folder : candidates) {
        // isDir() also turns down a path that exists but is a file.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return QDir(folder).absolutePath();
    }
    return QDir::homePath();
}

} // namespace FileChooser

#include "FileChooser.moc"
