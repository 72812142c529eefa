#include "sources/image/Pictora.h"

#include "platform/graphics/RenderState.h"
#include "platform/graphics/RenderThread.h"
#include "platform/graphics/Shader.h"

#include <QFileInfo>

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

void Pictora::render()
{
    m_drawnGeneration = m_mainTexture ? m_mainTexture->generation() : 0;
    if (!m_mesh)
        return;
    m_material.setTexture("_MainTex", m_mainTexture.get());
    InputSource::render();
}

void Pictora::onCommand(const InputSource::Command &command)
{
    InputSource::onCommand(command);
    if (command.code != OpenCommand || command.args.size() < 3)
        return;
    auto *texture = new FrameTexture;
    m_mainTexture = texture;
    int error = 0;
    // Paths come from saved scenes too: only a regular file is opened (no device,
    // pipe or folder that could block or mislead the decoder).
    const QString path = command.args.at(0).toString();
    if (QFileInfo(path).isFile() && texture->loadFile(path)) {
        m_mesh = Graphics::Mesh::createQuadMesh(float(texture->width()), float(texture->height()));
    } else {
        m_mesh.reset();
        error = -1;
    }
    if (Graphics::RenderThread *renderer = Graphics::RenderThread::instance())
        emit renderer->inputSourceOpened(this, error, command.args.at(1).toBool());
    transform()->setHandleDirty(true);
    if (m_mesh && command.args.at(2).toBool())
        onAdjustToFit(false);
}
