/*
 * Opens a desktop cast on a separate thread and reports its progress through one atomic state that
 * callers poll. start() launches that thread, which waits for the portal, stores the new restore
 * token, starts a PipeWireCapture on the descriptor it was given and then publishes Capturing.
 * From there the frames go straight from PipeWireCapture to the callback, without passing through
 * this class.
 */
#include "sources/wgc/PortalCapture.h"

#include "sources/wgc/PipeWireCapture.h"
#include "sources/wgc/ScreenCastPortal.h"

#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <thread>

struct PortalCapture::Private
{
    FrameCallback callback = nullptr;
    void *user = nullptr;
    ScreenCastPortal portal;
    std::unique_ptr<PipeWireCapture> capture;
    std::thread opener;
    std::atomic<int> state{Opening};
    mutable std::mutex mutex;
    QString token; // under mutex
};

PortalCapture::PortalCapture(FrameCallback callback, void *user) : d(std::make_shared<Private>())
{
    d->callback = callback;
    d->user = user;
}

PortalCapture::~PortalCapture()
{
    // Cancelled before the join: the opener may be waiting for the picker, and the join would last
    // as long as that wait.
    d->portal.cancel();
    if (d->opener.joinable())
        d->opener.join();
    d->capture.reset();
}

void PortalCapture::start(bool window, bool cursor, const QString &restoreToken)
{
    if (d->opener.joinable())
        return; // one target per capture
    ScreenCastPortal::Request request;
    request.types = window ? ScreenCastPortal::Window : ScreenCastPortal::Monitor;
    request.cursor = cursor;
    request.restoreToken = restoreToken;
    Private *p = d.get();
    d->opener = std::thread([p, request] {
        ScreenCastPortal::Stream stream;
        QString error;
        const ScreenCastPortal::Status status = p->portal.open(request, &stream, &error);
        if (status != ScreenCastPortal::Started) {
            qWarning("[ScreenCast] not started status=%d restored=%d error=%s", int(status),
                     int(!request.restoreToken.isEmpty()), qPrintable(error));
            // Refused stays distinct, while NoPortal and Failed both end as Failed.
            p->state = status == ScreenCastPortal::Refused ? Refused : Failed;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            p->token = stream.restoreToken;
        }
        auto capture = std::make_unique<PipeWireCapture>(p->callback, p->user);
        if (!capture->start(stream.fd, stream.node)) {
            p->state = Failed;
            return;
        }
        qInfo("[ScreenCast] started window=%d restored=%d %dx%d", int(request.types
              == ScreenCastPortal::Window), int(!request.restoreToken.isEmpty()), stream.width,
              stream.height);
        // Stored before Capturing is set, because state() reads capture only once it has seen
        // Capturing; the other order would let it read the pointer during the move.
        p->capture = std::move(capture);
        p->state = Capturing;
    });
}

PortalCapture::State PortalCapture::state() const
{
    const State s = State(d->state.load());
    // Ended is worked out at each call and not stored, so d->state itself stays at Capturing.
    if (s == Capturing && (d->portal.isClosed() || (d->capture && d->capture->isEnded())))
        return Ended;
    return s;
}

QString PortalCapture::restoreToken() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->token;
}

bool PortalCapture::isTargetClosed() const
{
    const State s = state();
    return s == Refused || s == Failed || s == Ended;
}
