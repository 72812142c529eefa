/*
 * Turns the text of a named shader resource into a linked GLES 3 program and keeps it for later
 * requests. A miss in the map behind find runs build, which reads the resource, splits it with
 * parse, expands includes, compiles both stages and links. A failed build is kept as a null entry,
 * so it is not tried again until releaseAll empties the map. Uniform and attribute locations are
 * kept per program after their first lookup.
 */
#include "platform/graphics/Shader.h"

#include <GLES3/gl3.h>

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <map>
#include <memory>

namespace Graphics {

namespace {

QByteArray readResource(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Splices included files in by recursion before GLSL sees the text. Conditionals are not
// evaluated, so an #include inside an inactive #if is expanded too. An unreadable file adds just
// blank lines.
QByteArray resolveIncludes(const QByteArray &text, int depth)
{
    // Ends a file that includes itself: past depth 8 the text goes in as it is, its #include lines
    // unexpanded.
    if (depth > 8)
        return text;
    QByteArray out;
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray t = line.trimmed();
        if (t.startsWith("#include")) {
            QByteArray file = t.mid(8).trimmed();
            file.replace('"', "").replace('<', "").replace('>', "");
            out += resolveIncludes(readResource(QStringLiteral(":/shaders/") + QString::fromUtf8(file)),
                                   depth + 1);
            out += '\n';
            continue;
        }
        out += line;
        out += '\n';
    }
    return out;
}

GLuint compile(GLenum stage, const QByteArray &body, const QString &name)
{
    const QByteArray source = QByteArray("#version 300 es\nprecision highp float;\nprecision highp int;\n")
        + (stage == GL_VERTEX_SHADER ? "#define VERTEX_STAGE 1\n" : "#define FRAGMENT_STAGE 1\n")
        + "#line 1\n" + body;
    GLuint s = glCreateShader(stage);
    const char *src = source.constData();
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof(log) - 1, nullptr, log);
        qCritical("[Shader] compile failed name=%s stage=%s log=%s", qPrintable(name),
                  stage == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

QMutex s_cacheMutex;

} // namespace

std::map<QString, std::unique_ptr<Shader>> &shaderCache();

// Appends to the two outputs, so they should arrive empty. Lines before the first #stage, or under
// a stage of another name, are dropped.
bool Shader::parse(const QByteArray &text, QByteArray *vertex, QByteArray *fragment)
{
    QByteArray *current = nullptr;
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray t = line.trimmed();
        if (t.startsWith("#stage")) {
            const QByteArray stage = t.mid(6).trimmed();
            current = stage == "vertex" ? vertex : stage == "fragment" ? fragment : nullptr;
            continue;
        }
        if (current) {
            *current += line;
            *current += '\n';
        }
    }
    // Runs before includes are expanded, so a stage made of a lone #include counts as filled.
    return !vertex->trimmed().isEmpty() && !fragment->trimmed().isEmpty();
}

std::map<QString, std::unique_ptr<Shader>> &shaderCache()
{
    static std::map<QString, std::unique_ptr<Shader>> cache;
    return cache;
}

// Pointers handed out by find dangle after this; a later find builds the program anew.
void Shader::releaseAll()
{
    QMutexLocker lock(&s_cacheMutex);
    for (auto &entry : shaderCache()) {
        if (entry.second && entry.second->m_program)
            glDeleteProgram(entry.second->m_program);
    }
    shaderCache().clear();
}

Shader *Shader::find(const QString &name)
{
    // Programs belong to the share group, so one cache serves every thread
    auto &cache = shaderCache();
    // Held through the build as well, so two threads asking for the same new name compile it once.
    QMutexLocker lock(&s_cacheMutex);
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second.get();
    std::unique_ptr<Shader> shader(new Shader);
    if (!shader->build(name)) {
        cache[name] = nullptr;
        return nullptr;
    }
    Shader *raw = shader.get();
    cache[name] = std::move(shader);
    return raw;
}

bool Shader::build(const QString &name)
{
    m_name = name;
    const QByteArray text = readResource(QStringLiteral(":/shaders/%1.shader").arg(name));
    QByteArray vertex, fragment;
    if (text.isEmpty() || !parse(text, &vertex, &fragment)) {
        qCritical("[Shader] missing or malformed name=%s", qPrintable(name));
        return false;
    }
    // Both stages are compiled before either is checked, so one run logs the errors of both.
    const GLuint vs = compile(GL_VERTEX_SHADER, resolveIncludes(vertex, 0), name);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, resolveIncludes(fragment, 0), name);
    if (!vs || !fs) {
        if (vs)
            glDeleteShader(vs);
        if (fs)
            glDeleteShader(fs);
        return false;
    }
    m_program = glCreateProgram();
    glAttachShader(m_program, vs);
    glAttachShader(m_program, fs);
    glLinkProgram(m_program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(m_program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(m_program, sizeof(log) - 1, nullptr, log);
        qCritical("[Shader] link failed name=%s log=%s", qPrintable(name), log);
        glDeleteProgram(m_program);
        m_program = 0;
        return false;
    }
    return true;
}

int Shader::uniformLocation(const QByteArray &name)
{
    auto it = m_uniforms.find(name);
    if (it != m_uniforms.end())
        return *it;
    const int loc = glGetUniformLocation(m_program, name.constData());
    m_uniforms.insert(name, loc);
    return loc;
}

int Shader::attributeLocation(const QByteArray &name)
{
    auto it = m_attributes.find(name);
    if (it != m_attributes.end())
        return *it;
    // An unknown name gives -1, which is stored too. GL ignores -1 for uniforms but not as an
    // attribute index, so callers must test for it.
    const int loc = glGetAttribLocation(m_program, name.constData());
    m_attributes.insert(name, loc);
    return loc;
}

} // namespace Graphics
