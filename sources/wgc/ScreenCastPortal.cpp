/*
 * Holds the portal conversation on one worker thread with a bus connection of its own, while the
 * calling thread waits for the outcome. open() is posted to the worker, which goes through
 * CreateSession, SelectSources, Start and OpenPipeWireRemote in that order, the later three using
 * the session path that the first one gave. The first three answer twice, with a method reply and
 * then a Response signal, and ask() turns that pair into one blocking step. Other threads touch
 * just the worker's two atomic flags directly; the rest of its state is used on its own thread
 * once that runs.
 */
#include "sources/wgc/ScreenCastPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <future>
#include <mutex>
#include <unistd.h>

namespace {

const char kService[] = "org.freedesktop.portal.Desktop";
const char kPath[] = "/org/freedesktop/portal/desktop";
const char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
// What SelectSources asks the desktop to keep: until the streamer revokes it, so a
// saved scene reopens its target at the next start without the picker.
constexpr unsigned kPersistUntilRevoked = 2;

// Shared by request tokens, session tokens and connection names, so a number is not handed out
// twice within the process.
std::atomic<unsigned> g_tokens{0};

QString nextToken()
{
    // In process 4321 with the counter at 6 this gives quillon4321_7. The token becomes an element
    // of a D-Bus object path, where letters, digits and underscores are the permitted characters.
    return QStringLiteral("quillon%1_%2").arg(getpid()).arg(++g_tokens);
}

} // namespace

// Lives on the session's own thread: the bus connection, the replies' waits and the
// session's Closed signal are all handled there.
class PortalWorker : public QObject
{
    Q_OBJECT
public:
    explicit PortalWorker(const QString &name)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
    }

    ScreenCastPortal::Status open(const ScreenCastPortal::Request &request,
                                  ScreenCastPortal::Stream *out, QString *error);
    void close();

    QDBusConnection bus;
    // Object path of the open session: empty until CreateSession has answered and again after
    // close(). It stays set when a later step of open() fails, so that close() can still end the
    // session.
    QString session;
    std::atomic_bool closed{false};
    // Stays set once raised: an ask() that gets to its wait afterwards skips it.
    std::atomic_bool cancelled{false};

public slots:
    // Keeps the answer for ask(), which reads it after its loop has ended. With no loop running
    // m_wait is null, and m_answered alone tells ask() that it need not wait.
    void onResponse(uint response, const QVariantMap &results)
    {
        m_response = response;
        m_results = results;
        m_answered = true;
        if (m_wait)
            m_wait->quit();
    }
    void stopWaiting()
    {
        if (m_wait)
            m_wait->quit();
    }
    void onClosed(const QVariantMap &)
    {
        // The exchange lets the warning through once, even if the signal comes again.
        if (!closed.exchange(true))
            qWarning("[ScreenCast] the desktop closed the session");
    }

private:
    // Calls method with options (a handle_token added) and waits for its request's
    // Response; false with *status and *error set when it failed or was refused.
    bool ask(const QString &method, QVariantList arguments, QVariantMap options, int timeoutMs,
             QVariantMap *results, ScreenCastPortal::Status *status, QString *error);

    // Points to the loop on ask()'s stack and is null outside its exec(), so the slots can't quit
    // a loop that is gone.
    QEventLoop *m_wait = nullptr;
    bool m_answered = false;
    uint m_response = 0;
    QVariantMap m_results;
};

// Turns one portal request into a blocking call: it subscribes to the Response, sends the method,
// runs a nested event loop until the answer, the timeout or a cancel, and unsubscribes on every
// way out. *results is written on success alone.
bool PortalWorker::ask(const QString &method, QVariantList arguments, QVariantMap options,
                       int timeoutMs, QVariantMap *results, ScreenCastPortal::Status *status,
                       QString *error)
{
    // The reply's request object is known before the call, so its Response is heard
    // even when the desktop answers at once.
    const QString token = nextToken();
    // The portal builds the request path from the caller's unique name without its colon and with
    // dots as underscores: ":1.42" becomes "1_42", and the path ends in
    // request/1_42/quillon4321_7.
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    const QString request = QStringLiteral("%1/request/%2/%3").arg(kPath, sender, token);
    bus.connect(kService, request, "org.freedesktop.portal.Request", "Response", this,
                SLOT(onResponse(uint, QVariantMap)));
    options.insert("handle_token", token);
    // The portal methods called through here take their options map as the last argument, so
    // callers pass just what comes before it.
    arguments.append(options);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    call.setArguments(arguments);
    // Cleared before the call, or the answer to the previous request would pass for this one's.
    m_answered = false;
    // This reply only accepts the request; the result comes with the Response. The 30 seconds
    // therefore bound the acceptance, and timeoutMs bounds the wait for the streamer.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        bus.disconnect(kService, request, "org.freedesktop.portal.Request", "Response", this,
                       SLOT(onResponse(uint, QVariantMap)));
        *status = ScreenCastPortal::Failed;
        *error = QStringLiteral("%1: %2").arg(method, reply.errorMessage());
        return false;
    }
    // The flag catches a cancel that came before the loop exists. One that comes later is a queued
    // stopWaiting(), which exec() delivers and which then finds m_wait set.
    if (!m_answered && !cancelled) {
        QEventLoop wait;
        m_wait = &wait;
        // The loop is the timer's context object, so a timer still pending when the loop is
        // destroyed does not fire.
        QTimer::singleShot(timeoutMs, &wait, &QEventLoop::quit);
        wait.exec();
        m_wait = nullptr;
    }
    bus.disconnect(kService, request, "org.freedesktop.portal.Request", "Response", this,
                   SLOT(onResponse(uint, QVariantMap)));
    // A timeout and a cancel look alike here: the loop ended without an answer, and both give
    // Failed.
    if (!m_answered) {
        *status = ScreenCastPortal::Failed;
        *error = method + ": no answer";
        return false;
    }
    if (m_response != 0) {
        // 1: the streamer cancelled; 2: the desktop ended the interaction otherwise
        *status = m_response == 1 ? ScreenCastPortal::Refused : ScreenCastPortal::Failed;
        *error = QStringLiteral("%1: response %2").arg(method).arg(m_response);
        return false;
    }
    *results = m_results;
    return true;
}

ScreenCastPortal::Status PortalWorker::open(const ScreenCastPortal::Request &request,
                                            ScreenCastPortal::Stream *out, QString *error)
{
    if (!bus.isConnected()) {
        *error = "no session bus";
        return ScreenCastPortal::NoPortal;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath,
                                                      "org.freedesktop.DBus.Properties", "Get");
    get.setArguments({QString(kScreenCast), QStringLiteral("version")});
    // A probe: the version's value is not read, only whether the portal can answer for its
    // ScreenCast interface. An error here is reported as NoPortal, unlike errors in the later
    // steps.
    const QDBusMessage version = bus.call(get, QDBus::Block, 10000);
    if (version.type() == QDBusMessage::ErrorMessage) {
        *error = version.errorMessage();
        return ScreenCastPortal::NoPortal;
    }

    // A cursor mode the desktop does not offer is refused outright: ask for what it has.
    unsigned cursorMode = request.cursor ? ScreenCastPortal::CursorEmbedded
                                         : ScreenCastPortal::CursorHidden;
    get.setArguments({QString(kScreenCast), QStringLiteral("AvailableCursorModes")});
    const QDBusMessage modes = bus.call(get, QDBus::Block, 10000);
    // Without a usable answer the wanted mode is kept and SelectSources decides.
    if (modes.type() != QDBusMessage::ErrorMessage && !modes.arguments().isEmpty()) {
        const unsigned offered = modes.arguments().at(0).value<QDBusVariant>().variant().toUInt();
        // The modes are bits. Wanted 2 (embedded) with 1 offered gives 1 & 2 = 0, so hidden is
        // taken; wanted 1 with 2 offered falls to embedded. An offer of 0 counts as unknown and
        // changes nothing.
        if (offered && !(offered & cursorMode)) {
            qInfo("[ScreenCast] cursor mode %u not offered (%u)", cursorMode, offered);
            cursorMode = (offered & ScreenCastPortal::CursorHidden) ? ScreenCastPortal::CursorHidden
                                                                    : ScreenCastPortal::CursorEmbedded;
        }
    }

    ScreenCastPortal::Status status = ScreenCastPortal::Failed;
    QVariantMap results;
    if (!ask("CreateSession", {}, {{"session_handle_token", nextToken()}}, 30000, &results,
             &status, error))
        return status;
    session = results.value("session_handle").toString();
    if (session.isEmpty()) {
        *error = "CreateSession: no session";
        return ScreenCastPortal::Failed;
    }
    // Subscribed before the picker can appear, so a session closed during the later steps is noted
    // in closed as well.
    bus.connect(kService, session, "org.freedesktop.portal.Session", "Closed", this,
                SLOT(onClosed(QVariantMap)));

    QVariantMap select{{"types", request.types},
                       {"multiple", false},
                       {"cursor_mode", cursorMode},
                       {"persist_mode", kPersistUntilRevoked}};
    if (!request.restoreToken.isEmpty())
        select.insert("restore_token", request.restoreToken);
    if (!ask("SelectSources", {QVariant::fromValue(QDBusObjectPath(session))}, select, 30000,
             &results, &status, error))
        return status;
    // Start is the step that waits for the streamer's choice, hence the request's own limit:
    // 300000 ms, five minutes, unless the caller sets another.
    if (!ask("Start", {QVariant::fromValue(QDBusObjectPath(session)), QString()}, {},
             request.timeoutMs, &results, &status, error))
        return status;

    bool found = false;
    // An array of structures, each a node id and a property map. QDBusArgument is read front to
    // back, so the begin, read and end calls have to follow that layout exactly.
    const QDBusArgument streams = results.value("streams").value<QDBusArgument>();
    streams.beginArray();
    while (!streams.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        streams.beginStructure();
        streams >> node >> properties;
        streams.endStructure();
        // Tested after the structure has been read: an element skipped unread would leave the
        // position where it is, and atEnd() would not come true.
        if (found)
            continue; // one target was asked for; a desktop that gives more: the first
        found = true;
        out->node = node;
        out->sourceType = properties.value("source_type").toUInt();
        // The size is optional; without it width and height keep the values the caller passed in,
        // 0 in a fresh Stream.
        if (properties.contains("size")) {
            const QDBusArgument size = properties.value("size").value<QDBusArgument>();
            size.beginStructure();
            size >> out->width >> out->height;
            size.endStructure();
        }
    }
    streams.endArray();
    if (!found) {
        *error = "Start: no stream";
        return ScreenCastPortal::Failed;
    }
    out->restoreToken = results.value("restore_token").toString();

    QDBusMessage remote = QDBusMessage::createMethodCall(kService, kPath, kScreenCast,
                                                         "OpenPipeWireRemote");
    remote.setArguments({QVariant::fromValue(QDBusObjectPath(session)), QVariantMap()});
    const QDBusMessage fd = bus.call(remote, QDBus::Block, 30000);
    if (fd.type() == QDBusMessage::ErrorMessage || fd.arguments().isEmpty()) {
        *error = "OpenPipeWireRemote: " + fd.errorMessage();
        return ScreenCastPortal::Failed;
    }
    const QDBusUnixFileDescriptor handle = fd.arguments().at(0).value<QDBusUnixFileDescriptor>();
    // The QDBusUnixFileDescriptor closes its own descriptor when it goes, so the caller gets a
    // duplicate that outlives the reply and is the caller's to close. A failed dup gives -1 and
    // ends as Failed below.
    out->fd = handle.isValid() ? dup(handle.fileDescriptor()) : -1;
    if (out->fd < 0) {
        *error = "OpenPipeWireRemote: no descriptor";
        return ScreenCastPortal::Failed;
    }
    return ScreenCastPortal::Started;
}

// Does nothing without a session, and clears the path so that a second call does nothing either.
// The reply is ignored; the call holds the thread for 5 seconds at most.
void PortalWorker::close()
{
    if (session.isEmpty())
        return;
    bus.call(QDBusMessage::createMethodCall(kService, session, "org.freedesktop.portal.Session",
                                            "Close"),
             QDBus::Block, 5000);
    session.clear();
}

// Runs work on the worker's thread and waits for it (a hand-over the thread sanitizer
// sees, as it does not see Qt's blocking queued call).
template <class Work>
void runOn(PortalWorker *worker, Work work)
{
    // The work and the promise are captured by reference, which holds because this function does
    // not return before set_value(). It must not be called on the worker's own thread: that thread
    // would wait here for a queued call that only it can run.
    std::promise<void> done;
    QMetaObject::invokeMethod(
        worker, [&] {
            work();
            done.set_value();
        },
        Qt::QueuedConnection);
    done.get_future().wait();
}

struct ScreenCastPortal::Private
{
    QThread thread;
    PortalWorker *worker = nullptr; // lives on thread
    QString name;
};

ScreenCastPortal::ScreenCastPortal() : d(new Private)
{
    d->name = QStringLiteral("quillon-screencast-%1").arg(++g_tokens);
    d->worker = new PortalWorker(d->name);
    // Moved before the thread starts, while the creating thread still owns the worker. Calls
    // posted before the thread's event loop runs stay queued for it.
    d->worker->moveToThread(&d->thread);
    d->thread.setObjectName("ScreenCast");
    d->thread.start();
}

ScreenCastPortal::~ScreenCastPortal()
{
    PortalWorker *worker = d->worker;
    // The worker is closed and deleted on the thread it lives on, while that thread's event loop
    // still runs; after quit() the queued work would not be run. The bus name is dropped last,
    // once the worker's own copy of the connection is gone.
    runOn(worker, [worker] {
        worker->close();
        delete worker;
    });
    d->thread.quit();
    d->thread.wait();
    QDBusConnection::disconnectFromBus(d->name);
}

bool ScreenCastPortal::isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

unsigned ScreenCastPortal::availableSourceTypes()
{
    static std::once_flag asked;
    static unsigned types = 0;
    // Callers that arrive during the first query wait for it. A failed query is kept too: types
    // stays 0 for the rest of the process.
    std::call_once(asked, [] {
        QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties",
                                                          "Get");
        get.setArguments({QString(kScreenCast), QStringLiteral("AvailableSourceTypes")});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ErrorMessage && !reply.arguments().isEmpty())
            types = reply.arguments().at(0).value<QDBusVariant>().variant().toUInt();
        qInfo("[ScreenCast] the desktop casts types=%u", types);
    });
    return types;
}

ScreenCastPortal::Status ScreenCastPortal::open(const Request &request, Stream *out,
                                                QString *error)
{
    Status status = Failed;
    PortalWorker *worker = d->worker;
    runOn(worker, [&] { status = worker->open(request, out, error); });
    return status;
}

void ScreenCastPortal::cancel()
{
    PortalWorker *worker = d->worker;
    // The flag goes up before the wake-up is queued, so between them they cover an ask() that has
    // yet to wait and one already waiting. A bus call that is blocking at that moment still runs
    // to its reply or its own limit.
    worker->cancelled = true;
    QMetaObject::invokeMethod(worker, [worker] { worker->stopWaiting(); }, Qt::QueuedConnection);
}

bool ScreenCastPortal::isClosed() const
{
    return d->worker->closed.load();
}

#include "ScreenCastPortal.moc"
