// The scene file: SceneConfig.json as the store reads it at start, then what the
// studio asks of it (the scene list, each scene's sources and size, the camera
// search, a resize of the canvas, scenes added, renamed and removed).
#include "FuzzSupport.h"

#include "scene/SceneConfig.h"

#include <QDir>
#include <QFileInfo>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::init(argc, argv, fuzz::App::Core);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = SceneConfig::filePath();
    // Unreadable files kept aside by earlier inputs would pile up.
    const QFileInfo info(path);
    for (const QString &name : QDir(info.path()).entryList({info.fileName() + QStringLiteral(".*")}, QDir::Files))
        QFile::remove(info.path() + QLatin1Char('/') + name);
    fuzz::writeFile(path, QByteArray(reinterpret_cast<const char *>(data), int(size)));

    SceneConfig store(nullptr);
    for (bool portrait : {store.isPortrait(), !store.isPortrait()}) {
        store.setPortrait(portrait);
        int current = 0;
        const auto list = store.scenes(&current);
        for (const auto &scene : list) {
            QSize saved;
            store.loadScene(scene.first, &saved);
        }
        QSize saved;
        store.loadScene(current, &saved);
        store.findCamera(QStringLiteral("camera"), true);
        store.findCamera(QStringLiteral("camera"), false);
        store.scaleScenes(QSize(1920, 1080), QSize(1280, 720));
        store.setSceneSize(QSize(1280, 720));
        QString name;
        const int added = store.addScene(&name);
        store.renameScene(added, QStringLiteral("renamed"));
        store.removeScene(added);
        if (!list.isEmpty())
            store.renameScene(list.first().first, QStringLiteral("first"));
    }
    return 0;
}
