#pragma once

#include "core/AudioTypes.h"

#include <cstddef>
#include <string>

struct video_output;
struct video_data;

// The push output: encodes the composed picture and mix 0 of the audio engine to
// H.264/AAC and pushes them as FLV over RTMP. Every call returns at once; connecting,
// writing, reconnecting and tearing down run on the output's own threads.
//
// Order of use: create; CAudioIOManager::OutputConnect(0, {2, 2, 44100}, receive_audio,
// handle); video_output_open, ffmpeg_output_set_video_output, video_output_connect(...,
// receive_video, handle); the settings; ffmpeg_output_start. At the end: detach the
// frame producer, OutputDisconnect, video_output_disconnect, ffmpeg_output_stop.

void *ffmpeg_output_create();
void ffmpeg_output_set_video_output(void *handle, video_output *output);
void ffmpeg_output_set_setting(void *handle, const char *key, const char *value);
bool ffmpeg_output_start(void *handle);
bool ffmpeg_output_active(const void *handle);
void ffmpeg_output_stop(void *handle);
void *ffmpeg_output_destroy(void *handle);
void ffmpeg_output_push_url_change(void *handle, const char *url);

void receive_video(void *handle, video_data *frame);
void receive_audio(void *handle, size_t mix, OriginAudioData *block);

// Scheme, host and at most the first path segment, then "/<redacted>".
std::string redact_endpoint(const char *address);
