#pragma once

// Going live in the studio of a STUDIO test: the live button, the prompts that open on
// the way, and the ingest's recording of the show.
#include "StudioHarness.h"
#include "TestSupport.h"

#include "StudioWidgets.h"

#include "account/LiveInfoManager.h"
#include "app/Application.h"
#include "mainwindow/UIMainWindow.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace testsupport {

inline QString recordFile(const QString &streamName)
{
    return env("QUILLON_RTMP_RECORD_DIR") + QLatin1Char('/') + streamName + QStringLiteral(".flv");
}

inline qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

inline QString widgetTexts(QWidget *w)
{
    QStringList parts;
    for (QLabel *label : w->findChildren<QLabel *>())
        parts << label->text();
    for (QPushButton *button : w->findChildren<QPushButton *>())
        parts << button->text();
    return parts.join(QLatin1Char('|'));
}

// Answers every modal dialog that opens while it lives: the handler sees the dialog
// and its texts and gives the exec() result (or -100 to leave it open).
class ModalWatch
{
public:
    using Handler = std::function<int(QWidget *, const QString &)>;
    explicit ModalWatch(Handler handler) : m_handler(std::move(handler))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }
    int count(const QString &fragment) const
    {
        int n = 0;
        for (const QString &t : seen)
            n += t.contains(fragment) ? 1 : 0;
        return n;
    }
    QStringList seen;

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || m_answered.contains(modal))
            return;
        const QString texts = QString::fromLatin1(modal->metaObject()->className()) + QLatin1Char('|') + widgetTexts(modal);
        const int result = m_handler(modal, texts);
        if (result == -100)
            return;
        m_answered.append(modal);
        seen << texts;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->done(result);
    }
    Handler m_handler;
    QTimer m_timer;
    QList<QPointer<QWidget>> m_answered;
};

// Ends the show through the button and its confirmation, closes the summary.
inline int answerStop(QWidget *, const QString &texts)
{
    if (texts.contains(QStringLiteral("是否结束直播")))
        return 1;
    // The summary, and anything unexpected (kept in the watch's list), is closed.
    return 0;
}

// The start-up prompts (an update on offer, the real-name request) are answered
// "later" until none has shown for two seconds.
// A timer answers them: a prompt opened inside the wait runs its own event loop.
inline void settleStartupPrompts()
{
    static bool settled = false;
    if (!settled) {
        QElapsedTimer quiet;
        quiet.start();
        ModalWatch later([&quiet](QWidget *, const QString &) {
            quiet.restart();
            return 0;
        });
        settled = waitFor([&quiet] { return quiet.elapsed() > 2000; }, 60000);
    }
}

// Presses the live button and waits for the show to be open and the ingest to record.
inline QString goLive()
{
    EXPECT_FALSE(studio()->state()->living());
    EXPECT_TRUE(studioForm()->opencloseLive->isEnabled());
    studioForm()->opencloseLive->click();
    if (!waitFor([] { return studio()->state()->living(); }, 20000)) {
        ADD_FAILURE() << "the show did not open";
        return QString();
    }
    // Recording: past the file's headers and the first keyframe. A show may move to a new
    // address within its first seconds (a heartbeat that renews it), and a still scene
    // costs only some KB a second, so nothing more is waited for here.
    const QString name = LiveInfoManager::GetInstance().streamName;
    EXPECT_TRUE(waitFor([name] { return fileSize(recordFile(name)) > 4096; }, 30000))
        << "nothing recorded for " << name.toStdString();
    return name;
}

// Ends the show with the button and waits until it is closed.
// A scenario that watches the modals itself hands its watch over.
inline void stopLive(ModalWatch *scenarioWatch = nullptr)
{
    if (!studio()->state()->living())
        return;
    std::unique_ptr<ModalWatch> own;
    if (!scenarioWatch)
        own = std::make_unique<ModalWatch>(answerStop);
    ModalWatch &watch = scenarioWatch ? *scenarioWatch : *own;
    const int summaries = watch.count("UILiveDetail");
    waitFor([] { return studioForm()->opencloseLive->isEnabled(); }, 15000);
    studioForm()->opencloseLive->click();
    EXPECT_TRUE(waitFor([] { return !studio()->state()->living(); }, 20000));
    // The summary follows once the service has told the show's income.
    EXPECT_TRUE(waitFor([&watch, summaries] { return watch.count("UILiveDetail") > summaries; }, 15000));
}

// A tool (ffprobe, ffmpeg...) run to its end.
struct ToolRun
{
    int code = -1;
    QString out;
    QString err;
};

inline ToolRun run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(300000);
    ToolRun r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace testsupport
