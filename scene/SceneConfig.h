#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSize>
#include <QString>
#include <QThread>
#include <QWaitCondition>

class QFile;

// Where a camera device is already used: the set that holds it and the scene's name.
struct CameraScene
{
    bool portrait = false;
    QString sceneName; // empty when no scene uses the camera
};

// The user's scenes between runs: a landscape and a portrait set in
// Configs/SceneConfig.json, read once at start and rewritten whole by the store's
// own thread after every change, so a GUI call never waits for the disk.
class SceneConfig : public QThread
{
    Q_OBJECT
public:
    explicit SceneConfig(QObject *parent);
    ~SceneConfig() override;

    bool isPortrait();
    void setPortrait(bool portrait);

    // (id, name) of every scene of the active set, in key order; *current gets the
    // set's "current" (1 when absent).
    QList<QPair<int, QString>> scenes(int *current);
    int addScene(QString *name);
    void removeScene(int id);
    void renameScene(int id, const QString &name);
    QJsonArray loadScene(int id, QSize *savedSize);
    void setSceneSize(const QSize &size);
    // The canvas of the active orientation changed from `from` to `to`: every source
    // of every scene of the set gets its position and size scaled by the same factor
    // (from the scene's own stored size when it has one), so each scene looks the
    // same at the new size, and the scenes store `to` as their size.
    void scaleScenes(const QSize &from, const QSize &to);
    void setInputSources(const QJsonArray &inputs);
    // skipCurrent: leaves out the active set's current scene, whose sources the
    // renderer holds (the stored copy of it may lag behind them).
    CameraScene findCamera(const QString &cameraName, bool skipCurrent = false);

    // The file's bytes for a document: what the writer produces under the lock.
    static QByteArray serialise(const QJsonObject &root);
    static QString filePath();

protected:
    void run() override;

private:
    static QJsonObject makeScene(const QString &name);
    static QJsonObject makeDefaultSceneSet();
    QString activeSetKey() const;
    void rescanActiveSet();
    void markDirty();
    bool keepAside(const QString &reason);

    int m_nextSceneId = 1;
    int m_currentSceneId = 0;
    QJsonObject m_root;
    QFile *m_file = nullptr; // owned; null when opening failed
    bool m_dirty = false;
    bool m_quitRequested = false;
    QMutex m_mutex;
    QWaitCondition m_wakeUp;
    bool m_writeFailing = false; // writer thread only
};
