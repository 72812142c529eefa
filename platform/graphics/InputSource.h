#pragma once

#include "platform/graphics/GraphicsTypes.h"
#include "platform/graphics/Material.h"
#include "platform/graphics/Mesh.h"
#include "platform/graphics/Texture.h"
#include "platform/graphics/Transform.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Graphics {

class RenderThread;
class SourceCommandQueue;

// A source's picture in memory as render() draws it over its mesh: BGRA rows, held
// alive by hold while the renderer reads them.
struct MemoryPicture
{
    const uint8_t *bgra = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::shared_ptr<const void> hold;
    // drawn over the scene by its alpha (straight, not premultiplied); else opaque
    bool blended = false;
    // changes seldom (a still image): the renderer keeps it scaled to its place
    bool still = false;
    // What render() draws over the picture (a cursor), into the picture's place in
    // memory at width x height, only within its part x, y, w, h (of the place); null
    // when nothing is
    std::function<void(uint8_t *bgra, int width, int height, int stride, int x, int y, int w, int h)> overlay;
};
struct RenderThreadPrivate;

// A function run off the render thread for a source (command 3); its result comes
// back to the same source as command 4.
using AsyncInputSourceFunc = std::function<QVariant()>;

// Base of every picture source. Constructed on the GUI thread, owned by the renderer
// once added; its virtual operations run on the render thread.
class InputSource : public QObject
{
    Q_OBJECT
public:
    struct Command
    {
        int code = 0;
        QVariantList args;
    };
    enum BaseCommand : int { AsyncCall = 3, AsyncResult = 4, FirstPluginCommand = 16 };

    // The main texture of a source, with the row pitch and the capture counter of
    // the frame last uploaded.
    class FrameTexture : public Texture2D
    {
    public:
        int rowPitch = 0;
        int frameNumber = 0;
    };

    using Factory = std::function<InputSource *()>;
    static void addPrototype(const QString &name, const QMetaObject *meta, Factory factory);
    template <class T>
    static void addPrototype(const QString &name)
    {
        addPrototype(name, &T::staticMetaObject, [] { return new T; });
    }
    // The factory of a prototype by name, or null
    static InputSource *createFromPrototype(const QString &name);
    static QString prototypeNameOf(const QMetaObject *meta);

    explicit InputSource(int flags = DefaultSourceFlags, QObject *parent = nullptr);
    ~InputSource() override;

    virtual bool deviceSync(InputSource *other);
    virtual InputSourceType type() const = 0;
    virtual InputSource *clone() = 0;
    virtual void awake() = 0;
    virtual void tick(float seconds);
    // Whether render() would now draw other pixels than the last time it ran (render
    // thread, after tick). The renderer composes a scene again only when one of its
    // sources says so or the scene itself changed; a source that cannot tell keeps
    // this default and is drawn on every pass.
    virtual bool hasNewFrame();
    virtual void render();
    // Draws what render() would draw, scaled to fill width x height, into BGRA rows in
    // memory (render thread). A renderer without a GPU scales a source that fills the
    // whole scene this way, cheaper than its software rasteriser. False when the source
    // holds no picture in memory; render() then draws it.
    virtual bool renderToMemory(uint8_t *bgra, int width, int height, int stride);
    // The picture render() would draw now, in memory, for a renderer without a GPU that
    // composes the scene itself; the source counts it as drawn, as after render()
    // (render thread). False when the source holds no picture in memory that render()
    // would draw as it is; the renderer then draws the scene with render().
    virtual bool memoryPicture(MemoryPicture *picture);
    // The texture render() would draw, brought up to date, when render() draws exactly
    // it and nothing over it, unblended (render thread). A source filling the scene at
    // its own size is then sent and shown from it without a compose pass. Null else.
    virtual Texture *plainPicture();
    // When the picture the source last drew was captured (ns of the monotonic clock),
    // for a source that captures pictures; 0 for one that does not know.
    virtual quint64 pictureTime() const;
    // Whether render() would now draw the source's picture: it has received one
    // (render thread). After a scene switch the renderer keeps sending the previous
    // picture until every source of the new scene says so, its open failed, or a
    // second has passed. The default: a source with a mesh has its picture.
    virtual bool hasPicture();
    virtual void onDestroy();
    virtual void onDeviceChanged(int sequence);
    virtual void onApmResumedAutomatic(int sequence);

    int postCommand(const Command &command);
    void setPropertyChanges();
    void initCloneFrom(InputSource *source);

    QString uuid() const { return m_uuid; }
    QString description() const;
    int id() const { return m_id; }
    int flags() const { return m_flags; }
    bool isVisible() const { return m_visible.load(); }
    bool isLocked() const { return m_locked.load(); }
    bool isDestroyed() const { return m_destroyed.load(); }
    bool isEditing() const { return m_editing.load(); }
    void setEditing(bool editing) { m_editing = editing; }
    Transform *transform() { return &m_transform; }
    Mesh *mesh() const { return m_mesh.get(); }
    Texture2D *mainTexture() const { return m_mainTexture.get(); }
    Material *material() { return &m_material; }

protected:
    virtual void onCommand(const Command &command);
    // Fits the source into the scene, centred: always with force, else only when it
    // is larger than the scene
    void onAdjustToFit(bool force);
    // The sequence number of the command onCommand is running
    int currentCommandSequence() const { return m_currentSequence; }

    QString m_uuid;
    std::atomic_bool m_visible{true};
    std::atomic_bool m_locked{false};
    intrusive_ptr<Mesh> m_mesh;
    intrusive_ptr<Texture2D> m_mainTexture;
    Material m_material;
    int m_id = 0;

private:
    friend class RenderThread;
    friend struct RenderThreadPrivate;
    friend class Display;

    int m_flags;
    std::atomic_bool m_destroyed{false};
    std::atomic_bool m_editing{false};
    std::atomic_bool m_openFailed{false}; // its last reported open failed
    Transform m_transform;
    std::shared_ptr<SourceCommandQueue> m_queue;
    int m_currentSequence = 0;
    bool m_awoken = false;
};

} // namespace Graphics

using AsyncInputSourceFunc = Graphics::AsyncInputSourceFunc;
Q_DECLARE_METATYPE(AsyncInputSourceFunc)
