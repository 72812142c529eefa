#pragma once

#include "core/AudioMixStages.h"
#include "core/AudioTypes.h"
#include "core/Singleton.h"

#include <QList>
#include <QMutex>

struct AudioOutputContext;
struct AudioSourceInfo;
class CAudioIOWorker;

// The process-wide mixer: a 1024-frame tick on its own thread mixes every source
// into six mixes and hands each mix, converted, to its connected outputs.
class CAudioIOManager : public Singleton<CAudioIOManager>
{
    friend class Singleton<CAudioIOManager>;
    friend class CAudioIOWorker;

public:
    ~CAudioIOManager() override;

    AudioOutputContextResult Open(const AudioOutputInfo &info);
    void Close();

    size_t GetBlockSize();
    size_t GetPlanes();
    size_t GetChannels();
    uint32_t GetSampleRate();
    AudioOutputInfo GetOutputInfo();

    bool OutputConnect(size_t mix, const AudioConvertInfo *conv,
                       AudioOutputCallback const &callback, void *param);
    void OutputDisconnect(size_t mix, AudioOutputCallback const &callback, void *param);

    void AddSourceInfo(void *source);
    void RemoveSourceInfo(void *source);

private:
    CAudioIOManager() = default;

    bool DefaultAudioCallback(void *param, uint64_t start, uint64_t end, uint64_t *out_ts,
                              uint32_t mixers, AudioOutputData *mixes);
    void stopThread();
    void resetSourceStats();

    SpeakerLayout m_speakers = SpeakerLayout::Unknown;
    AudioFormat m_format = AudioFormat::Unknown;
    uint32_t m_samplesPerSec = 0;
    AudioOutputContext *m_context = nullptr;
    CAudioIOWorker *m_worker = nullptr;
    QList<AudioSourceInfo *> m_sources;
    QMutex m_sourcesMutex;
    audiomix::MixDelay m_mixDelay; // the sources' capture-to-mix lag, source-list mutex
};
