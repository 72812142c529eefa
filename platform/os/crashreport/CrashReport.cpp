/*
 * Prepares at start-up what a crash will need, then writes a text dump from inside the signal
 * handler and tells a separate helper process about it. sentry_init() takes over the options,
 * opens descriptors, spawns the helper and installs crashHandler(); the setters rebuild the dump
 * header and resend the helper's configuration under g_mutex. The handler takes no lock and works
 * from g_crash, filled beforehand. Named log channels let code append lines to log files without
 * allocating. lockCrashHandlers() succeeds only between sentry_init() and sentry_close(), and a
 * second init is refused until the close.
 */
#include "platform/os/crashreport/CrashReport.h"

#include "platform/os/crashreport/AltStack.h"
#include "platform/os/crashreport/SignalLock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

// Either a text or a list of key/value pairs. There is no reference count: a node has one owner,
// and sentry_value_decref() deletes it together with its children.
struct sentry_value_node_s
{
    enum Kind { String, Object } kind = String;
    std::string text;
    // In insertion order; keys stay unique because sentry_value_set_by_key() replaces an existing
    // entry.
    std::vector<std::pair<std::string, sentry_value_t>> items;
};

// Filled by the setters, then owned by g_options once passed to sentry_init().
struct sentry_options_s
{
    std::string database;
    // Executable that startHelper() spawns; if this or the dsn is empty, no helper runs.
    std::string handler;
    // The order counts: the first entry is also the file whose last lines go into the dump.
    std::vector<std::string> attachments;
    std::string dsn;
    std::string release;
    std::string proxy;
    std::string environment;
    double tracesSampleRate = 0.0;
    bool waitForUpload = false;
    bool sessionTracking = false;
    bool symbolize = false;
    bool debug = false;
    sentry_crash_function_t onCrash = nullptr;
    void *closure = nullptr;
};

namespace {

// Null gives an empty string. wchar_t has 32 bits here, so one element is one whole code point and
// no surrogate pairs need joining.
std::string narrow(const wchar_t *text)
{
    if (!text)
        return std::string();
    std::string out;
    for (const wchar_t *p = text; *p; ++p) {
        // Paths are UTF-8 on this system; encode by hand so that the locale set at
        // start-up does not matter.
        const uint32_t c = uint32_t(*p);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // Two bytes: U+00E9 becomes C3 A9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes: U+20AC becomes E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            // Four bytes: U+1F600 becomes F0 9F 98 80.
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Installing, restoring and locking all walk this one list, so a signal added here is covered by
// all three.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kUploadWaitMs = 10000;
// publishHeader() cuts a longer header at this size.
constexpr size_t kHeaderBytes = 4096;

// Fixed-size storage, so that a channel can be found and written during a crash without
// allocating.
struct CrashLog
{
    char name[64];
    int fd;
};

// Everything the handler reads. Built by sentry_init() and the setters; the handler
// only reads fixed buffers and descriptors from here.
struct CrashState
{
    // Set last in sentry_init() and cleared first in sentry_close(); the handler writes a dump
    // only while it is true.
    std::atomic<bool> armed{false};
    // Goes from 0 to 1 at the first crash signal and is not reset, so one process writes at most
    // one dump.
    std::atomic<int> entered{0};
    // Base for openat() and linkat(), so the handler needs no full path.
    int dirFd = -1;
    int tmpFd = -1;      // unnamed file in the database folder, named when a crash happens
    int mapsFd = -1;     // /proc/self/maps
    int tailFd = -1;     // the first attachment, read back for the dump's last lines
    int helperFd = -1;   // socket to the upload helper, -1 when nothing is sent
    pid_t helperPid = -1;
    bool waitForUpload = false;
    // Seconds east of UTC, read once at init because localtime_r() is not async-signal-safe; a
    // later clock change for summer time is not followed.
    long gmtOffset = 0;
    // 36 characters and a terminator; dumpName is the same id with ".dmp" added.
    char eventId[40] = {};
    char dumpName[64] = {};
    // Two header buffers: a new user is written into the idle one, then published.
    char header[2][kHeaderBytes] = {};
    size_t headerLength[2] = {0, 0};
    // The published buffer, 0 or 1; the other one is free for the next rewrite.
    std::atomic<int> headerIndex{0};
    // Points at the type's own name string, which is static, so nothing has to be copied or freed.
    std::atomic<const char *> terminateType{nullptr};
    std::atomic<bool> terminating{false};
    sentry_crash_function_t onCrash = nullptr;
    void *closure = nullptr;
    sentry_value_t event{nullptr};
    CrashLog logs[4] = {};
    int logCount = 0;
    // Indexed by signal number; only the entries for kSignals are filled. sentry_close() puts them
    // back where no later handler is known.
    struct sigaction previous[NSIG] = {};
    std::terminate_handler previousTerminate = nullptr;
};

CrashState g_crash;
std::mutex g_mutex; // setters and init; never taken on the crash path
// Owned here. Stays after sentry_close(), so databasePath() still answers, and is deleted when the
// next init replaces it.
sentry_options_t *g_options = nullptr;
std::string g_transaction;
int g_level = SENTRY_LEVEL_ERROR;
// Owned here; sentry_set_user() frees the old value before storing the new one.
sentry_value_t g_user{nullptr};

// ---- async-signal-safe writing ----

void writeAll(int fd, const char *data, size_t length)
{
    // write() may take only part of the data, so the loop goes on from where it stopped. A
    // negative descriptor writes nothing, which lets callers pass on a failed open.
    while (length > 0 && fd >= 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // On any other error the rest is dropped: a handler has nobody to report it to.
            return;
        }
        data += n;
        length -= size_t(n);
    }
}

void writeText(int fd, const char *text)
{
    if (text)
        writeAll(fd, text, std::strlen(text));
}

// Digits into out (no terminator); returns the count.
size_t formatUnsigned(char *out, uint64_t value, unsigned base, size_t minDigits)
{
    // Enough for 64 bits in the bases used here: 20 digits in decimal, 16 in hexadecimal.
    char digits[32];
    size_t n = 0;
    // The body runs at least once, so that 0 gives "0" and not an empty text.
    do {
        const unsigned d = unsigned(value % base);
        digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value && n < sizeof digits);
    while (n < minDigits && n < sizeof digits)
        digits[n++] = '0';
    // Digits were collected lowest first, padding last, so they are copied out backwards: 7 with
    // minDigits 2 is held as "70" and comes out as "07".
    for (size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

// Pads to 16 digits, so 0x1f is written as 0x000000000000001f and columns line up.
void writeHex(int fd, uint64_t value)
{
    char buffer[24] = {'0', 'x'};
    const size_t n = formatUnsigned(buffer + 2, value, 16, 16);
    writeAll(fd, buffer, n + 2);
}

void writeDecimal(int fd, int64_t value)
{
    char buffer[24];
    size_t n = 0;
    uint64_t magnitude = uint64_t(value);
    if (value < 0) {
        buffer[n++] = '-';
        // Adding 1 before negating avoids overflow for the smallest int64_t, whose positive value
        // does not fit. For -5: -(-5 + 1) is 4, plus 1 gives 5.
        magnitude = uint64_t(-(value + 1)) + 1;
    }
    n += formatUnsigned(buffer + n, magnitude, 10, 1);
    writeAll(fd, buffer, n);
}

// A null value leaves the right side empty, but the line is still written.
void writePair(int fd, const char *key, const char *value)
{
    writeText(fd, key);
    writeText(fd, "=");
    writeText(fd, value);
    writeText(fd, "\n");
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(int64_t z, int *year, unsigned *month, unsigned *day)
{
    // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of the counted year.
    // For 2026-12-21, z goes from 20808 to 740276.
    z += 719468;
    // 400 years always have 146097 days. The adjustment for negative z makes the division round
    // down. 740276 gives era 5 and, below, day 9791 of that era.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections take out leap days before dividing by 365: (9791 - 6) / 365 is year 26 of
    // the era, hence 2026.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = int64_t(yoe) + era * 400;
    // Day of the year counted from 1 March: 9791 - (9490 + 6) is 295.
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, five months have 153 days, so this finds the month without a table. 295 gives
    // mp 9, which is December, and the day is 295 - 275 + 1 = 21. January and February (mp 10 and
    // 11) belong to the next calendar year, hence the last line.
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = int(y + (*month <= 2));
}

// "2026-12-21 16:20:01.123 [C] [4711] ", the log writer's own prefix.
size_t formatLogPrefix(char *out, int level)
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t local = int64_t(ts.tv_sec) + g_crash.gmtOffset;
    int64_t days = local / 86400;
    int64_t secs = local % 86400;
    // Division rounds towards zero, so a time before 1970 leaves a negative rest: -1 second
    // becomes day -1, second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int year;
    unsigned month, day;
    civilFromDays(days, &year, &month, &day);
    static const char marks[] = {'D', 'I', 'W', 'F', 'C'};
    // Levels 1 to 5 pick D, I, W, F and C; anything lower counts as 1 and anything higher as 5.
    const int index = level < 1 ? 0 : (level > 5 ? 4 : level - 1);
    size_t n = 0;
    n += formatUnsigned(out + n, uint64_t(year), 10, 4);
    out[n++] = '-';
    n += formatUnsigned(out + n, month, 10, 2);
    out[n++] = '-';
    n += formatUnsigned(out + n, day, 10, 2);
    out[n++] = ' ';
    n += formatUnsigned(out + n, uint64_t(secs / 3600), 10, 2);
    out[n++] = ':';
    n += formatUnsigned(out + n, uint64_t(secs / 60 % 60), 10, 2);
    out[n++] = ':';
    n += formatUnsigned(out + n, uint64_t(secs % 60), 10, 2);
    out[n++] = '.';
    n += formatUnsigned(out + n, uint64_t(ts.tv_nsec / 1000000), 10, 3);
    out[n++] = ' ';
    out[n++] = '[';
    out[n++] = marks[index];
    out[n++] = ']';
    out[n++] = ' ';
    out[n++] = '[';
    n += formatUnsigned(out + n, uint64_t(::syscall(SYS_gettid)), 10, 1);
    out[n++] = ']';
    out[n++] = ' ';
    return n;
}

// The heading is written even without a context, so the section exists in each dump.
void writeRegisters(int fd, const ucontext_t *uc)
{
    writeText(fd, "\n[registers]\n");
    if (!uc)
        return;
#if defined(__x86_64__)
    static const struct { const char *name; int index; } regs[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
        {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
        {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
        {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
        {"r15", REG_R15}, {"efl", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
    };
    for (const auto &r : regs) {
        writeText(fd, r.name);
        writeText(fd, "=");
        writeHex(fd, uint64_t(uc->uc_mcontext.gregs[r.index]));
        writeText(fd, "\n");
    }
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i) {
        writeText(fd, "x");
        writeDecimal(fd, i);
        writeText(fd, "=");
        writeHex(fd, uc->uc_mcontext.regs[i]);
        writeText(fd, "\n");
    }
    writeText(fd, "sp=");
    writeHex(fd, uc->uc_mcontext.sp);
    writeText(fd, "\npc=");
    writeHex(fd, uc->uc_mcontext.pc);
    writeText(fd, "\n");
#endif
}

// pread() carries its own offset and leaves the descriptor's position alone. A negative source is
// skipped; the copy ends at end of file or at the first error other than EINTR.
void copyFrom(int fd, int source, off_t from)
{
    if (source < 0)
        return;
    char buffer[4096];
    off_t offset = from;
    for (;;) {
        const ssize_t n = ::pread(source, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        writeAll(fd, buffer, size_t(n));
        offset += n;
    }
}

// The dump: what happened, where, and what the process looked like.
void writeDump(int fd, int sig, const siginfo_t *info, const ucontext_t *uc)
{
    // Loaded once, so that text and length come from the same buffer even if a setter publishes a
    // new header meanwhile.
    const int h = g_crash.headerIndex.load();
    writeAll(fd, g_crash.header[h], g_crash.headerLength[h]);
    writePair(fd, "event_id", g_crash.eventId);
    writeText(fd, "signal=");
    writeDecimal(fd, sig);
    writeText(fd, " (");
    writeText(fd, signalName(sig));
    writeText(fd, ")\ncode=");
    writeDecimal(fd, info ? info->si_code : 0);
    writeText(fd, "\naddress=");
    writeHex(fd, info ? uint64_t(uintptr_t(info->si_addr)) : 0);
    writeText(fd, "\npid=");
    writeDecimal(fd, ::getpid());
    writeText(fd, "\nthread=");
    writeDecimal(fd, ::syscall(SYS_gettid));
    writeText(fd, "\n");
    // Set by onTerminate() just before it aborts, so this tells an uncaught exception from a plain
    // abort().
    if (g_crash.terminating.load()) {
        writeText(fd, "reason=std::terminate\n");
        if (const char *type = g_crash.terminateType.load())
            writePair(fd, "exception_type", type);
    }
    writeRegisters(fd, uc);

    writeText(fd, "\n[backtrace]\n");
    void *frames[64];
    // backtrace_symbols_fd() writes straight to the descriptor, whereas backtrace_symbols() would
    // call malloc(), which may be the very thing that broke.
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);

    writeText(fd, "\n[memory map]\n");
    // The file was opened at init, but the kernel makes its content when it is read, so this shows
    // the mappings at the time of the crash.
    copyFrom(fd, g_crash.mapsFd, 0);

    if (g_crash.tailFd >= 0) {
        writeText(fd, "\n[last log lines]\n");
        struct stat st {};
        // At most the last 8192 bytes: a log of 10000 bytes is read from offset 1808, so the first
        // line shown may be cut.
        if (::fstat(g_crash.tailFd, &st) == 0)
            copyFrom(fd, g_crash.tailFd, st.st_size > 8192 ? st.st_size - 8192 : 0);
    }
}

// Names the prepared file in the database folder; falls back to a new file.
int nameDump(int written)
{
    if (written < 0)
        return -1;
    char link[64] = "/proc/self/fd/";
    const size_t n = std::strlen(link);
    // Builds for example "/proc/self/fd/7" without snprintf(), which is not async-signal-safe.
    link[n + formatUnsigned(link + n, uint64_t(written), 10, 1)] = '\0';
    // AT_SYMLINK_FOLLOW makes linkat() go through the /proc link to the unnamed file itself;
    // without it the link would be made to the /proc entry.
    if (::linkat(AT_FDCWD, link, g_crash.dirFd, g_crash.dumpName, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return -1;
}

// Sends one line, "CRASH <name>.dmp". It must come after nameDump(), since the helper gets only
// the name.
void handOverToHelper()
{
    const int fd = g_crash.helperFd;
    if (fd < 0)
        return;
    writeText(fd, "CRASH ");
    writeText(fd, g_crash.dumpName);
    writeText(fd, "\n");
    if (!g_crash.waitForUpload)
        return;
    // Wait for the helper's answer, bounded: a stuck upload must not keep a dead
    // program on the screen.
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // Returns when the helper answers, when it closes its end, or after the time limit. What
        // it says is not read; only the waiting matters.
        const int r = ::poll(&p, 1, kUploadWaitMs);
        if (r < 0 && errno == EINTR)
            continue;
        break;
    }
}

// Declared ahead so that runLaterHandler() can recognise it.
void crashHandler(int sig, siginfo_t *info, void *context);

// A handler that a library installed on this signal after us (kept by the signal
// lock) still runs, once the dump is safe: its own clean-up may matter. When it
// returns, the signal ends the process as before.
void runLaterHandler(int sig, siginfo_t *info, void *context)
{
    struct sigaction later {};
    if (!crashreport_later_handler(sig, &later))
        return;
    // The flag tells which of the two function pointers is the valid one, as both may share
    // storage.
    if (later.sa_flags & SA_SIGINFO) {
        // Leaving out crashHandler keeps it from calling itself.
        if (later.sa_sigaction && later.sa_sigaction != crashHandler)
            later.sa_sigaction(sig, info, context);
    } else if (later.sa_handler != SIG_DFL && later.sa_handler != SIG_IGN) {
        later.sa_handler(sig);
    }
}

// Writes the dump once, then puts back the default action so that the process still ends by the
// same signal, with the exit status its parent expects.
void crashHandler(int sig, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    // exchange() lets one caller through. Another thread that crashes, or a fault inside the dump
    // itself, finds 1 and goes straight to the default action.
    if (g_crash.entered.exchange(1) == 0 && g_crash.armed.load()) {
        auto *uc = static_cast<ucontext_t *>(context);
        int fd = g_crash.tmpFd;
        const bool prepared = fd >= 0;
        // Without the prepared file, the dump is created under its final name right away.
        if (!prepared)
            fd = ::openat(g_crash.dirFd, g_crash.dumpName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          0600);
        // The prepared file gets its name only after the writing is done, so nobody sees a
        // half-written dump in the folder.
        writeDump(fd, sig, info, uc);
        if (prepared)
            nameDump(fd);
        // Called after the dump has been written, so a fault inside the callback does not cost the
        // report.
        if (g_crash.onCrash) {
            sentry_ucontext_t u{sig, info, uc};
            g_crash.onCrash(&u, g_crash.event, g_crash.closure);
        }
        handOverToHelper();
        runLaterHandler(sig, info, context);
    }
    // Let the signal end the process as it would have without us.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    crashreport_system_sigaction(sig, &dfl, nullptr);
    errno = savedErrno;
    // A positive si_code marks a signal raised by the kernel. One sent with kill() or raise() has
    // zero or less, and after a mere return the thread would run on, so it is raised again below.
    if (info && info->si_code > 0 && sig != SIGABRT)
        return; // a fault: returning runs the instruction again, now without a handler
    ::raise(sig); // delivered when this handler returns
}

// Records the cause before aborting: abort() raises SIGABRT on this thread, and writeDump() then
// reads both fields. With no exception in flight, as when a joinable std::thread is destroyed, the
// type stays null. The name is stored in its mangled form.
void onTerminate()
{
    g_crash.terminating.store(true);
    if (std::type_info *type = abi::__cxa_current_exception_type())
        g_crash.terminateType.store(type->name());
    std::abort();
}

// ---- set-up, off the crash path ----

void randomEventId(char *out)
{
    // Zeroed first, so that the id is well formed even when no random bytes can be read.
    unsigned char bytes[16] = {};
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::read(fd, bytes, sizeof bytes) != ssize_t(sizeof bytes))
            std::memset(bytes, 0, sizeof bytes);
        ::close(fd);
    }
    // Marks the id as a version 4 UUID, and the next line sets the standard variant: byte 6
    // becomes 4x, byte 8 lies between 80 and bf.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping, 36 characters in
        // all; out needs 37 bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[n++] = '-';
        out[n++] = hex[bytes[i] >> 4];
        out[n++] = hex[bytes[i] & 15];
    }
    out[n] = '\0';
}

// Gives for example "user.id=42" and a newline, or nothing if the key is missing or empty. The
// value is only borrowed from g_user.
std::string userLine(const char *key)
{
    const char *value = sentry_value_as_string(sentry_value_get_by_key(g_user, key));
    return *value ? std::string("user.") + key + "=" + value + "\n" : std::string();
}

// Caller holds g_mutex.
void publishHeader()
{
    std::string text = "ZyOrvenna crash dump\nformat=1\n";
    // The setters may run before sentry_init(), when there are no options yet; init publishes
    // again with them.
    if (g_options) {
        text += "release=" + g_options->release + "\n";
        text += "environment=" + g_options->environment + "\n";
    }
    text += "transaction=" + g_transaction + "\n";
    text += "level=" + std::to_string(g_level) + "\n";
    for (const char *key : {"id", "username", "email", "ip_address"})
        text += userLine(key);
    // Text and length go into the idle buffer first and the index is switched last, so a crash in
    // between still finds the old header whole.
    const int idle = 1 - g_crash.headerIndex.load();
    const size_t length = std::min(text.size(), kHeaderBytes);
    std::memcpy(g_crash.header[idle], text.data(), length);
    g_crash.headerLength[idle] = length;
    g_crash.headerIndex.store(idle);
}

std::string jsonEscape(const std::string &in)
{
    std::string out;
    for (const char c : in) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        default:
            if (uint8_t(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// One line of JSON for the helper: what every report carries.
// Caller holds g_mutex.
void sendHelperConfig()
{
    // Lets the setters call this at any time; without a helper it does nothing.
    if (g_crash.helperFd < 0 || !g_options)
        return;
    // The newline at the end closes the message. jsonEscape() turns newlines inside values into
    // two characters, so it stays on one line.
    std::string line = "CONFIG {";
    line += "\"dsn\":\"" + jsonEscape(g_options->dsn) + "\",";
    line += "\"database\":\"" + jsonEscape(g_options->database) + "\",";
    line += "\"release\":\"" + jsonEscape(g_options->release) + "\",";
    line += "\"environment\":\"" + jsonEscape(g_options->environment) + "\",";
    line += "\"proxy\":\"" + jsonEscape(g_options->proxy) + "\",";
    line += "\"transaction\":\"" + jsonEscape(g_transaction) + "\",";
    line += "\"level\":" + std::to_string(g_level) + ",";
    line += "\"eventId\":\"" + std::string(g_crash.eventId) + "\",";
    line += "\"attachments\":[";
    for (size_t i = 0; i < g_options->attachments.size(); ++i)
        line += (i ? ",\"" : "\"") + jsonEscape(g_options->attachments[i]) + "\"";
    line += "],\"user\":{";
    bool first = true;
    // Without a user the helper gets an empty object; a value that is not a string is sent as "".
    if (g_user.node) {
        for (const auto &item : g_user.node->items) {
            line += (first ? "\"" : ",\"") + jsonEscape(item.first) + "\":\""
                    + jsonEscape(sentry_value_as_string(item.second)) + "\"";
            first = false;
        }
    }
    line += "}}\n";
    writeAll(g_crash.helperFd, line.data(), line.size());
}

void startHelper()
{
    if (g_options->dsn.empty() || g_options->handler.empty())
        return; // no endpoint: nothing is ever sent
    if (::access(g_options->handler.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "[CrashReport] upload helper missing errno=%d\n", errno);
        return;
    }
    int fds[2];
    // Both ends are close-on-exec, so that no other program started by this process keeps the
    // socket open.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper finds its end at descriptor 3; the copy made by dup2 is not close-on-exec and so
    // survives the start.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    char *argv[] = {const_cast<char *>(g_options->handler.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, g_options->handler.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn() returns its error code. helperFd then stays -1, so dumps are written but not
    // announced.
    if (rc != 0) {
        ::close(fds[0]);
        return;
    }
    g_crash.helperFd = fds[0];
    g_crash.helperPid = pid;
}

// Closes the socket first, because that is what tells the helper to end, and then collects the
// process so that it does not stay a zombie.
void stopHelper()
{
    if (g_crash.helperFd >= 0) {
        ::close(g_crash.helperFd);
        g_crash.helperFd = -1;
    }
    // Up to 100 checks 10 ms apart, about one second; after the last one the helper is killed.
    // waitpid() returns 0 while it is still running, so any other result ends the wait.
    if (g_crash.helperPid > 0) {
        // The helper ends when its socket closes; do not hang if it does not.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(g_crash.helperPid, nullptr, WNOHANG) != 0)
                break;
            ::usleep(10000);
            if (i == 99) {
                ::kill(g_crash.helperPid, SIGKILL);
                ::waitpid(g_crash.helperPid, nullptr, 0);
            }
        }
        g_crash.helperPid = -1;
    }
}

// Resets the caller's variable to -1, so a second call does not close a number that has since been
// reused.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// ---- options ----

sentry_options_t *sentry_options_new() { return new sentry_options_s; }
// Only for options that were not passed to sentry_init(), which takes them over even when it
// fails.
void sentry_options_free(sentry_options_t *opts) { delete opts; }
void sentry_options_set_database_pathw(sentry_options_t *o, const wchar_t *p) { o->database = narrow(p); }
void sentry_options_set_handler_pathw(sentry_options_t *o, const wchar_t *p) { o->handler = narrow(p); }
void sentry_options_add_attachmentw(sentry_options_t *o, const wchar_t *p) { o->attachments.push_back(narrow(p)); }
// Null becomes an empty text here and in the setters below, as a std::string must not be assigned
// a null pointer.
void sentry_options_set_dsn(sentry_options_t *o, const char *dsn) { o->dsn = dsn ? dsn : ""; }
void sentry_options_set_traces_sample_rate(sentry_options_t *o, double r) { o->tracesSampleRate = r; }
void sentry_options_set_crashpad_wait_for_upload(sentry_options_t *o, int w) { o->waitForUpload = w != 0; }
void sentry_options_set_auto_session_tracking(sentry_options_t *o, int on) { o->sessionTracking = on != 0; }
void sentry_options_set_symbolize_stacktraces(sentry_options_t *o, int on) { o->symbolize = on != 0; }
void sentry_options_set_release(sentry_options_t *o, const char *r) { o->release = r ? r : ""; }
void sentry_options_set_proxy(sentry_options_t *o, const char *p) { o->proxy = p ? p : ""; }
void sentry_options_set_environment(sentry_options_t *o, const char *e) { o->environment = e ? e : ""; }
void sentry_options_set_debug(sentry_options_t *o, int d) { o->debug = d != 0; }
// closure is handed back to the callback as it is and is not freed here, so it must stay valid
// until sentry_close().
void sentry_options_set_on_crash(sentry_options_t *o, sentry_crash_function_t f, void *closure)
{
    o->onCrash = f;
    o->closure = closure;
}

// Like the other setters, holds the lock across both calls so that the dump header and the
// helper's configuration describe the same state.
void sentry_set_transaction(const char *transaction)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_transaction = transaction ? transaction : "";
    publishHeader();
    sendHelperConfig();
}

void sentry_set_level(int level)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_level = level;
    publishHeader();
    sendHelperConfig();
}

// Takes ownership of user: the caller must not free or change it afterwards.
void sentry_set_user(sentry_value_t user)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    sentry_value_decref(g_user);
    g_user = user;
    publishHeader();
    sendHelperConfig();
}

void sentry_remove_user()
{
    sentry_set_user(sentry_value_new_null());
}

// Returns 0 on success and 1 on failure. Takes over opts in either case, so the caller must not
// use or free it again.
int sentry_init(sentry_options_t *opts)
{
    if (!opts)
        return 1;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Already running: the new options are dropped and the active set-up stays as it is.
    if (g_crash.armed.load()) {
        delete opts;
        return 1;
    }
    delete g_options;
    g_options = opts;

    ::mkdir(opts->database.c_str(), 0700);
    // An existing folder makes mkdir() fail, which is normal; whether the folder can be opened is
    // what decides.
    g_crash.dirFd = ::open(opts->database.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_crash.dirFd < 0)
        return 1;
    randomEventId(g_crash.eventId);
    std::snprintf(g_crash.dumpName, sizeof g_crash.dumpName, "%s.dmp", g_crash.eventId);
    // O_TMPFILE makes a file without a name, which disappears by itself if no crash happens. Where
    // the file system does not support it, tmpFd is -1 and the handler creates the file.
    g_crash.tmpFd = ::openat(g_crash.dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    g_crash.mapsFd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    // If the file does not exist yet, tailFd stays -1 and the dump has no log section.
    if (!opts->attachments.empty())
        g_crash.tailFd = ::open(opts->attachments.front().c_str(), O_RDONLY | O_CLOEXEC);

    time_t now = ::time(nullptr);
    tm local {};
    ::localtime_r(&now, &local);
    g_crash.gmtOffset = local.tm_gmtoff;

    // The event handed to on_crash is made now; reading it while crashing allocates nothing.
    sentry_value_t event = sentry_value_new_object();
    // The object takes over each new string, so only the object itself is kept.
    sentry_value_set_by_key(event, "event_id", sentry_value_new_string(g_crash.eventId));
    sentry_value_set_by_key(event, "release", sentry_value_new_string(opts->release.c_str()));
    sentry_value_set_by_key(event, "environment",
                            sentry_value_new_string(opts->environment.c_str()));
    g_crash.event = event;
    g_crash.onCrash = opts->onCrash;
    g_crash.closure = opts->closure;
    g_crash.waitForUpload = opts->waitForUpload;
    // Before the handlers go in, so that the first possible dump already has release and
    // environment in its header.
    publishHeader();

    // The first backtrace() loads the unwinder; never let that happen while crashing.
    void *warm[4];
    ::backtrace(warm, 4);

    // Needs the event id made above, as the configuration sent next contains it.
    startHelper();
    sendHelperConfig();

    // Threads started from now on get theirs as they start; this one and any made
    // before got theirs the same way, or get it here.
    crashreport::ensureAltStack();
    struct sigaction sa {};
    sa.sa_sigaction = crashHandler;
    // SA_ONSTACK runs the handler on the alternate stack; without it, a stack overflow would leave
    // no room to run at all.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        crashreport_system_sigaction(sig, &sa, &g_crash.previous[sig]);
    g_crash.previousTerminate = std::set_terminate(onTerminate);
    // Last, when everything the handler reads is in place. A signal before this point ends the
    // process without a dump.
    g_crash.armed.store(true);
    return 0;
}

// Returns 1 if the reporter is not running. Options, user and log channels are kept.
int sentry_close()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Cleared first, so that a crash during the shutdown does not write to descriptors being
    // closed below.
    if (!g_crash.armed.exchange(false))
        return 1;
    // What the process installed last on a crash signal takes over again.
    crashreport_unlock_signals();
    for (int sig : kSignals) {
        struct sigaction later {};
        const bool hasLater = crashreport_later_handler(sig, &later);
        crashreport_system_sigaction(sig, hasLater ? &later : &g_crash.previous[sig], nullptr);
    }
    // Only after the loop, which still asks for those handlers.
    crashreport_forget_later_handlers();
    std::set_terminate(g_crash.previousTerminate);
    // The helper and descriptors go after the handlers have been taken out, since those use them.
    stopHelper();
    closeFd(g_crash.tmpFd);
    closeFd(g_crash.mapsFd);
    closeFd(g_crash.tailFd);
    closeFd(g_crash.dirFd);
    return 0;
}

// ---- values ----

sentry_value_t sentry_value_new_null() { return sentry_value_t{nullptr}; }

sentry_value_t sentry_value_new_object()
{
    auto *node = new sentry_value_node_s;
    node->kind = sentry_value_node_s::Object;
    return sentry_value_t{node};
}

sentry_value_t sentry_value_new_string(const char *value)
{
    auto *node = new sentry_value_node_s;
    node->text = value ? value : "";
    return sentry_value_t{node};
}

// Takes ownership of value even on failure, where it is freed and 1 is returned; the caller never
// frees it. Replacing an entry frees the old value.
int sentry_value_set_by_key(sentry_value_t object, const char *key, sentry_value_t value)
{
    if (!object.node || object.node->kind != sentry_value_node_s::Object || !key) {
        sentry_value_decref(value);
        return 1;
    }
    for (auto &item : object.node->items) {
        if (item.first == key) {
            sentry_value_decref(item.second);
            item.second = value;
            return 0;
        }
    }
    object.node->items.emplace_back(key, value);
    return 0;
}

// The result is borrowed: it belongs to the object and must not be freed by the caller. A missing
// key gives a null value.
sentry_value_t sentry_value_get_by_key(sentry_value_t object, const char *key)
{
    if (!object.node || object.node->kind != sentry_value_node_s::Object || !key)
        return sentry_value_t{nullptr};
    for (const auto &item : object.node->items) {
        // strcmp() avoids building a std::string, so a lookup does not allocate and can be used on
        // the crash event.
        if (std::strcmp(item.first.c_str(), key) == 0)
            return item.second;
    }
    return sentry_value_t{nullptr};
}

// Never returns null: a null value or an object gives "". Otherwise the pointer is good only as
// long as the node lives.
const char *sentry_value_as_string(sentry_value_t value)
{
    if (!value.node || value.node->kind != sentry_value_node_s::String)
        return "";
    return value.node->text.c_str();
}

int sentry_value_is_null(sentry_value_t value) { return value.node == nullptr; }

// Frees the whole tree at once, so values borrowed from it with sentry_value_get_by_key() become
// invalid too.
void sentry_value_decref(sentry_value_t value)
{
    if (!value.node)
        return;
    for (auto &item : value.node->items)
        sentry_value_decref(item.second);
    delete value.node;
}

// ---- crash log channels ----

namespace crashreport {

// Opens the log file ahead of time under a channel name. Registering a name again switches it to
// the new file; a name of 64 bytes or more, or a fifth channel, is refused.
bool registerCrashLogChannel(const char *channel, const char *filePath)
{
    if (!channel || !filePath || std::strlen(channel) >= sizeof(CrashLog::name))
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    int slot = -1;
    for (int i = 0; i < g_crash.logCount; ++i) {
        if (std::strcmp(g_crash.logs[i].name, channel) == 0)
            slot = i;
    }
    if (slot < 0) {
        if (g_crash.logCount >= int(sizeof g_crash.logs / sizeof g_crash.logs[0]))
            return false;
        slot = g_crash.logCount;
    }
    // Opened before the slot is touched, so that a failure leaves an existing channel working.
    const int fd = ::open(filePath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    CrashLog &log = g_crash.logs[slot];
    const int old = slot < g_crash.logCount ? log.fd : -1;
    std::strcpy(log.name, channel);
    log.fd = fd;
    // Raised only once the slot is filled, because the writers walk the list without the lock.
    if (slot == g_crash.logCount)
        ++g_crash.logCount;
    // Closed after the new descriptor has been stored in the slot.
    if (old >= 0)
        ::close(old);
    return true;
}

// Takes no lock and allocates nothing. The message is a followed by b, either of which may be
// null; an unknown channel is ignored.
void writeCrashLogLine(const char *channel, int level, const char *a, const char *b)
{
    for (int i = 0; i < g_crash.logCount; ++i) {
        if (std::strcmp(g_crash.logs[i].name, channel) != 0)
            continue;
        // One write per line, as the log writer does, so that O_APPEND keeps it whole.
        char line[1024];
        size_t n = formatLogPrefix(line, level);
        for (const char *part : {a, b}) {
            // Stops at 1023 bytes so that the newline always fits; a longer message is cut.
            for (const char *p = part; p && *p && n < sizeof line - 1; ++p)
                line[n++] = *p;
        }
        line[n++] = '\n';
        writeAll(g_crash.logs[i].fd, line, n);
        return;
    }
}

// Waits until the lines have reached the disk, so that they outlast more than the process.
void flushCrashLog(const char *channel)
{
    for (int i = 0; i < g_crash.logCount; ++i) {
        if (std::strcmp(g_crash.logs[i].name, channel) == 0)
            ::fdatasync(g_crash.logs[i].fd);
    }
}

// Empty before the first sentry_init(). The pointer is valid until a later init replaces the
// options.
const char *databasePath()
{
    return g_options ? g_options->database.c_str() : "";
}

// True only if the reporter is running, the lock was taken and crashHandler is installed on each
// signal in kSignals.
bool lockCrashHandlers()
{
    if (!g_crash.armed.load())
        return false;
    if (!crashreport_lock_signals(kSignals, int(sizeof kSignals / sizeof kSignals[0])))
        return false;
    // The lock holds what is installed now: it must be ours.
    for (int sig : kSignals) {
        struct sigaction current {};
        // A null new action only asks for the current one and changes nothing.
        if (crashreport_system_sigaction(sig, nullptr, &current) != 0
            || !(current.sa_flags & SA_SIGINFO) || current.sa_sigaction != crashHandler)
            return false;
    }
    return true;
}

} // namespace crashreport
