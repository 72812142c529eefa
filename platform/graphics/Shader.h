#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace Graphics {

// A shader program read from the compiled-in shader folder (":/shaders/<name>.shader"):
// GLSL split into stages by "#stage vertex" / "#stage fragment", with "#include" lines
// relative to the folder.
class Shader
{
public:
    // The shader of that name, compiled on first use; null when it does not build
    static Shader *find(const QString &name);

    // Drops every program: the render thread ends its share group (context current)
    static void releaseAll();

    unsigned program() const { return m_program; }
    const QString &name() const { return m_name; }
    int uniformLocation(const QByteArray &name);
    int attributeLocation(const QByteArray &name);

    // Splits a shader file into its stages (includes are resolved when compiling)
    static bool parse(const QByteArray &text, QByteArray *vertex, QByteArray *fragment);

private:
    Shader() = default;
    bool build(const QString &name);

    QString m_name;
    unsigned m_program = 0;
    QHash<QByteArray, int> m_uniforms;
    QHash<QByteArray, int> m_attributes;
};

} // namespace Graphics
