#include "platform/utility/LogWrapper.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Lines wait in a channel's buffer until it holds this much, a second passes, a line at
// fatal or critical level arrives, or someone flushes.
constexpr size_t kFlushBytes = 64 * 1024;
constexpr auto kFlushPeriod = std::chrono::seconds(1);

// A file of one run stops growing here: one very long run, or one caller that logs
// without end, must not fill the disk. 0: no limit.
std::atomic<size_t> g_maxFileBytes{LogWrapper::kDefaultMaxFileBytes};

struct Channel
{
    std::atomic<int> level{LogWrapper::Debug};

    // Appending takes only bufferMutex, a few hundred nanoseconds; the disk write takes
    // ioMutex. The writer takes ioMutex before it lets go of bufferMutex, so blocks
    // reach the file in the order they left the buffer.
    std::mutex bufferMutex;
    std::string buffer;

    std::mutex ioMutex;
    int fd = -1; // -1: the file could not be opened, or the channel is closed
    size_t fileBytes = 0; // the file's size, under ioMutex
    bool capped = false;  // the size limit was reached and said so in the file
    size_t lostBytes = 0; // refused by the disk since the last write that worked (ioMutex)
    int lostErrno = 0;
    bool cutLine = false; // the file ends inside a line (ioMutex)
    std::atomic<bool> open{false}; // lines for a channel without a file are dropped early

    void writeOut(std::unique_lock<std::mutex> &bufferLock)
    {
        std::unique_lock<std::mutex> io(ioMutex);
        writeLocked(bufferLock);
    }

    // While another thread is writing a block, a writer that only filled the buffer
    // does not wait for that disk: the buffer grows a little and goes out next time.
    void tryWriteOut(std::unique_lock<std::mutex> &bufferLock)
    {
        std::unique_lock<std::mutex> io(ioMutex, std::try_to_lock);
        if (io.owns_lock())
            writeLocked(bufferLock);
    }

    // Caller holds ioMutex and, in bufferLock, bufferMutex.
    void writeLocked(std::unique_lock<std::mutex> &bufferLock)
    {
        std::string block;
        block.swap(buffer);
        bufferLock.unlock();
        if (fd < 0 || !fitToSizeLimit(block))
            return;
        // A full disk loses lines, not the program; once the disk takes lines again
        // the file says how much is missing, on a line of its own.
        if (lostBytes > 0) {
            char note[160];
            const int n = std::snprintf(note, sizeof note,
                                        "%s[LogWrapper] %zu bytes of log lines lost: write failed errno=%d\n",
                                        cutLine ? "\n" : "", lostBytes, lostErrno);
            if (!writeAll(note, size_t(std::max(n, 0)))) {
                lostBytes += block.size();
                return;
            }
            lostBytes = 0;
            cutLine = false;
        }
        writeAll(block.data(), block.size());
    }

    // Caller holds ioMutex. What the disk refused is counted in lostBytes.
    bool writeAll(const char *p, size_t left)
    {
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                lostErrno = errno;
                lostBytes += left;
                return false;
            }
            if (n > 0)
                cutLine = p[n - 1] != '\n';
            p += n;
            left -= size_t(n);
            fileBytes += size_t(n);
        }
        return true;
    }

    // Caller holds ioMutex. Whole lines up to the limit, then one line that tells of
    // it; false when nothing more goes to the file.
    bool fitToSizeLimit(std::string &block)
    {
        const size_t limit = g_maxFileBytes.load(std::memory_order_relaxed);
        if (limit == 0 || fileBytes + block.size() <= limit)
            return true;
        if (capped)
            return false;
        capped = true;
        const size_t room = limit > fileBytes ? limit - fileBytes : 0;
        const size_t lastBreak = room > 0 ? block.rfind('\n', room - 1) : std::string::npos;
        block.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
        block += "[LogWrapper] this file reached its size limit of " + std::to_string(limit)
                 + " bytes; later lines of this run are dropped\n";
        return true;
    }

    void flush()
    {
        std::unique_lock<std::mutex> lock(bufferMutex);
        if (buffer.empty())
            return;
        writeOut(lock);
    }

    void close()
    {
        open.store(false);
        flush();
        std::lock_guard<std::mutex> io(ioMutex);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

using ChannelPtr = std::shared_ptr<Channel>;

struct Registry
{
    std::shared_mutex mutex; // guards channels; writers of lines take it shared
    std::unordered_map<std::string, ChannelPtr> channels;

    std::mutex flusherMutex;
    std::condition_variable flusherWake;
    std::thread flusher;
    bool flusherStop = false;

    ChannelPtr find(const std::string &name)
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        auto it = channels.find(name);
        return it == channels.end() ? nullptr : it->second;
    }

    std::vector<ChannelPtr> all()
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        std::vector<ChannelPtr> out;
        for (auto &entry : channels)
            out.push_back(entry.second);
        return out;
    }
};

Registry &registry()
{
    // Never destroyed: other threads may still log while static objects go away.
    static Registry *r = new Registry;
    return *r;
}

void flushAll()
{
    for (const ChannelPtr &channel : registry().all())
        channel->flush();
}

void flusherLoop()
{
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.flusherMutex);
    while (!r.flusherStop) {
        r.flusherWake.wait_for(lock, kFlushPeriod);
        lock.unlock();
        flushAll();
        lock.lock();
    }
}

void stopFlusher()
{
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.flusherMutex);
        if (!r.flusher.joinable())
            return;
        r.flusherStop = true;
    }
    r.flusherWake.notify_all();
    r.flusher.join();
}

void startFlusher()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.flusherMutex);
    if (r.flusher.joinable())
        return;
    r.flusherStop = false;
    r.flusher = std::thread(flusherLoop);
}

int openLogFile(const std::wstring &path)
{
    const QByteArray name = QFile::encodeName(QString::fromStdWString(path));
    if (name.isEmpty())
        return -1;
    // The user's alone: logs tell what the streamer did.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Not through Qt: the message handler may lead back here.
        std::fprintf(stderr, "[LogWrapper] cannot open log file errno=%d\n", errno);
    }
    return fd;
}

char levelMark(int level)
{
    static const char marks[] = {'D', 'I', 'W', 'F', 'C'};
    if (level < LogWrapper::Debug)
        level = LogWrapper::Debug;
    if (level > LogWrapper::Critical)
        level = LogWrapper::Critical;
    return marks[level - 1];
}

// "2026-12-21 16:20:01.123 [I] [4711] "
size_t formatPrefix(char *out, size_t size, int level)
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local {};
    ::localtime_r(&ts.tv_sec, &local);
    const long tid = long(::syscall(SYS_gettid));
    const int n = std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%c] [%ld] ",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, local.tm_sec,
                                int(ts.tv_nsec / 1000000), levelMark(level), tid);
    return n > 0 ? std::min(size_t(n), size - 1) : 0;
}

// Qt's own atexit-time messages and a program that never calls Uninit still get their
// buffered lines written.
void flushAtExit()
{
    flushAll();
}

} // namespace

void LogWrapper::Init(const std::vector<std::pair<std::string, std::wstring>> &channels)
{
    static std::once_flag atexitOnce;
    std::call_once(atexitOnce, [] { std::atexit(flushAtExit); });

    Registry &r = registry();
    std::vector<ChannelPtr> replaced;
    {
        std::unique_lock<std::shared_mutex> lock(r.mutex);
        for (const auto &entry : channels) {
            auto channel = std::make_shared<Channel>();
            channel->fd = openLogFile(entry.second);
            struct stat st {};
            if (channel->fd >= 0 && ::fstat(channel->fd, &st) == 0)
                channel->fileBytes = size_t(st.st_size);
            channel->open.store(channel->fd >= 0);
            ChannelPtr &slot = r.channels[entry.first];
            if (slot)
                replaced.push_back(slot);
            slot = channel;
        }
    }
    for (const ChannelPtr &old : replaced)
        old->close();
    startFlusher();
}

void LogWrapper::SetMaxFileBytes(size_t bytes)
{
    g_maxFileBytes.store(bytes, std::memory_order_relaxed);
}

void LogWrapper::SetLogLevel(const std::string &channel, int level)
{
    if (ChannelPtr c = registry().find(channel))
        c->level.store(level, std::memory_order_relaxed);
}

void LogWrapper::WriteLogA(const std::string &channel, int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLogV(channel, level, format, args);
    va_end(args);
}

void LogWrapper::WriteLogV(const std::string &channel, int level, const char *format,
                           va_list args)
{
    if (!format)
        return;
    const ChannelPtr c = registry().find(channel);
    if (!c || !c->open.load(std::memory_order_relaxed)
        || level < c->level.load(std::memory_order_relaxed))
        return;

    // The whole line is made before any lock is taken.
    char stackLine[1024];
    const size_t prefix = formatPrefix(stackLine, sizeof stackLine, level);
    va_list copy;
    va_copy(copy, args);
    const int textLen = std::vsnprintf(stackLine + prefix, sizeof stackLine - prefix, format, copy);
    va_end(copy);
    if (textLen < 0)
        return;
    std::string heapLine;
    const char *line = stackLine;
    size_t length = prefix + size_t(textLen);
    if (length + 1 >= sizeof stackLine) {
        heapLine.assign(stackLine, prefix);
        heapLine.resize(length + 1);
        std::vsnprintf(&heapLine[prefix], size_t(textLen) + 1, format, args);
        line = heapLine.data();
    }
    // One record per call: a text that ends in its own newline gets no second one.
    while (length > prefix && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;

    std::unique_lock<std::mutex> lock(c->bufferMutex);
    c->buffer.append(line, length);
    c->buffer.push_back('\n');
    // Fatal and critical lines often come just before the end of a thread or of the
    // program: they and everything before them go to the file at once.
    if (level >= LogWrapper::Fatal)
        c->writeOut(lock);
    else if (c->buffer.size() >= kFlushBytes)
        c->tryWriteOut(lock);
}

void LogWrapper::FlushLog(const std::string &channel)
{
    if (ChannelPtr c = registry().find(channel))
        c->flush();
}

void LogWrapper::Uninit()
{
    stopFlusher();
    Registry &r = registry();
    std::unordered_map<std::string, ChannelPtr> closing;
    {
        std::unique_lock<std::shared_mutex> lock(r.mutex);
        closing.swap(r.channels);
    }
    for (auto &entry : closing)
        entry.second->close();
}
