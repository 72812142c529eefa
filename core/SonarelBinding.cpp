// Hands the audio device library the engine's source functions when the core loads,
// so devices register and feed their records without linking the core.
#include "core/AudioSourceInfo.h"

#include "platform/sonarel/SonarelEngine.h"

namespace {

void *createSource(const QString &name)
{
    // The caller holds the source as an opaque pointer and gives it back to destroySource, which
    // deletes it under its real type.
    auto *src = new AudioSourceInfo;
    src->name = name;
    return src;
}

void destroySource(void *source)
{
    delete static_cast<AudioSourceInfo *>(source);
}

void setVolume(void *source, float volume)
{
    auto *src = static_cast<AudioSourceInfo *>(source);
    // The volume changes under the source's own mutex, so code holding that lock sees one value
    // throughout.
    QMutexLocker lock(&src->mutex);
    src->volume = volume;
}

void requestClear(void *source)
{
    // Raises a flag without taking the mutex; no data is cleared here.
    static_cast<AudioSourceInfo *>(source)->clear_requested = true;
}

void output(void *source, void *engine, const SonarelBlock &in)
{
    // The block borrows the device's plane pointers, so the samples are not copied here and must
    // stay valid during the call.
    AudioSourceBlock block;
    for (int i = 0; i < 8; ++i)
        block.data[i] = const_cast<uint8_t *>(in.data[i]);
    block.frames = in.frames;
    block.timestampNs = in.timestamp;
    block.speakers = in.speakers;
    block.format = in.format;
    block.samples_per_sec = in.samples_per_sec;
    core::AudioSourceOutputData(source, engine, block);
}

// The constructor of g_bind runs during static initialisation, so the hooks are set as the core
// loads.
struct Bind
{
    Bind()
    {
        SonarelEngineHooks hooks;
        hooks.createSource = createSource;
        hooks.destroySource = destroySource;
        hooks.setVolume = setVolume;
        hooks.requestClear = requestClear;
        hooks.ready = core::AudioSourceReady;
        hooks.output = output;
        hooks.clear = core::AudioSourceClearData;
        hooks.unload = core::AudioSourceUnload;
        sonarel::SetEngineHooks(hooks);
    }
} g_bind;

} // namespace
