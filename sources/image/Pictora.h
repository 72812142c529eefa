#pragma once

#include "platform/graphics/InputSource.h"

#include <QString>

// The image source: one still image file in the scene, decoded on the render thread
// when its open command runs.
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
    bool hasNewFrame() override;
    void render() override;

protected:
    void onCommand(const InputSource::Command &command) override;

private:
    void setPath(const QString &path) { open(path, false); }

    QString m_path;
    unsigned m_drawnGeneration = 0; // of the picture render() drew last
};
