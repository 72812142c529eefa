// Makes a scene store and changes it without pause until killed, so a test can kill
// the process in the middle of a write. Prints "ready" once the store exists.
#include "scene/SceneConfig.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QJsonObject>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SceneConfig store(nullptr);
    QSize size;
    store.loadScene(1, &size);
    // A first start writes the new file at once; the test kills only after that.
    while (!QFileInfo::exists(SceneConfig::filePath()))
        QThread::msleep(1);
    std::printf("ready\n");
    std::fflush(stdout);
    for (int round = 0;; ++round) {
        QJsonArray inputs;
        for (int i = 0; i < 40 + round % 17; ++i)
            inputs.append(QJsonObject{{"type", i % 3}, {"name", QString("source %1/%2").arg(round).arg(i)},
                                      {"padding", QString(200 + round % 300, QChar('x'))}});
        store.setInputSources(inputs);
        QString name;
        const int id = store.addScene(&name);
        store.renameScene(id, QString("burst %1").arg(round));
        store.removeScene(id);
    }
}
