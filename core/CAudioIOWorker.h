#pragma once

#include "core/AudioTypes.h"

#include <QObject>

struct AudioOutputContext;

// Runs the audio loop on the engine's audio thread.
class CAudioIOWorker : public QObject
{
    Q_OBJECT
public:
    explicit CAudioIOWorker(AudioOutputContext *context, QObject *parent = nullptr);

public slots:
    void DoWork();

private:
    static void deliverMixes(AudioOutputContext *ctx, AudioOutputData *data, uint64_t out_ts);

    AudioOutputContext *m_context = nullptr;
};
