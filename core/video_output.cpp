/*
 * Passes pictures from one producer to a list of consumers through a ring of slots allocated on
 * opening. The producer locks a slot, writes its planes and unlocks it, which posts a semaphore;
 * the delivery thread wakes for that post and calls the consumers that are due, once for each copy
 * the slot's count asks for. One mutex guards the ring and another the consumer list, so filling,
 * comparing and converting pixels does not hold up the ring. A separate clock turns the producer's
 * timestamps into the time and count to lock with. Closing stops the thread before anything it
 * uses is freed.
 */
#include "core/video_output.h"

#include "core/video_scaler.h"

#include <util/base.h>
#include <util/bmem.h>
#include <util/threading.h>

#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The slot array has this fixed length, so a larger cache_size is cut down to it on opening.
constexpr size_t kMaxCache = 16;

struct cache_slot
{
    video_data frame;
    // How many of the copies in count stand for pictures dropped on a full ring; each moves into
    // skipped_frames as it is delivered.
    int32_t skipped;
    // Deliveries still to make, the running one included. It can grow during delivery, when the
    // ring is full and this slot is the newest.
    int32_t count;
    bool repeat; // the picture is the one before it again
};

struct video_connection
{
    video_scale_info conversion;
    // Null when the consumer takes the output's own format and size; the slot's planes then go to
    // it directly and frames stays empty.
    video_scaler *scaler;
    // Targets for converted pictures, used in turn, so the planes given to a callback are not
    // written over by the next two conversions.
    video_frame frames[3];
    int32_t cur_frame;
    uint32_t frame_rate_divisor;
    int32_t counter;
    video_output_callback callback;
    void *param;
};

} // namespace

struct video_output
{
    video_output_info info;
    pthread_t thread;
    // Guards the queue positions and the slots' bookkeeping. It is released while pixels are
    // written, compared or delivered.
    pthread_mutex_t frame_mutex;
    std::atomic<bool> stop;
    sem_t wake;
    uint64_t frame_time;
    std::atomic<int32_t> skipped_frames;
    std::atomic<int32_t> total_frames;
    std::atomic<int32_t> repeated_frames; // went out showing the picture before again
    // Guards the consumer list and is held through the callbacks, so another thread that
    // disconnects a consumer waits for the delivery under way.
    pthread_mutex_t connection_mutex;
    std::vector<video_connection> connections;
    // Slots not queued. A slot being filled still counts here until it is published; one being
    // delivered counts again only after its last copy.
    size_t available;
    size_t first_queued;
    size_t last_queued;
    size_t cache_highwater;
    // bytes of each plane a picture fills (the rows' padding is never written)
    size_t plane_bytes[MAX_AV_PLANES];
    // The slot of the picture published last, whose bytes a new picture is compared
    // with: the ring never hands it out again before the next one is published.
    bool published = false;
    size_t last_published = 0;
    bool filling = false; // between lock and unlock
    cache_slot cache[kMaxCache];
    std::atomic<bool> connected;

    bool threadStarted = false;
    bool joined = false;
};

namespace {

struct PlaneLayout
{
    int planes = 0;
    uint32_t linesize[MAX_AV_PLANES] = {};
    uint32_t rows[MAX_AV_PLANES] = {};
};

// Works out tightly packed rows; out is written only on success. At 640x480, NV12 gives planes of
// 640x480 and 640x240 bytes, and I420 gives 640x480 and twice 320x240.
bool layoutFor(video_format format, uint32_t width, uint32_t height, PlaneLayout *out)
{
    PlaneLayout l;
    switch (format) {
    case VIDEO_FORMAT_NV12:
        // The chroma plane holds width bytes of height / 2 rows; an odd size would
        // make the producer's tightly packed chroma overrun it.
        if ((width & 1) || (height & 1))
            return false;
        l.planes = 2;
        l.linesize[0] = width; l.rows[0] = height;
        l.linesize[1] = width; l.rows[1] = height / 2;
        break;
    case VIDEO_FORMAT_I420:
        if ((width & 1) || (height & 1))
            return false;
        l.planes = 3;
        l.linesize[0] = width; l.rows[0] = height;
        l.linesize[1] = width / 2; l.rows[1] = height / 2;
        l.linesize[2] = width / 2; l.rows[2] = height / 2;
        break;
    case VIDEO_FORMAT_I444:
        l.planes = 3;
        for (int i = 0; i < 3; ++i) {
            l.linesize[i] = width;
            l.rows[i] = height;
        }
        break;
    case VIDEO_FORMAT_Y800:
        l.planes = 1;
        l.linesize[0] = width; l.rows[0] = height;
        break;
    case VIDEO_FORMAT_YVYU:
    case VIDEO_FORMAT_YUY2:
    case VIDEO_FORMAT_UYVY:
        // Two neighbouring pixels share their chroma in four bytes, hence the even width. Rows do
        // not share chroma, so the height may be odd.
        if (width & 1)
            return false;
        l.planes = 1;
        l.linesize[0] = width * 2; l.rows[0] = height;
        break;
    case VIDEO_FORMAT_RGBA:
    case VIDEO_FORMAT_BGRA:
    case VIDEO_FORMAT_BGRX:
        l.planes = 1;
        l.linesize[0] = width * 4; l.rows[0] = height;
        break;
    default:
        return false;
    }
    *out = l;
    return true;
}

} // namespace

bool video_frame_init(video_frame *frame, video_format format, uint32_t width, uint32_t height)
{
    // Cleared before the layout is tried, so after a refusal data[0] is null and not a stray
    // pointer for video_frame_free to release.
    memset(frame, 0, sizeof(*frame));
    PlaneLayout l;
    if (!layoutFor(format, width, height, &l))
        return false;
    size_t total = 0;
    size_t offsets[MAX_AV_PLANES] = {};
    for (int i = 0; i < l.planes; ++i) {
        offsets[i] = total;
        // Each plane's size is rounded up to a multiple of 32, which keeps the next plane's offset
        // aligned. I420 at 100x50 has planes of 5000, 1250 and 1250 bytes, so the offsets are 0,
        // 5024 and 6304 and the total is 7584.
        total += (size_t(l.linesize[i]) * l.rows[i] + 31) & ~size_t(31);
    }
    auto *block = static_cast<uint8_t *>(bmalloc(total));
    for (int i = 0; i < l.planes; ++i) {
        frame->data[i] = block + offsets[i];
        frame->linesize[i] = l.linesize[i];
    }
    return true;
}

void video_frame_free(video_frame *frame)
{
    if (!frame)
        return;
    // data[0] is the start of the one block, so the other planes go with it.
    bfree(frame->data[0]);
    memset(frame, 0, sizeof(*frame));
}

namespace {

// Delivers one copy of the oldest queued slot and returns true when it was the last. The planes
// can be read without frame_mutex because the producer is not handed a queued slot; it may only
// raise count and skipped.
bool deliver_cached_frame(video_output *video)
{
    pthread_mutex_lock(&video->frame_mutex);
    cache_slot *slot = &video->cache[video->first_queued];
    if (slot->repeat) {
        // Cleared after the first delivery, since further copies are counted at the end of this
        // function. An unchanged picture with count 3 thus adds 1 + 2 = 3 repeats.
        slot->repeat = false;
        ++video->repeated_frames;
    }
    pthread_mutex_unlock(&video->frame_mutex);

    pthread_mutex_lock(&video->connection_mutex);
    for (video_connection &c : video->connections) {
        // Each consumer gets its own pointers and timestamp, so replacing the planes with
        // converted ones does not affect the next consumer.
        video_data copy = slot->frame;
        const bool due = c.counter == 0;
        // The counter moves on for every delivery, sent or not. With a divisor of 3 a consumer
        // gets the 1st, 4th and 7th delivery after it connected.
        if (++c.counter == int32_t(c.frame_rate_divisor))
            c.counter = 0;
        if (!due)
            continue;
        if (c.scaler) {
            c.cur_frame = (c.cur_frame + 1) % 3;
            video_frame &out = c.frames[c.cur_frame];
            if (!video_scaler_scale(c.scaler, out.data, out.linesize, copy.data, copy.linesize)) {
                blog(LOG_WARNING, "video-io: Could not scale frame!");
                continue;
            }
            memcpy(copy.data, out.data, sizeof(copy.data));
            memcpy(copy.linesize, out.linesize, sizeof(copy.linesize));
        }
        c.callback(c.param, &copy);
    }
    pthread_mutex_unlock(&video->connection_mutex);

    pthread_mutex_lock(&video->frame_mutex);
    // The next copy of this picture belongs one frame later on the consumers' timeline.
    slot->frame.timestamp += video->frame_time;
    // Decided only now, under the lock, because the producer may have added copies while the
    // callbacks ran.
    bool complete = --slot->count <= 0;
    if (complete) {
        if (++video->first_queued == video->info.cache_size)
            video->first_queued = 0;
        if (++video->available == video->info.cache_size) {
            // Drained: the next picture takes the first slot that is not this one, so
            // a steady push touches two frames of the cache, not all of them in turn.
            // A slot the producer is filling is taken already: the ring goes on there.
            const size_t done = size_t(slot - video->cache);
            if (!video->filling)
                video->first_queued = done == 0 && video->info.cache_size > 1 ? 1 : 0;
            video->last_queued = video->first_queued;
        }
    } else {
        // a copy for a slot the producer left empty, or for a picture it had to drop
        // because the encoder fell behind: the viewer sees this picture again either way
        if (slot->skipped > 0) {
            // A picture locked with count 1, followed by one drop of count 1, has count 2 and
            // skipped 1: its first delivery lands here and adds one skipped and one repeated
            // frame, its second completes the slot.
            --slot->skipped;
            ++video->skipped_frames;
        }
        ++video->repeated_frames;
    }
    pthread_mutex_unlock(&video->frame_mutex);
    return complete;
}

void *video_output_thread(void *param)
{
    auto *video = static_cast<video_output *>(param);
    os_set_thread_name("video-io: video thread");
    for (;;) {
        int rc;
        do {
            // A signal can interrupt the wait without a post; going on then would deliver a slot
            // that was not published.
            rc = sem_wait(&video->wake);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0 || video->stop)
            break;
        // One post stands for one slot, so all its copies go out on this wake, back to back. A
        // stop request breaks off the remaining copies.
        while (!video->stop && !deliver_cached_frame(video))
            ++video->total_frames;
        // Counts the completing delivery, which the loop above leaves out: a count of 3 adds two
        // there and one here.
        ++video->total_frames;
    }
    blog(LOG_INFO, "video-io: Video thread exit");
    return nullptr;
}

bool initRecursive(pthread_mutex_t *mutex)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const bool ok = pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// Maps colour spaces that need no conversion between them to one value, so that connecting
// compares equal for sRGB and 709, and for HLG and PQ.
int normalColorspace(int cs)
{
    if (cs == VIDEO_CS_SRGB)
        return VIDEO_CS_709;
    if (cs == VIDEO_CS_2100_HLG)
        return VIDEO_CS_2100_PQ;
    return cs;
}

} // namespace

// Returns 0 on success, -1 for bad arguments or a format or size without a layout, and -2 when a
// mutex, the semaphore or the thread cannot be created. out is set only on success.
int video_output_open(video_output **out, video_output_info *info)
{
    if (!out || !info || info->fps_num == 0 || info->fps_den == 0 || info->width == 0
        || info->height == 0)
        return -1;
    PlaneLayout layout;
    if (!layoutFor(info->format, info->width, info->height, &layout)) {
        // An NV12 picture of odd size has no room for its last chroma row.
        blog(LOG_ERROR, "video-io: unsupported format or size: format=%d size=%ux%u",
             int(info->format), info->width, info->height);
        return -1;
    }

    auto *video = new video_output{};
    // A plain copy: name remains the caller's pointer, not a copy of the text.
    video->info = *info;
    // Whole milliseconds, rounded down: 30/1 gives 33 and 60/1 gives 16. video_frame_clock_place
    // allows for the lost fraction.
    video->frame_time = uint64_t(info->fps_den) * 1000 / info->fps_num;
    for (int i = 0; i < layout.planes; ++i)
        video->plane_bytes[i] = size_t(layout.linesize[i]) * layout.rows[i];

    bool frameMutex = false, connMutex = false, sem = false;
    frameMutex = initRecursive(&video->frame_mutex);
    if (frameMutex)
        connMutex = initRecursive(&video->connection_mutex);
    if (connMutex)
        sem = sem_init(&video->wake, 0, 0) == 0;
    if (sem)
        video->threadStarted =
            pthread_create(&video->thread, nullptr, video_output_thread, video) == 0;
    if (!video->threadStarted) {
        if (sem)
            sem_destroy(&video->wake);
        if (connMutex)
            pthread_mutex_destroy(&video->connection_mutex);
        if (frameMutex)
            pthread_mutex_destroy(&video->frame_mutex);
        delete video;
        return -2;
    }

    // The thread is already running but sleeps on wake until a picture is published, so the slots
    // can still be set up here.
    pthread_mutex_lock(&video->frame_mutex);
    video->info.cache_size = std::min(video->info.cache_size, kMaxCache);
    for (size_t i = 0; i < video->info.cache_size; ++i) {
        video_frame f;
        video_frame_init(&f, info->format, info->width, info->height);
        memcpy(video->cache[i].frame.data, f.data, sizeof(f.data));
        memcpy(video->cache[i].frame.linesize, f.linesize, sizeof(f.linesize));
    }
    video->available = video->info.cache_size;
    pthread_mutex_unlock(&video->frame_mutex);

    blog(LOG_INFO, "video-io: Video output opened: %ux%u @ %u/%u", info->width, info->height,
         info->fps_num, info->fps_den);
    *out = video;
    return 0;
}

// Pictures still queued are not played out. Must not be called from a consumer's callback, which
// runs on the very thread joined here.
void video_output_stop(video_output *video)
{
    if (!video || video->joined)
        return;
    // Set before the post, so the thread sees it on waking and does not take the post for a new
    // picture.
    video->stop = true;
    sem_post(&video->wake);
    pthread_join(video->thread, nullptr);
    video->joined = true;
    blog(LOG_INFO, "video-io: pthread join, Video output stopped");
}

void video_output_close(video_output *video)
{
    if (!video)
        return;
    // The thread must be gone first: it uses the scalers, frames and slots released below.
    video_output_stop(video);
    pthread_mutex_lock(&video->connection_mutex);
    for (video_connection &c : video->connections) {
        video_scaler_destroy(c.scaler);
        for (video_frame &f : c.frames)
            video_frame_free(&f);
    }
    video->connections.clear();
    video->connections.shrink_to_fit();
    pthread_mutex_unlock(&video->connection_mutex);
    for (size_t i = 0; i < video->info.cache_size; ++i)
        bfree(video->cache[i].frame.data[0]);
    sem_destroy(&video->wake);
    pthread_mutex_destroy(&video->connection_mutex);
    pthread_mutex_destroy(&video->frame_mutex);
    delete video;
}

bool video_output_connect(video_output *video, const video_scale_info *conversion,
                          void (*callback)(void *, video_data *), void *param)
{
    return video_output_connect2(video, conversion, 1, callback, param);
}

bool video_output_connect2(video_output *video, const video_scale_info *conversion,
                           uint32_t divisor, void (*callback)(void *, video_data *), void *param)
{
    if (!video || !callback || divisor == 0)
        return false;
    pthread_mutex_lock(&video->connection_mutex);
    // Callback and param together identify a consumer, and disconnecting finds it by them, so the
    // same pair is refused twice.
    for (const video_connection &c : video->connections) {
        if (c.callback == callback && c.param == param) {
            pthread_mutex_unlock(&video->connection_mutex);
            return false;
        }
    }

    video_connection conn{};
    conn.frame_rate_divisor = divisor;
    conn.callback = callback;
    conn.param = param;
    const video_output_info &info = video->info;
    if (conversion) {
        conn.conversion = *conversion;
        if (conn.conversion.width == 0)
            conn.conversion.width = info.width;
        if (conn.conversion.height == 0)
            conn.conversion.height = info.height;
    } else {
        conn.conversion = {info.format, info.width, info.height, info.range, info.colorspace};
    }

    const video_scale_info &want = conn.conversion;
    bool needed = want.width != info.width || want.height != info.height
        || want.format != info.format;
    // Only full range differs from the rest; default and partial count as the same.
    if ((want.range == VIDEO_RANGE_FULL) != (info.range == VIDEO_RANGE_FULL))
        needed = true;
    // A default on either side means no stated colour space, so it does not ask for a conversion
    // by itself.
    if (want.colorspace != VIDEO_CS_DEFAULT && info.colorspace != VIDEO_CS_DEFAULT
        && normalColorspace(want.colorspace) != normalColorspace(info.colorspace))
        needed = true;

    if (needed) {
        const video_scale_info from{info.format, info.width, info.height, info.range,
                                    info.colorspace};
        const int rc = video_scaler_create(&conn.scaler, &want, &from,
                                           VIDEO_SCALE_FAST_BILINEAR);
        bool framesOk = rc == VIDEO_SCALER_SUCCESS;
        for (int i = 0; framesOk && i < 3; ++i)
            framesOk = video_frame_init(&conn.frames[i], want.format, want.width, want.height);
        if (!framesOk) {
            // rc is still success when the scaler was made but a frame could not be laid out, as
            // for an odd I420 size; that is logged as a bad conversion too.
            blog(LOG_ERROR, rc == VIDEO_SCALER_BAD_CONVERSION || rc == VIDEO_SCALER_SUCCESS
                     ? "video_input_init: Bad scale conversion type"
                     : "video_input_init: Failed to create scaler");
            video_scaler_destroy(conn.scaler);
            for (video_frame &f : conn.frames)
                video_frame_free(&f);
            pthread_mutex_unlock(&video->connection_mutex);
            return false;
        }
    }

    // The counters cover the time from the first consumer to the last one leaving; a consumer that
    // joins others leaves them running.
    if (video->connections.empty()) {
        video->skipped_frames = 0;
        video->total_frames = 0;
        video->repeated_frames = 0;
        video->connected = true;
    }
    // The list's copy now owns the scaler and frames; conn has no destructor that would release
    // them.
    video->connections.push_back(conn);
    pthread_mutex_unlock(&video->connection_mutex);
    return true;
}

// Once this returns on another thread, the callback is no longer running and will not be called
// again for this connection.
bool video_output_disconnect2(video_output *video, void (*callback)(void *, video_data *),
                              void *param)
{
    if (!video || !callback)
        return false;
    pthread_mutex_lock(&video->connection_mutex);
    auto it = std::find_if(video->connections.begin(), video->connections.end(),
                           [&](const video_connection &c) {
                               return c.callback == callback && c.param == param;
                           });
    if (it == video->connections.end()) {
        pthread_mutex_unlock(&video->connection_mutex);
        return false;
    }
    video_scaler_destroy(it->scaler);
    for (video_frame &f : it->frames)
        video_frame_free(&f);
    video->connections.erase(it);
    if (video->connections.empty()) {
        video->connected = false;
        const long skipped = video->skipped_frames;
        const long total = video->total_frames;
        if (skipped > 0)
            blog(LOG_INFO,
                 "Video stopped, number of skipped frames due to encoding lag: %ld/%ld (%0.1f%%)",
                 skipped, total, total ? double(skipped) / double(total) * 100.0 : 0.0);
    }
    pthread_mutex_unlock(&video->connection_mutex);
    return true;
}

void video_output_disconnect(video_output *video, void (*callback)(void *, video_data *),
                             void *param)
{
    video_output_disconnect2(video, callback, param);
}

bool video_output_active(const video_output *video)
{
    return video && video->connected;
}

// Points into the output, so it is valid only until closing. Its cache_size is the capped one.
const video_output_info *video_output_get_info(const video_output *video)
{
    return video ? &video->info : nullptr;
}

// On true, frame points at the slot's own planes, and the producer must fill them and call
// video_output_unlock_frame. On false there is nothing to fill or unlock.
bool video_output_lock_frame(video_output *video, video_frame *frame, int count,
                             uint64_t timestamp)
{
    if (!video || !frame)
        return false;
    pthread_mutex_lock(&video->frame_mutex);
    if (video->available == 0) {
        if (video->info.cache_size > 0) {
            cache_slot &newest = video->cache[video->last_queued];
            // The newest picture takes over the time of the dropped one, so consumers still
            // receive the same number of frames.
            newest.count += count;
            newest.skipped += count;
        }
        pthread_mutex_unlock(&video->frame_mutex);
        return false;
    }
    // When nothing is queued, last_queued already names the free slot to use; otherwise that slot
    // is taken and the next one follows, wrapping at the end.
    if (video->available != video->info.cache_size) {
        if (++video->last_queued == video->info.cache_size)
            video->last_queued = 0;
    }
    cache_slot &slot = video->cache[video->last_queued];
    slot.frame.timestamp = timestamp;
    slot.count = count;
    slot.skipped = 0;
    slot.repeat = false;
    video->filling = true;
    memcpy(frame->data, slot.frame.data, sizeof(frame->data));
    memcpy(frame->linesize, slot.frame.linesize, sizeof(frame->linesize));
    pthread_mutex_unlock(&video->frame_mutex);
    return true;
}

// Call once after each lock that returned true: it publishes whatever slot last_queued names.
void video_output_unlock_frame(video_output *video)
{
    if (!video)
        return;
    // Whether the picture is new is told by its bytes: a source that brought a frame
    // showing what it showed before, or a picture made again of unchanged sources, is a
    // repeat for the viewer as much as a slot the producer left empty. The slot compared
    // with is never written before this one is published, nor is this one read: no lock.
    pthread_mutex_lock(&video->frame_mutex);
    const size_t slot = video->last_queued;
    // There is nothing to compare for the first picture, nor with a cache of one slot, where the
    // new picture has overwritten the old. Both count as new.
    const bool compare = video->published && video->last_published != slot;
    const video_data before = video->cache[video->last_published].frame;
    const video_data now = video->cache[slot].frame;
    pthread_mutex_unlock(&video->frame_mutex);
    bool same = compare;
    for (int i = 0; same && i < MAX_AV_PLANES && now.data[i]; ++i)
        same = memcmp(before.data[i], now.data[i], video->plane_bytes[i]) == 0;

    pthread_mutex_lock(&video->frame_mutex);
    video->cache[slot].repeat = same;
    video->filling = false;
    video->published = true;
    video->last_published = slot;
    --video->available;
    video->cache_highwater =
        std::max(video->cache_highwater, video->info.cache_size - video->available);
    // Posted after the slot is counted as queued, because the thread takes a post as proof that
    // first_queued holds a picture.
    sem_post(&video->wake);
    pthread_mutex_unlock(&video->frame_mutex);
}

// Rounds the timestamp to the nearest slot and gives the picture every slot since the last one, up
// to a limit. At 30 fps, a picture at 133 ms after one in slot 0 falls in slot 4: it is locked
// with time 33 and count 4 and covers slots 1 to 4. The outputs are written only on true.
bool video_frame_clock_place(video_frame_clock *clock, const video_output_info *info,
                             uint64_t timestamp, uint64_t *slot_timestamp, int *count)
{
    if (!clock || !info || info->fps_num == 0 || info->fps_den == 0 || !slot_timestamp || !count)
        return false;
    const uint64_t num = info->fps_num, den = info->fps_den;
    // The totals in the clock carry on over a restart; only the slots begin again at 0.
    if (clock->last_slot < 0 || timestamp < clock->first) {
        // the first picture, or a producer clock that went back: a new start
        clock->first = timestamp;
        clock->last_slot = -1;
    }
    const auto slotTime = [clock, num, den](int64_t n) {
        // Computed from first each time, so rounding does not add up: at 30 fps slots 1, 2 and 3
        // begin at 33, 67 and 100 ms.
        return clock->first + (uint64_t(n) * 1000 * den + num / 2) / num;
    };
    // Adding half a frame rounds to the nearest slot: at 30 fps, 49 ms gives slot 1 and 50 ms
    // gives slot 2.
    const int64_t slot = int64_t(((timestamp - clock->first) * num + 500 * den) / (1000 * den));
    if (slot <= clock->last_slot) {
        ++clock->dropped;
        return false;
    }
    // Repeats advance by the whole-millisecond frame time, which falls behind the
    // exact slot a little each time: at most a quarter of a frame over a run.
    const uint64_t lag = 1000 * den - (den * 1000 / num) * num; // per repeat, in 1/num ms
    // At 30 fps lag is 1000 - 33 * 30 = 10, so most is 250 / 10 + 1 = 26: 25 repeats fall 250/30,
    // about 8.3 ms, behind. At 25 fps a frame is exactly 40 ms, lag is 0 and one second's worth,
    // 25, is the limit.
    const int64_t most = lag > 0 ? int64_t(250 * den / lag) + 1 : int64_t(num / den);
    const int64_t gap = slot - clock->last_slot;
    const int64_t copies = std::min(gap, std::min<int64_t>(most, int64_t(num / den) + 1));
    // After a stall of two seconds at 30 fps the gap is 60 slots: 26 are covered, ending at the
    // picture's own, and the 34 before them stay empty and count as dropped.
    clock->dropped += uint32_t(gap - copies);
    clock->repeated += uint32_t(copies - 1);
    ++clock->pictures;
    clock->last_slot = slot;
    *slot_timestamp = slotTime(slot - copies + 1);
    *count = int(copies);
    return true;
}

uint64_t video_output_get_frame_time(const video_output *video)
{
    return video ? video->frame_time : 0;
}

// True as soon as a stop is requested, which can be before the thread has ended. A null output
// counts as stopped.
bool video_output_stopped(video_output *video)
{
    return !video || video->stop;
}

video_format video_output_get_format(const video_output *video)
{
    return video ? video->info.format : VIDEO_FORMAT_NONE;
}

uint32_t video_output_get_width(const video_output *video)
{
    return video ? video->info.width : 0;
}

uint32_t video_output_get_height(const video_output *video)
{
    return video ? video->info.height : 0;
}

double video_output_get_frame_rate(const video_output *video)
{
    if (!video || video->info.fps_den == 0)
        return 0.0;
    return double(video->info.fps_num) / double(video->info.fps_den);
}

// Needs an open output, as do the counter functions below; null is not accepted here.
uint32_t video_output_get_repeated_frames(const video_output *video)
{
    return uint32_t(video->repeated_frames.load());
}

uint32_t video_output_get_skipped_frames(const video_output *video)
{
    return uint32_t(video->skipped_frames.load());
}

uint32_t video_output_get_total_frames(const video_output *video)
{
    return uint32_t(video->total_frames.load());
}

// Returns the most slots queued at once since the last call and starts again from those queued
// now, not from zero: with a peak of 3 and one still queued it returns 3 and the next mark begins
// at 1.
uint32_t video_output_take_cache_highwater(video_output *video)
{
    pthread_mutex_lock(&video->frame_mutex);
    const size_t mark = video->cache_highwater;
    video->cache_highwater = video->info.cache_size - video->available;
    pthread_mutex_unlock(&video->frame_mutex);
    return uint32_t(mark);
}
