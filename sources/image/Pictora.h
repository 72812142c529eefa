#pragma once

#include "platform/graphics/InputSource.h"

#include <QImage>
#include <QString>

#include <deque>
#include <memory>

// The image source: one still image file in the scene. The file is decoded off the
// render thread and uploaded in bands, so a large photo added during a live costs
// the stream no frame; until then the source shows its previous picture.
class Pictora : public Graphics::InputSource
{
    Q_OBJECT
    Q_PROPERTY(QString path READ path WRITE setPath STORED true DESIGNABLE true SCRIPTABLE true)
public:
    enum : int { OpenCommand = 16 };

    Q_INVOKABLE Pictora();

    void open(const QString &path, bool notify);
    QString path() const { return m_path; }

    Graphics::InputSourceType type() const override { return Graphics::InputSourceType::Image; }
    Graphics::InputSource *clone() override;
    void awake() override;
    void tick(float seconds) override;
    bool hasNewFrame() override;
    void render() override;
    bool memoryPicture(Graphics::MemoryPicture *picture) override;
    void onDestroy() override;

protected:
    void onCommand(const InputSource::Command &command) override;

private:
    // One open command, from its decode to the opened report, in the order opened.
    struct PendingOpen
    {
        int sequence = 0;      // of its decode's asynchronous call
        bool notify = false;
        bool editing = false;
        bool decoded = false;
        QImage image;          // null: the file could not be decoded
        QSize size;            // the file's own, which image may be smaller than
    };

    void setPath(const QString &path) { open(path, false); }
    void startOpen(const QString &path, bool notify, bool editing);
    void finishDecodes();
    void uploadBand();
    void reportOpened(int error, bool notify, bool editing);

    QString m_path;
    std::deque<PendingOpen> m_pending;
    // The picture being uploaded band by band, and the next row to upload.
    PendingOpen m_uploading;
    Graphics::intrusive_ptr<FrameTexture> m_uploadTexture;
    int m_uploadRow = -1;
    unsigned m_drawnGeneration = 0; // of the picture render() drew last
    // The picture read back once for a renderer that composes in memory: BGRA rows
    std::shared_ptr<const QImage> m_memoryImage;
    unsigned m_memoryGeneration = 0;
    bool m_memoryOpaque = false;
};
