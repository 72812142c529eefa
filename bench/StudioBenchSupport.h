#pragma once

// What the benchmarks that run the whole studio in their process share.
#include "config/AppConfig.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSize>
#include <QTimer>

#include <unistd.h>

#include <map>
#include <vector>

namespace {

// A process of this one's tree: its command name and the fields of /proc/<pid>/stat
// after the name (field 0 is the state)
struct TreeProcess
{
    qint64 pid = 0;
    QString name;
    QList<QByteArray> fields;
};

// This process and every process below it that is alive now
std::vector<TreeProcess> processTree()
{
    std::map<qint64, TreeProcess> all;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = f.readAll();
        // the command name is in parentheses and may hold spaces
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        TreeProcess p{pid, QString::fromUtf8(line.mid(open + 1, close - open - 1)), line.mid(close + 2).split(' ')};
        if (open < 0 || p.fields.size() < 13)
            continue;
        all[pid] = p;
    }
    std::vector<TreeProcess> out;
    for (const auto &p : all) {
        for (qint64 at = p.first; at > 1;) {
            if (at == getpid()) {
                out.push_back(p.second);
                break;
            }
            auto it = all.find(at);
            at = it == all.end() ? 0 : it->second.fields.at(1).toLongLong();
        }
    }
    return out;
}

// Answers every prompt "later"/"yes" from a timer: prompts run their own event loops.
struct Answerer
{
    QTimer timer;
    Answerer()
    {
        timer.setInterval(100);
        QObject::connect(&timer, &QTimer::timeout, [] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->done(QString::fromLatin1(dialog->metaObject()->className()) == QLatin1String("UIMessageBox") ? 1
                                                                                                                    : 0);
        });
        timer.start();
    }
};

// The studio's own event loop, idle between its events as the program's is: a polling
// wait would add its wake-ups to the studio's cost
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The push's video settings every whole-studio bench runs with: a fixed rate, x264 on
// four threads, a plain push.
void writeBenchVideoSettings(const QSize &frame, int bitrateKbps)
{
    AppConfig *config = AppConfig::instance();
    config->setValue(QStringLiteral("Video/frameSize"), frame);
    config->setValue(QStringLiteral("Video/fps"), 30);
    config->setValue(QStringLiteral("Video/bitrate"), bitrateKbps);
    config->setValue(QStringLiteral("Video/adaptiveBitrate"), false);
    config->setValue(QStringLiteral("Video/videoSetting"), QStringLiteral("threads=4"));
    config->setValue(QStringLiteral("App/streamMode"), 0);
    config->sync();
}

} // namespace
