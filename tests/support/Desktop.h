#pragma once

#include "platform/os/frameless/WindowHelpers.h"

#include "TestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

// The two desktops streamers run the studio on, on the test's X server: openbox
// managing the windows, with xcompmgr composing them or without any compositor
// (i3, plain openbox, Xfce with compositing off).
namespace testsupport {

class Desktop
{
public:
    ~Desktop() { stop(); }

    // Returns once the window manager runs and the compositor runs or is gone.
    bool start(bool composited)
    {
        if (!m_windowManager) {
            m_windowManager = spawn(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            if (!waitFor(windowManagerRunning, 15000))
                return false;
        }
        if (composited && !m_compositor)
            m_compositor = spawn(QStringLiteral("xcompmgr"), {});
        else if (!composited)
            end(m_compositor);
        return waitFor([composited] { return frameless::compositorRunning() == composited; }, 15000);
    }

    void stop()
    {
        end(m_compositor);
        end(m_windowManager);
    }

    static bool windowManagerRunning()
    {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        xprop.waitForFinished(5000);
        return xprop.readAllStandardOutput().contains("window id");
    }

    // The screen as the streamer sees it over rect (global coordinates): what the
    // compositor composed, or what the windows drew themselves without one.
    static QImage grab(const QRect &rect)
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Where the widget really is on the screen: the window manager may have placed
    // a window somewhere else than its last known position says.
    static QRect onScreen(QWidget *widget)
    {
        xcb_connection_t *c = QX11Info::connection();
        const QRect fallback(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        if (!c)
            return fallback;
        xcb_translate_coordinates_reply_t *reply = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, xcb_window_t(widget->winId()), QX11Info::appRootWindow(), 0, 0),
            nullptr);
        if (!reply)
            return fallback;
        const QRect rect(reply->dst_x, reply->dst_y, widget->width(), widget->height());
        free(reply);
        return rect;
    }

private:
    static QProcess *spawn(const QString &program, const QStringList &args)
    {
        auto *process = new QProcess;
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(program, args);
        return process;
    }

    static void end(QProcess *&process)
    {
        if (!process)
            return;
        process->terminate();
        if (!process->waitForFinished(3000))
            process->kill();
        process->waitForFinished(3000);
        delete process;
        process = nullptr;
    }

    QProcess *m_windowManager = nullptr;
    QProcess *m_compositor = nullptr;
};

} // namespace testsupport
