#include "scene/SceneConfig.h"

#include "platform/utility/Util.h"
#include "quillon/BuildInfo.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QSet>
#include <QStandardPaths>

namespace {

constexpr char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss";

QString configsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/ZyOrvenna") + QStringLiteral("/Configs");
}

bool isNumericKey(const QString &key, int *id)
{
    bool ok = false;
    const int value = key.toInt(&ok);
    if (id)
        *id = ok ? value : 0;
    return ok && value > 0;
}

// Ids of the file above this are kept but not counted on from: the next id after
// them would not fit an int, and neither would the ids added after it.
constexpr int kHighestCountedId = 1 << 30;

// The id a new scene of the set gets: one past the highest, 2 at least.
int nextSceneId(const QJsonObject &set)
{
    int next = 2;
    for (auto it = set.begin(); it != set.end(); ++it) {
        int id = 0;
        if (isNumericKey(it.key(), &id) && id <= kHighestCountedId)
            next = qMax(next, id + 1);
    }
    return next;
}

} // namespace

SceneConfig::SceneConfig(QObject *parent) : QThread(parent)
{
    QDir().mkpath(configsFolder());
    // A save killed mid-write leaves its temporary file; the scene file itself is whole.
    Util::removeSaveLeftovers(filePath());

    m_file = new QFile(filePath());
    if (m_file->open(QIODevice::ReadWrite)) {
        const QByteArray content = m_file->readAll();
        if (!content.isEmpty()) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
            if (doc.isObject()) {
                m_root = doc.object();
            } else {
                // The user's scenes are in there, only unreadable to us: keep the
                // bytes for a person to recover instead of writing defaults over them.
                const QString reason = error.error != QJsonParseError::NoError
                    ? error.errorString() : QStringLiteral("not an object");
                if (!keepAside(reason)) {
                    delete m_file;
                    m_file = nullptr;
                }
            }
        }
    } else {
        qCritical("failed to open scenes.json %d", int(m_file->error()));
        delete m_file;
        m_file = nullptr;
    }

    bool defaultAdded = false;
    bool keptAside = false;
    for (const char *key : {"scenes0", "scenes1"}) {
        const QJsonValue set = m_root.value(QLatin1String(key));
        if (set.isUndefined() || set.isNull()) {
            m_root.insert(QLatin1String(key), makeDefaultSceneSet());
            defaultAdded = true;
        } else if (!set.isObject()) {
            // A set we cannot read would be written back as a default one, and the
            // scenes a person might still recover from the file lost with it.
            if (m_file && !keptAside && !keepAside(QStringLiteral("%1 is not an object")
                                                       .arg(QLatin1String(key)))) {
                delete m_file;
                m_file = nullptr;
            }
            keptAside = true;
            m_root.insert(QLatin1String(key), makeDefaultSceneSet());
            defaultAdded = true;
        }
    }
    const QJsonObject active = m_root.value(activeSetKey()).toObject();
    m_nextSceneId = nextSceneId(active);
    m_currentSceneId = active.value(QStringLiteral("current")).toInt(0);

    // Written back as null until someone picks an orientation.
    if (!m_root.contains(QStringLiteral("portrait")))
        m_root.insert(QStringLiteral("portrait"), QJsonValue(QJsonValue::Null));
    const QJsonValue version = m_root.value(QStringLiteral("version"));
    if (version.isUndefined() || version.isNull()) {
        m_root.insert(QStringLiteral("version"), QLatin1String(BuildInfo::kVersion));
        defaultAdded = true;
    }
    if (defaultAdded)
        m_dirty = true; // the thread is not running yet: it sees the flag at once

    start(QThread::InheritPriority);
}

SceneConfig::~SceneConfig()
{
    {
        QMutexLocker lock(&m_mutex);
        m_quitRequested = true;
        m_wakeUp.wakeAll();
    }
    wait();
    delete m_file;
}

QString SceneConfig::filePath()
{
    return configsFolder() + QStringLiteral("/SceneConfig.json");
}

// Moves the unreadable file beside itself under a new name and starts a fresh one
// in its place; false when either step failed (the store then writes nothing).
bool SceneConfig::keepAside(const QString &reason)
{
    const QString path = m_file->fileName();
    m_file->close();
    QString aside = path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = aside.section(QLatin1Char('~'), 0, 0) + QStringLiteral("~%1").arg(n);
    if (!QFile::rename(path, aside)) {
        qCritical("[SceneConfig] unreadable file could not be kept aside, nothing will be "
                  "written this run reason=%s", qUtf8Printable(reason));
        return false;
    }
    qCritical("[SceneConfig] unreadable file kept aside, using defaults reason=%s aside=%s",
              qUtf8Printable(reason), qUtf8Printable(QFileInfo(aside).fileName()));
    if (!m_file->open(QIODevice::ReadWrite)) {
        qCritical("failed to open scenes.json %d", int(m_file->error()));
        return false;
    }
    return true;
}

QJsonObject SceneConfig::makeScene(const QString &name)
{
    QJsonObject scene;
    scene.insert(QStringLiteral("name"), name);
    scene.insert(QStringLiteral("inputs"), QJsonArray());
    scene.insert(QStringLiteral("time"),
                 QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)));
    return scene;
}

QJsonObject SceneConfig::makeDefaultSceneSet()
{
    QJsonObject set;
    set.insert(QStringLiteral("1"), makeScene(QStringLiteral("场景1")));
    set.insert(QStringLiteral("current"), 1);
    return set;
}

QString SceneConfig::activeSetKey() const
{
    return QStringLiteral("scenes%1").arg(int(m_root.value(QStringLiteral("portrait")).toBool()));
}

void SceneConfig::rescanActiveSet()
{
    const QJsonObject set = m_root.value(activeSetKey()).toObject();
    m_nextSceneId = nextSceneId(set);
    m_currentSceneId = set.value(QStringLiteral("current")).toInt(0);
}

// Caller holds the mutex: the wake follows the flag under the same lock.
void SceneConfig::markDirty()
{
    m_dirty = true;
    m_wakeUp.wakeAll();
}

bool SceneConfig::isPortrait()
{
    QMutexLocker lock(&m_mutex);
    return m_root.value(QStringLiteral("portrait")).toBool();
}

void SceneConfig::setPortrait(bool portrait)
{
    QMutexLocker lock(&m_mutex);
    m_root.insert(QStringLiteral("portrait"), portrait);
    rescanActiveSet();
    markDirty();
}

QList<QPair<int, QString>> SceneConfig::scenes(int *current)
{
    QMutexLocker lock(&m_mutex);
    const QJsonObject set = m_root.value(activeSetKey()).toObject();
    QList<QPair<int, QString>> result;
    for (auto it = set.begin(); it != set.end(); ++it) {
        int id = 0;
        if (!isNumericKey(it.key(), &id))
            continue;
        const QJsonValue name = it.value().toObject().value(QStringLiteral("name"));
        result.append(qMakePair(id, name.isString() ? name.toString() : it.key()));
    }
    if (current)
        *current = set.value(QStringLiteral("current")).toInt(1);
    return result;
}

int SceneConfig::addScene(QString *name)
{
    QMutexLocker lock(&m_mutex);
    const QString key = activeSetKey();
    QJsonObject set = m_root.value(key).toObject();

    // The count gives the usual number; after a deletion it may name a scene that
    // still exists, and two scenes of one name cannot be told apart in the list.
    QSet<QString> taken;
    for (auto it = set.begin(); it != set.end(); ++it) {
        if (isNumericKey(it.key(), nullptr))
            taken.insert(it.value().toObject().value(QStringLiteral("name")).toString());
    }
    int number = set.size();
    QString candidate = QStringLiteral("场景%1").arg(number);
    while (taken.contains(candidate))
        candidate = QStringLiteral("场景%1").arg(++number);

    const int id = m_nextSceneId++;
    set.insert(QString::number(id), makeScene(candidate));
    m_root.insert(key, set);
    if (name)
        *name = candidate;
    markDirty();
    return id;
}

void SceneConfig::removeScene(int id)
{
    QMutexLocker lock(&m_mutex);
    const QString key = activeSetKey();
    QJsonObject set = m_root.value(key).toObject();
    set.remove(QString::number(id));
    m_root.insert(key, set);
    markDirty();
}

void SceneConfig::renameScene(int id, const QString &name)
{
    QMutexLocker lock(&m_mutex);
    const QString key = activeSetKey();
    QJsonObject set = m_root.value(key).toObject();
    QJsonObject scene = set.value(QString::number(id)).toObject();
    scene.insert(QStringLiteral("name"), name);
    set.insert(QString::number(id), scene);
    m_root.insert(key, set);
    markDirty();
}

QJsonArray SceneConfig::loadScene(int id, QSize *savedSize)
{
    QMutexLocker lock(&m_mutex);
    const QString key = activeSetKey();
    QJsonObject set = m_root.value(key).toObject();
    if (id != m_currentSceneId) {
        m_currentSceneId = id;
        set.insert(QStringLiteral("current"), id);
        m_root.insert(key, set);
        markDirty();
    }
    const QJsonObject scene = set.value(QString::number(id)).toObject();
    const QJsonValue size = scene.value(QStringLiteral("size"));
    if (savedSize && size.isArray() && size.toArray().size() == 2) {
        const QJsonArray pair = size.toArray();
        *savedSize = QSize(pair.at(0).toInt(), pair.at(1).toInt());
    }
    return scene.value(QStringLiteral("inputs")).toArray();
}

void SceneConfig::setSceneSize(const QSize &size)
{
    QMutexLocker lock(&m_mutex);
    if (m_currentSceneId == 0) {
        qCritical("FATAL invalid scene id");
        return;
    }
    const QString key = activeSetKey();
    const QString id = QString::number(m_currentSceneId);
    QJsonObject set = m_root.value(key).toObject();
    QJsonObject scene = set.value(id).toObject();
    scene.insert(QStringLiteral("size"), QJsonArray{size.width(), size.height()});
    set.insert(id, scene);
    m_root.insert(key, set);
    markDirty();
}

namespace {

// The renderer saves a source's "position" and "scale" as [x, y, z] arrays.
QJsonValue scaledVector(const QJsonValue &value, double sx, double sy)
{
    if (!value.isArray())
        return value;
    QJsonArray v = value.toArray();
    if (v.size() >= 1)
        v[0] = v.at(0).toDouble() * sx;
    if (v.size() >= 2)
        v[1] = v.at(1).toDouble() * sy;
    return v;
}

} // namespace

void SceneConfig::scaleScenes(const QSize &from, const QSize &to)
{
    if (to.width() <= 0 || to.height() <= 0)
        return;
    QMutexLocker lock(&m_mutex);
    const bool portrait = m_root.value(QStringLiteral("portrait")).toBool();
    const QString key = activeSetKey();
    QJsonObject set = m_root.value(key).toObject();
    int scaled = 0;
    for (auto it = set.begin(); it != set.end(); ++it) {
        if (!isNumericKey(it.key(), nullptr) || !it.value().isObject())
            continue;
        QJsonObject scene = it.value().toObject();
        QSize base = from;
        const QJsonArray stored = scene.value(QStringLiteral("size")).toArray();
        if (stored.size() == 2 && stored.at(0).toInt() > 0 && stored.at(1).toInt() > 0)
            base = QSize(stored.at(0).toInt(), stored.at(1).toInt());
        if (base.width() <= 0 || base.height() <= 0 || base == to)
            continue;
        // Sizes are kept in the landscape order of the settings; a portrait canvas
        // has them the other way round.
        double sx = double(to.width()) / base.width();
        double sy = double(to.height()) / base.height();
        if (portrait)
            std::swap(sx, sy);
        QJsonArray inputs = scene.value(QStringLiteral("inputs")).toArray();
        for (int i = 0; i < inputs.size(); ++i) {
            QJsonObject input = inputs.at(i).toObject();
            const QJsonValue scale = input.value(QStringLiteral("scale"));
            input.insert(QStringLiteral("position"),
                         scaledVector(input.value(QStringLiteral("position")), sx, sy));
            input.insert(QStringLiteral("scale"),
                         scaledVector(scale.isArray() ? scale : QJsonArray{1, 1, 1}, sx, sy));
            inputs[i] = input;
        }
        scene.insert(QStringLiteral("inputs"), inputs);
        scene.insert(QStringLiteral("size"), QJsonArray{to.width(), to.height()});
        it.value() = scene;
        ++scaled;
    }
    m_root.insert(key, set);
    qInfo("[SceneConfig] scenes scaled to the new size count=%d from=%dx%d to=%dx%d", scaled,
          from.width(), from.height(), to.width(), to.height());
    markDirty();
}

void SceneConfig::setInputSources(const QJsonArray &inputs)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_currentSceneId == 0) {
            qCritical("FATAL no current scene");
            return;
        }
    }
    qInfo("save %d input sources", int(inputs.size()));
    QMutexLocker lock(&m_mutex);
    if (m_currentSceneId == 0)
        return;
    const QString key = activeSetKey();
    const QString id = QString::number(m_currentSceneId);
    QJsonObject set = m_root.value(key).toObject();
    QJsonObject scene = set.value(id).toObject();
    scene.insert(QStringLiteral("inputs"), inputs);
    scene.insert(QStringLiteral("time"),
                 QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)));
    set.insert(id, scene);
    m_root.insert(key, set);
    markDirty();
}

CameraScene SceneConfig::findCamera(const QString &cameraName, bool skipCurrent)
{
    QMutexLocker lock(&m_mutex);
    const QString active = activeSetKey();
    const int current = m_currentSceneId > 0 ? m_currentSceneId : 1;
    for (const char *key : {"scenes0", "scenes1"}) {
        const QJsonObject set = m_root.value(QLatin1String(key)).toObject();
        for (auto it = set.begin(); it != set.end(); ++it) {
            if (skipCurrent && active == QLatin1String(key) && it.key().toInt() == current)
                continue;
            const QJsonObject scene = it.value().toObject();
            const QJsonArray inputs = scene.value(QStringLiteral("inputs")).toArray();
            for (const QJsonValue &input : inputs) {
                const QJsonObject source = input.toObject();
                const QJsonValue type = source.value(QStringLiteral("type"));
                if (!type.isDouble() || type.toDouble() != 1)
                    continue;
                const QJsonValue camera = source.value(QStringLiteral("cameraConfig"))
                                              .toObject().value(QStringLiteral("cameraName"));
                if (camera.isString() && camera.toString() == cameraName) {
                    CameraScene found;
                    found.portrait = QLatin1String(key) == QLatin1String("scenes1");
                    found.sceneName = scene.value(QStringLiteral("name")).toString();
                    return found;
                }
            }
        }
    }
    return CameraScene();
}

QByteArray SceneConfig::serialise(const QJsonObject &root)
{
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

void SceneConfig::run()
{
    for (;;) {
        m_mutex.lock();
        while (!m_dirty && !m_quitRequested)
            m_wakeUp.wait(&m_mutex);
        // A save that failed is tried once more on the way out: the disk may have room
        // again, and there is no later save to carry the changes.
        if (m_quitRequested && !m_dirty && !m_writeFailing) {
            m_mutex.unlock();
            return;
        }
        const bool last = m_quitRequested;
        QElapsedTimer timer;
        timer.start();
        const QByteArray bytes = serialise(m_root);
        m_dirty = false;
        m_mutex.unlock();

        if (!m_file)
            continue; // the scenes live in memory only for this run

        // A new file renamed over the old one: a crash or a full disk in the middle
        // of a write leaves the previous complete file, never a truncated one.
        QString error;
        if (!Util::saveWholeFile(m_file->fileName(), bytes, false, &error)) {
            // Every change saves the whole document again, so the next one carries
            // this one's changes too.
            qWarning("[SceneConfig] save failed, the previous file is kept error=%s", qUtf8Printable(error));
            m_writeFailing = true;
            if (last) {
                qCritical("[SceneConfig] the changes of this run could not be saved");
                return;
            }
            continue;
        }
        if (m_writeFailing)
            qInfo("[SceneConfig] save works again");
        m_writeFailing = false;
        qDebug("%s(%d bytes) saved in %d ms", m_file->fileName().toUtf8().constData(),
               int(bytes.size()), int(timer.elapsed()));
    }
}
