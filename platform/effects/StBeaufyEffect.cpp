/*
 * Filters a picture from one texture into another of the same size, with strengths kept by numeric
 * key. Setters store parameters under a mutex, and onRenderImage copies them before drawing. An
 * optional smoothing pass writes to a scratch texture, then a finishing pass applies whitening,
 * colour and detail into the output. awake() must succeed first, and it, the drawing and the
 * destruction of an awake effect need the GL context current. Decoded lookup tables sit in a cache
 * that several effects can share.
 */
#include "platform/effects/StBeaufyEffect.h"

#include "platform/effects/MaterialPackage.h"
#include "platform/graphics/Texture.h"

#include <QImage>
#include <QMutex>
#include <QMutexLocker>

#include <GLES3/gl3.h>

#include <cstring>
#include <map>

namespace {

// One triangle covering the target; no vertex buffer needed
const char *kVertex = R"(#version 300 es
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})";

// Edge-preserving smoothing: neighbours count less the more their colour differs, so
// skin evens out while eyes, hair and outlines stay.
const char *kSmooth = R"(#version 300 es
precision highp float;
uniform sampler2D uSrc;
uniform float uStrength;
uniform float uRadius;
uniform float uSigma;
out vec4 fragColor;
void main() {
    ivec2 size = textureSize(uSrc, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(uSrc, p, 0);
    vec3 sum = vec3(0.0);
    float wsum = 0.0;
    for (int y = -3; y <= 3; ++y) {
        for (int x = -3; x <= 3; ++x) {
            ivec2 q = clamp(p + ivec2(vec2(x, y) * uRadius), ivec2(0), size - 1);
            vec3 n = texelFetch(uSrc, q, 0).rgb;
            vec3 d = n - c.rgb;
            float w = exp(-dot(d, d) / uSigma - float(x * x + y * y) / 18.0);
            sum += n * w;
            wsum += w;
        }
    }
    fragColor = vec4(mix(c.rgb, sum / wsum, uStrength), c.a);
})";

// The same smoothing as two passes of seven taps, along the rows then the columns:
// a fourth of the work of the square, for software rasterisers. The second pass mixes
// the result into the unfiltered picture by the strength.
const char *kSmoothLine = R"(#version 300 es
precision highp float;
uniform sampler2D uSrc;
uniform sampler2D uOrig;
uniform vec2 uStep;
uniform float uStrength;
uniform float uSigma;
out vec4 fragColor;
// exp(-i * i / 18) for i = 0..3
const float kReach[4] = float[4](1.0, 0.9460, 0.8007, 0.6065);
void main() {
    ivec2 size = textureSize(uSrc, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec3 c = texelFetch(uSrc, p, 0).rgb;
    vec3 sum = c;
    float wsum = 1.0;
    for (int i = 1; i <= 3; ++i) {
        for (int s = -1; s <= 1; s += 2) {
            ivec2 q = clamp(p + ivec2(uStep * float(i * s)), ivec2(0), size - 1);
            vec3 n = texelFetch(uSrc, q, 0).rgb;
            vec3 d = n - c;
            // exp(-x) by a rational curve: close for the small colour steps that
            // count, and no exponential per tap
            float x = dot(d, d) / uSigma;
            float w = kReach[i] / (1.0 + x + 0.5 * x * x);
            sum += n * w;
            wsum += w;
        }
    }
    vec4 o = texelFetch(uOrig, p, 0);
    fragColor = vec4(mix(o.rgb, sum / wsum, uStrength), o.a);
})";

// The second line pass compares colours that the first has evened already: a tighter
// colour reach keeps the two passes as edge-true as the square
const float kLineSigma = 0.3f;

// Colour and detail: each adjustment is mixed in by its strength, so a strength of 0
// returns the texel exactly.
const char *kFinish = R"(#version 300 es
precision highp float;
uniform sampler2D uSrc;
uniform sampler2D uLut;
uniform int uHasLut;
uniform float uWhiten;
uniform float uWhitenBeta;
uniform float uRedden;
uniform float uContrast;
uniform float uSaturation;
uniform float uSharpen;
uniform float uClear;
uniform float uTone;
uniform float uTemperature;
out vec4 fragColor;

vec3 lut(vec3 c) {
    float b = c.b * 63.0;
    float b0 = floor(b);
    float b1 = min(b0 + 1.0, 63.0);
    vec2 rg = (c.rg * 63.0 + 0.5) / 512.0;
    vec2 t0 = vec2(mod(b0, 8.0), floor(b0 / 8.0)) * 0.125 + rg;
    vec2 t1 = vec2(mod(b1, 8.0), floor(b1 / 8.0)) * 0.125 + rg;
    return mix(texture(uLut, t0).rgb, texture(uLut, t1).rgb, b - b0);
}

vec3 blur(ivec2 p, ivec2 size, int r) {
    vec3 s = vec3(0.0);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            s += texelFetch(uSrc, clamp(p + ivec2(x, y) * r, ivec2(0), size - 1), 0).rgb;
    return s / 9.0;
}

void main() {
    ivec2 size = textureSize(uSrc, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 src = texelFetch(uSrc, p, 0);
    vec3 c = src.rgb;
    if (uSharpen > 0.0)
        c = mix(c, clamp(c + (c - blur(p, size, 1)) * 1.5, 0.0, 1.0), uSharpen);
    if (uClear > 0.0)
        c = mix(c, clamp(c + (c - blur(p, size, 4)) * 0.8, 0.0, 1.0), uClear);
    if (uWhiten > 0.0) {
        vec3 w = uHasLut == 1 ? lut(c) : log(c * (uWhitenBeta - 1.0) + 1.0) / log(uWhitenBeta);
        c = mix(c, clamp(w, 0.0, 1.0), uWhiten);
    }
    if (uRedden > 0.0) {
        // weight by how skin-like the colour is (red over green over blue)
        float skin = clamp((c.r - c.b) * 2.0, 0.0, 1.0);
        vec3 red = clamp(c * vec3(1.10, 0.96, 0.98) + vec3(0.02, 0.0, 0.0), 0.0, 1.0);
        c = mix(c, red, uRedden * skin);
    }
    if (uContrast > 0.0)
        c = mix(c, clamp((c - 0.5) * 1.6 + 0.5, 0.0, 1.0), uContrast);
    if (uSaturation > 0.0) {
        float l = dot(c, vec3(0.299, 0.587, 0.114));
        c = mix(c, clamp(mix(vec3(l), c, 1.8), 0.0, 1.0), uSaturation);
    }
    if (uTone > 0.0)
        c = mix(c, clamp(c * vec3(1.04, 0.94, 1.04), 0.0, 1.0), uTone);
    if (uTemperature > 0.0)
        c = mix(c, clamp(c * vec3(1.10, 1.0, 0.88), 0.0, 1.0), uTemperature);
    fragColor = vec4(c, src.a);
})";

// Returns 0 on failure, after logging the driver's message, so link can test its two shaders as
// plain numbers.
GLuint compile(GLenum type, const char *text)
{
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
        qWarning("[Beauty] shader compile failed log=%s", log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint link(const char *fragment)
{
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    // Both shaders are compiled before this test, so one may exist while the other failed; GL
    // ignores the deletion of 0.
    if (!vs || !fs) {
        glDeleteShader(vs);
        glDeleteShader(fs);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // An attached shader is only marked for deletion here and goes away with the program, so link
    // leaves nothing but the program to own.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// Decoded lookup tables by package path, shared between effects that share sources
struct MaterialCache
{
    QMutex mutex;
    std::map<QString, QImage> luts;

    // Decoding runs under the lock, so two effects asking for the same path decode it once and the
    // second waits. The returned QImage shares its pixels with the stored one instead of copying
    // the 1 MiB.
    QImage get(const QString &path)
    {
        QMutexLocker lock(&mutex);
        auto it = luts.find(path);
        if (it == luts.end()) {
            QImage lut = MaterialPackage::loadLut(path);
            if (lut.isNull())
                qWarning("[Beauty] material unusable path=%s", qPrintable(path));
            // A null image is stored as well: an unusable package is read and warned about once,
            // and is not tried again while this cache lives.
            it = luts.emplace(path, lut).first;
        }
        return it->second;
    }
};

// All three must be at rest. A value of 0 with mode 1 or a path is still stored, so the chosen
// style survives while its strength is 0.
bool isOff(float value, int mode, const QString &path)
{
    return value == 0.f && mode == -1 && path.isEmpty();
}

} // namespace

struct StBeaufyEffect::Private
{
    // Also guards paramsGeneration, which must change together with params.
    mutable QMutex mutex; // guards params (set from any thread that queues them)
    QHash<int, Param> params;
    // Shared ownership: the cache lives until the last effect using it is gone.
    std::shared_ptr<MaterialCache> materials = std::make_shared<MaterialCache>();

    bool awake = false;
    bool separable = false;
    GLuint smooth = 0;
    GLuint smoothLine = 0;
    GLuint finish = 0;
    GLuint vao = 0;
    GLuint fbo = 0;
    // scratch receives the smoothed picture in both smoothing variants; scratch2 holds the row
    // pass of the separable one. The two are always allocated together at scratchW by scratchH.
    GLuint scratch = 0;
    GLuint scratch2 = 0;
    int scratchW = 0;
    int scratchH = 0;
    GLuint lutTexture = 0;
    // The path last asked for, even if it failed to load; lutTexture is 0 in that case.
    QString lutPath;
    int lastFrame = -1;
    // what out holds: the input texture and picture and the settings it was made with
    unsigned paramsGeneration = 1;
    // 0 is never the name of a created texture, so the first draw cannot match this record.
    unsigned drawnIn = 0;
    unsigned drawnGeneration = 0;
    unsigned drawnOut = 0;
    unsigned drawnParams = 0;

    // Takes no lock itself: the caller must hold the mutex, and locking here would deadlock
    // isIdentity. Missing keys count as 0, and stored values are limited to 0..1, so 1.5 acts as 1
    // and -0.2 as 0.
    float strength(int key) const
    {
        auto it = params.constFind(key);
        return it == params.constEnd() ? 0.f : qBound(0.f, it->value, 1.f);
    }
};

StBeaufyEffect::StBeaufyEffect() : d(std::make_unique<Private>()) {}

StBeaufyEffect::~StBeaufyEffect()
{
    // An effect that never woke owns no GL objects, so it can be destroyed without a context.
    if (!d->awake)
        return;
    glDeleteProgram(d->smooth);
    glDeleteProgram(d->smoothLine);
    glDeleteProgram(d->finish);
    glDeleteVertexArrays(1, &d->vao);
    glDeleteFramebuffers(1, &d->fbo);
    for (GLuint t : {d->scratch, d->scratch2}) {
        if (t)
            glDeleteTextures(1, &t);
    }
    if (d->lutTexture)
        glDeleteTextures(1, &d->lutTexture);
}

// Builds the programs and the drawing objects in the current GL context. Calling it again after
// success does nothing; after a failure it starts over, as all three programs were reset to 0.
bool StBeaufyEffect::awake()
{
    if (d->awake)
        return true;
    d->smooth = link(kSmooth);
    d->smoothLine = link(kSmoothLine);
    d->finish = link(kFinish);
    if (!d->smooth || !d->smoothLine || !d->finish) {
        glDeleteProgram(d->smooth);
        glDeleteProgram(d->smoothLine);
        glDeleteProgram(d->finish);
        d->smooth = d->smoothLine = d->finish = 0;
        return false;
    }
    // A rasteriser on the CPU pays for every tap: there the smoothing runs separably
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    // glGetString may return null, so that is tested before the searches.
    d->separable = renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe")
                                || strstr(renderer, "swrast"));
    glGenVertexArrays(1, &d->vao);
    glGenFramebuffers(1, &d->fbo);
    d->awake = true;
    return true;
}

bool StBeaufyEffect::isAwake() const { return d->awake; }

// Call it after awake(), which sets the flag itself on its first success. The flag is not part of
// the drawn record, so a change shows with the next picture or settings change.
void StBeaufyEffect::setSeparableSmoothing(bool separable) { d->separable = separable; }

// Stores one key's settings from any thread; the next onRenderImage picks them up. No GL call is
// made here.
void StBeaufyEffect::setParams(StBeaufyEffectTypes key, float value, int mode, const QString &path)
{
    QMutexLocker lock(&d->mutex);
    if (isOff(value, mode, path))
        d->params.remove(int(key));
    else
        d->params.insert(int(key), Param{value, mode, path});
    // Raised even when the same values are set again, which costs one extra draw but never leaves
    // an outdated picture in out.
    ++d->paramsGeneration;
}

// out may be null when only the key's presence matters. It is left untouched when the key is not
// stored.
bool StBeaufyEffect::params(StBeaufyEffectTypes key, Param *out) const
{
    QMutexLocker lock(&d->mutex);
    auto it = d->params.constFind(int(key));
    if (it == d->params.constEnd())
        return false;
    if (out)
        *out = *it;
    return true;
}

QHash<int, StBeaufyEffect::Param> StBeaufyEffect::allParams() const
{
    QMutexLocker lock(&d->mutex);
    // QHash is implicitly shared, so the copy is cheap and later setParams calls do not alter it.
    return d->params;
}

bool StBeaufyEffect::isIdentity() const
{
    QMutexLocker lock(&d->mutex);
    // These are the keys onRenderImage draws with. A new drawn key has to be added here too, or a
    // caller skipping identity effects would miss it. Other stored keys do not count.
    for (int key : {101, 102, 103, 601, 602, 603, 604, 607, 608}) {
        if (d->strength(key) > 0.f)
            return false;
    }
    return true;
}

void StBeaufyEffect::onDetectHuman(unsigned char **planes, int *strides, int width, int height, int frameId)
{
    // No face tracking here: the face-shape keys are kept but not drawn, and the
    // colour passes work on the whole picture. The frame is only recorded.
    if (!planes || !strides || width <= 0 || height <= 0)
        return;
    // The planes are checked for null but their pixels are not read.
    d->lastFrame = frameId;
}

int StBeaufyEffect::lastDetectedFrame() const { return d->lastFrame; }

// Draws in through the passes into out. False means nothing was drawn: the effect is not awake, a
// texture is missing or not created, or the sizes are empty or differ. True means out holds the
// filtered picture, whether drawn now or earlier.
bool StBeaufyEffect::onRenderImage(Graphics::Texture *in, Graphics::Texture *out)
{
    if (!d->awake || !in || !out || !in->isCreated() || !out->isCreated())
        return false;
    const int w = in->width(), h = in->height();
    if (w <= 0 || h <= 0 || out->width() != w || out->height() != h)
        return false;

    QHash<int, Param> params;
    unsigned paramsGeneration = 0;
    {
        // Settings and generation are copied under one lock so they belong together. The lock is
        // released before drawing, so setters do not wait for the GPU work; a change made
        // meanwhile has a newer generation and forces the next call to draw.
        QMutexLocker lock(&d->mutex);
        params = d->params;
        paramsGeneration = d->paramsGeneration;
    }
    // A camera frame is filtered once: a pass over the same picture with the same
    // settings would draw what out holds already.
    const unsigned generation = in->generation();
    // Relies on in->generation() changing whenever the texture gets a new picture. It returns
    // before any GL state is touched.
    if (d->drawnIn == in->id() && d->drawnGeneration == generation && d->drawnOut == out->id()
        && d->drawnParams == paramsGeneration)
        return true;
    // Reads the copied settings, unlike Private::strength, which reads the shared ones and needs
    // the lock.
    auto strength = [&params](int key) {
        auto it = params.constFind(key);
        return it == params.constEnd() ? 0.f : qBound(0.f, it->value, 1.f);
    };
    const Param whiten = params.value(101);

    GLint oldFbo = 0, oldViewport[4] = {};
    // The caller's framebuffer and viewport are saved here and put back at the end. Blending,
    // depth test and scissor test are switched off and stay off.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFbo);
    glGetIntegerv(GL_VIEWPORT, oldViewport);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    // The vertex shader uses no attributes: vertices 0, 1 and 2 land on (-1,-1), (3,-1) and
    // (-1,3), a triangle that covers the whole viewport.
    glBindVertexArray(d->vao);
    glBindFramebuffer(GL_FRAMEBUFFER, d->fbo);
    glViewport(0, 0, w, h);
    glActiveTexture(GL_TEXTURE0);

    // The texture the finishing pass reads: the input itself, or scratch once smoothing has run.
    GLuint source = in->id();
    const float smooth = strength(103);
    if (smooth > 0.f) {
        // Storage is made again only when the size changes, not on each frame.
        if (!d->scratch || d->scratchW != w || d->scratchH != h) {
            for (GLuint *t : {&d->scratch, &d->scratch2}) {
                if (!*t)
                    glGenTextures(1, t);
                glBindTexture(GL_TEXTURE_2D, *t);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
                // The default minifying filter expects mipmaps, and without them the texture would
                // be incomplete and unreadable to the shader.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            }
            d->scratchW = w;
            d->scratchH = h;
        }
        // styles: 0 even, 1 and 2 finer (smaller reach), 3 keeps texture (tighter colour)
        const int mode = params.value(103).mode;
        // The taps run from -3 to 3 times the radius, so 2 reaches 6 texels to each side and 1
        // reaches 3.
        const float radius = mode == 1 || mode == 2 ? 1.f : 2.f;
        // Smaller sigma rejects colour differences sooner. A step of 0.1 in each channel has a
        // squared distance of 0.03: the square filter weighs it exp(-2.5), about 0.08, at 0.012,
        // but exp(-7.5), about 0.0006, at 0.004.
        const float sigma = mode == 3 ? 0.004f : 0.012f;
        if (d->separable) {
            const GLuint p = d->smoothLine;
            glUseProgram(p);
            glUniform1i(glGetUniformLocation(p, "uSrc"), 0);
            glUniform1i(glGetUniformLocation(p, "uOrig"), 1);
            // Set once for both passes, so rows and columns alike use 0.012 * 0.3 = 0.0036, or
            // 0.0012 in mode 3.
            glUniform1f(glGetUniformLocation(p, "uSigma"), sigma * kLineSigma);
            glActiveTexture(GL_TEXTURE1);
            // Unit 1 keeps the unfiltered input for both passes, while unit 0 changes from pass to
            // pass.
            glBindTexture(GL_TEXTURE_2D, in->id());
            glActiveTexture(GL_TEXTURE0);
            // The row pass runs at full strength, so scratch2 is wholly filtered. Only the column
            // pass mixes by the user's strength; doing so in both would apply it twice.
            const struct { GLuint from, to; float dx, dy, strength; } passes[] = {
                {in->id(), d->scratch2, radius, 0.f, 1.f}, {d->scratch2, d->scratch, 0.f, radius, smooth}};
            for (const auto &pass : passes) {
                // The target is attached before its source is bound, and from and to differ in
                // each pass, as GL does not define reading a texture while drawing into it.
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pass.to, 0);
                glBindTexture(GL_TEXTURE_2D, pass.from);
                glUniform2f(glGetUniformLocation(p, "uStep"), pass.dx, pass.dy);
                glUniform1f(glGetUniformLocation(p, "uStrength"), pass.strength);
                glDrawArrays(GL_TRIANGLES, 0, 3);
            }
        } else {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d->scratch, 0);
            glUseProgram(d->smooth);
            glBindTexture(GL_TEXTURE_2D, in->id());
            glUniform1i(glGetUniformLocation(d->smooth, "uSrc"), 0);
            glUniform1f(glGetUniformLocation(d->smooth, "uStrength"), smooth);
            glUniform1f(glGetUniformLocation(d->smooth, "uRadius"), radius);
            glUniform1f(glGetUniformLocation(d->smooth, "uSigma"), sigma);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        source = d->scratch;
    }

    bool hasLut = false;
    if (strength(101) > 0.f && !whiten.path.isEmpty()) {
        // The table is uploaded only when the path changes. Whitening at 0 skips this block and
        // keeps the old table for when it returns.
        if (whiten.path != d->lutPath) {
            const QImage lut = d->materials->get(whiten.path);
            // Remembered even if loading failed, so the cache is not asked again on every frame.
            d->lutPath = whiten.path;
            if (!lut.isNull()) {
                if (!d->lutTexture)
                    glGenTextures(1, &d->lutTexture);
                glBindTexture(GL_TEXTURE_2D, d->lutTexture);
                glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
                // loadLut guarantees 512x512 in RGBA8888, so each row is 2048 bytes and fits the
                // alignment of 4.
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, lut.constBits());
                // Linear filtering blends between neighbouring red and green levels; the shader
                // blends the two blue tiles itself.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            } else if (d->lutTexture) {
                // The old table must go, or the new path would be drawn with the previous
                // material's colours. With no table, whitening falls back to the curve.
                glDeleteTextures(1, &d->lutTexture);
                d->lutTexture = 0;
            }
        }
        hasLut = d->lutTexture != 0;
    }

    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out->id(), 0);
    glUseProgram(d->finish);
    glActiveTexture(GL_TEXTURE1);
    // Without a table, uHasLut is 0 and the shader takes the curve branch, so nothing is sampled
    // from unit 1.
    glBindTexture(GL_TEXTURE_2D, hasLut ? d->lutTexture : 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    const GLuint p = d->finish;
    glUniform1i(glGetUniformLocation(p, "uSrc"), 0);
    glUniform1i(glGetUniformLocation(p, "uLut"), 1);
    glUniform1i(glGetUniformLocation(p, "uHasLut"), hasLut ? 1 : 0);
    // curve styles without a material: 0 bright, 1 strong, 2 natural
    const float beta = whiten.mode == 1 ? 6.f : whiten.mode == 2 ? 2.f : 3.5f;
    glUniform1f(glGetUniformLocation(p, "uWhiten"), strength(101));
    glUniform1f(glGetUniformLocation(p, "uWhitenBeta"), beta);
    glUniform1f(glGetUniformLocation(p, "uRedden"), strength(102));
    glUniform1f(glGetUniformLocation(p, "uContrast"), strength(601));
    glUniform1f(glGetUniformLocation(p, "uSaturation"), strength(602));
    glUniform1f(glGetUniformLocation(p, "uSharpen"), strength(603));
    glUniform1f(glGetUniformLocation(p, "uClear"), strength(604));
    glUniform1f(glGetUniformLocation(p, "uTone"), strength(607));
    glUniform1f(glGetUniformLocation(p, "uTemperature"), strength(608));
    glDrawArrays(GL_TRIANGLES, 0, 3);

    // Detached so that this framebuffer keeps no hold on out if its owner deletes the texture
    // later.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(oldFbo));
    glViewport(oldViewport[0], oldViewport[1], oldViewport[2], oldViewport[3]);
    // Recorded only after the draw, with the generations read at the start, so that the next call
    // compares against what was really used.
    d->drawnIn = in->id();
    d->drawnGeneration = generation;
    d->drawnOut = out->id();
    d->drawnParams = paramsGeneration;
    return true;
}

void StBeaufyEffect::clearCaches()
{
    d->lastFrame = -1;
    // Makes the next onRenderImage draw even for an unchanged picture. Stored parameters, the
    // uploaded table and the material cache are kept.
    d->drawnIn = 0;
}

void StBeaufyEffect::shareSources(StBeaufyEffect *other)
{
    // Only decoded images are shared; parameters and GL objects stay separate. The cache outlives
    // other if other is destroyed first.
    if (other && other != this)
        d->materials = other->d->materials;
}
