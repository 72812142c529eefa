#include "sources/image/Pictora.h"

#include "platform/graphics/RenderState.h"
#include "platform/graphics/RenderThread.h"
#include "platform/graphics/Shader.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Pixels uploaded a tick: a few milliseconds' work even for a software rasteriser.
constexpr qsizetype kBandBytes = 16 * 1024 * 1024;
// A texture's storage is made in one step, which a software rasteriser spends a
// frame's time on already at 4096x4096. Larger photos are shown from a copy of
// this size on their longer side, more than any canvas of the studio shows at once;
// the source keeps the file's own size.
constexpr int kLargestTexture = 4096;

// Runs on a worker: the picture to upload and the file's own size, or a null picture.
QVariant decodePicture(const QString &path, int maxSize)
{
    // Paths come from saved scenes too: only a regular file is opened (no device,
    // pipe or folder that could block or mislead the decoder).
    if (!QFileInfo(path).isFile())
        return QVariantList{QImage(), QSize()};
    QImage image = Graphics::Texture2D::decodeFile(path, maxSize);
    const QSize size = image.size();
    if (image.width() > kLargestTexture || image.height() > kLargestTexture)
        image = image.scaled(kLargestTexture, kLargestTexture, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_RGBA8888);
    return QVariantList{image, size};
}

} // namespace

Pictora::Pictora() : Graphics::InputSource(Graphics::DefaultSourceFlags) {}

void Pictora::open(const QString &path, bool notify)
{
    m_path = path;
    m_uuid = path;
    setPropertyChanges();
    if (isEditing())
        setObjectName(QFileInfo(path).fileName());
    postCommand(Command{OpenCommand, {path, notify, isEditing()}});
}

Graphics::InputSource *Pictora::clone()
{
    auto *copy = new Pictora;
    copy->initCloneFrom(this);
    return copy;
}

void Pictora::awake()
{
    m_material.setRenderState(new Graphics::BlendState(Graphics::RenderState::SrcAlpha,
                                                       Graphics::RenderState::OneMinusSrcAlpha));
    m_material.setShader(Graphics::Shader::find(QStringLiteral("texture")));
}

bool Pictora::hasNewFrame()
{
    // a still picture: new only once it is loaded
    return m_mainTexture && m_mainTexture->generation() != m_drawnGeneration;
}

void Pictora::tick(float)
{
    if (m_uploadRow >= 0)
        uploadBand();
}

void Pictora::render()
{
    m_drawnGeneration = m_mainTexture ? m_mainTexture->generation() : 0;
    if (!m_mesh)
        return;
    m_material.setTexture("_MainTex", m_mainTexture.get());
    InputSource::render();
}

namespace {

bool everyPixelOpaque(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const uchar *row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (row[x * 4 + 3] != 255)
                return false;
        }
    }
    return true;
}

} // namespace

bool Pictora::memoryPicture(Graphics::MemoryPicture *picture)
{
    if (!m_mesh || !m_mainTexture)
        return false;
    const unsigned generation = m_mainTexture->generation();
    if (!m_memoryImage || m_memoryGeneration != generation) {
        // read back once per picture; the file's decode is not kept for this
        const QImage bgra = m_mainTexture->readImage().rgbSwapped();
        if (bgra.isNull())
            return false;
        m_memoryImage = std::make_shared<const QImage>(bgra);
        m_memoryGeneration = generation;
        m_memoryOpaque = everyPixelOpaque(bgra);
    }
    picture->bgra = m_memoryImage->constBits();
    picture->width = m_memoryImage->width();
    picture->height = m_memoryImage->height();
    picture->stride = int(m_memoryImage->bytesPerLine());
    picture->hold = m_memoryImage;
    picture->blended = !m_memoryOpaque;
    picture->still = true;
    m_drawnGeneration = generation;
    return true;
}

void Pictora::onDestroy()
{
    m_memoryImage.reset();
    m_uploadTexture.reset();
    m_uploadRow = -1;
    InputSource::onDestroy();
}

void Pictora::onCommand(const InputSource::Command &command)
{
    InputSource::onCommand(command);
    const QVariantList &a = command.args;
    if (command.code == OpenCommand && a.size() >= 3) {
        startOpen(a.at(0).toString(), a.at(1).toBool(), a.at(2).toBool());
    } else if (command.code == AsyncResult && a.size() >= 2) {
        const int sequence = a.at(0).toInt();
        for (PendingOpen &open : m_pending) {
            if (open.sequence == sequence) {
                const QVariantList result = a.at(1).toList();
                open.decoded = true;
                open.image = result.value(0).value<QImage>();
                open.size = result.value(1).toSize();
                break;
            }
        }
        finishDecodes();
    }
}

void Pictora::startOpen(const QString &path, bool notify, bool editing)
{
    // Read here: the limit is the render thread's GL context's.
    const int maxSize = Graphics::Texture2D::maxSize();
    const Graphics::AsyncInputSourceFunc decode = [path, maxSize] { return decodePicture(path, maxSize); };
    PendingOpen open;
    open.sequence = postCommand(Command{AsyncCall, {QVariant::fromValue(decode)}});
    open.notify = notify;
    open.editing = editing;
    m_pending.push_back(open);
}

// Opens are reported in the order they were asked for, whichever decode ends first;
// only the newest picture is uploaded, an older one is superseded once decoded.
void Pictora::finishDecodes()
{
    while (!m_pending.empty() && m_pending.front().decoded) {
        PendingOpen open = std::move(m_pending.front());
        m_pending.pop_front();
        if (m_uploadRow >= 0) {
            // A newer picture replaces the one still uploading.
            m_uploadTexture.reset();
            m_uploadRow = -1;
            reportOpened(0, m_uploading.notify, m_uploading.editing);
        }
        if (open.image.isNull()) {
            m_mainTexture.reset();
            m_mesh.reset();
            reportOpened(-1, open.notify, open.editing);
            continue;
        }
        if (!m_pending.empty()) {
            reportOpened(0, open.notify, open.editing); // a newer open follows
            continue;
        }
        auto *texture = new FrameTexture;
        if (!texture->create(open.image.width(), open.image.height(), Graphics::ColorRGBA)) {
            delete texture;
            m_mainTexture.reset();
            m_mesh.reset();
            reportOpened(-1, open.notify, open.editing);
            continue;
        }
        m_uploadTexture = texture;
        m_uploading = std::move(open);
        m_uploadRow = 0;
        uploadBand(); // a small picture is complete in this very tick
    }
}

void Pictora::uploadBand()
{
    const QImage &image = m_uploading.image;
    const int rowBytes = image.width() * 4;
    const int rows = std::max(1, int(std::min<qsizetype>(image.height(), kBandBytes / std::max(rowBytes, 1))));
    const int count = std::min(rows, image.height() - m_uploadRow);
    m_uploadTexture->updateRows(m_uploadRow, count, image.constScanLine(m_uploadRow));
    m_uploadRow += count;
    if (m_uploadRow < image.height())
        return;
    m_uploadRow = -1;
    m_mainTexture = m_uploadTexture.get();
    m_uploadTexture.reset();
    const QSize size = m_uploading.size;
    m_mesh = Graphics::Mesh::createQuadMesh(float(size.width()), float(size.height()));
    const bool notify = m_uploading.notify, editing = m_uploading.editing;
    m_uploading = PendingOpen();
    reportOpened(0, notify, editing);
}

void Pictora::reportOpened(int error, bool notify, bool editing)
{
    if (Graphics::RenderThread *renderer = Graphics::RenderThread::instance())
        emit renderer->inputSourceOpened(this, error, notify);
    transform()->setHandleDirty(true);
    if (error == 0 && m_mesh && editing)
        onAdjustToFit(false);
}
