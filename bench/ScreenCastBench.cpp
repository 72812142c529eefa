// Capture cost on a Wayland desktop, side by side in one run, every side pinned to the
// same cores, CPU of each side's whole process tree (wait4), interleaved rounds:
//
// - ours: the studio's capture of a monitor through the ScreenCast portal and PipeWire
//   (a CaptureManager with the portal's monitor, reopened by its restore token);
// - PipeWire's own consumer: `gst-launch-1.0 pipewiresrc fd=<remote> path=<node> !
//   video/x-raw,format=BGRx ! fakesink` on a cast of the same output (the portal's session is the bench's, not
//   counted; ours opens its own, counted);
// - the X11 path: the same capture manager on an X server's monitor of the same size.
//
// Each side takes the same number of frames (30 per second asked); the figure is CPU
// per frame and megapixel (the X server's screen may be another size than the output:
// QUILLON_XVFB_SCREEN=1280x720x24 makes them alike), and the ratios ours ÷ each
// reference. The Wayland output is redrawn 30
// times a second (its portal copies only damaged frames), the X screen by a window
// that repaints itself.
//
// Run beside both desktops:
//   QUILLON_XVFB_SCREEN=1280x720x24 QUILLON_BINARY_DIR=$PWD/build tests/peers/with_peers.py --peers xvfb,wayland -- build/bin/bench_screencast
//       [--rounds 3] [--seconds 10] [--cores 2,3]
#include "sources/capture/CaptureManager.h"
#include "sources/capture/LegacyCapture.h"
#include "sources/wgc/ScreenCastPortal.h"

#include "BenchChild.h"

#include <QCoreApplication>
#include <QProcess>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Child: takes `frames` frames of the portal's monitor (restore token) or of the X
// server's first monitor, prints the count.
int grab(const std::string &path, long frames, const QString &token)
{
    CaptureManager manager;
    if (path == "portal") {
        LegacyCapture::Monitor m;
        m.portal = true;
        m.restoreToken = token;
        manager.startMonitor(m, false);
    } else {
        const std::vector<LegacyCapture::Monitor> monitors = LegacyCapture::getMonitors();
        if (monitors.empty())
            return 2;
        manager.startMonitor(monitors.front(), false);
    }
    const Clock::time_point end = Clock::now() + std::chrono::seconds(frames / 30 * 3 + 20);
    quint32 got = 0;
    double startCpu = -1;
    while (Clock::now() < end) {
        {
            QMutexLocker lock(&manager.mutex);
            got = manager.frameCount;
        }
        if (got > 0 && startCpu < 0) {
            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            startCpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        }
        if (long(got) >= frames)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int pixels = 0;
    {
        QMutexLocker lock(&manager.mutex);
        pixels = manager.width * manager.height;
    }
    manager.stop();
    printf("frames=%u pixels=%d start_cpu_us=%ld\n", got, pixels, long(startCpu * 1e6));
    fflush(stdout);
    return 0;
}

// Redraws the sway output `hz` times a second through its IPC socket (a workspace
// flip: the pixels stay the same, the output is damaged whole).
class Redraw
{
public:
    explicit Redraw(int hz)
    {
        const QByteArray path = qgetenv("SWAYSOCK");
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return;
        m_thread = std::thread([this, hz] {
            while (!m_stop) {
                send("workspace __bench; workspace 1");
                std::this_thread::sleep_for(std::chrono::microseconds(1000000 / hz));
            }
        });
    }
    ~Redraw()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }

private:
    void send(const std::string &command)
    {
        std::string message = "i3-ipc";
        const uint32_t length = uint32_t(command.size()), type = 0; // RUN_COMMAND
        message.append(reinterpret_cast<const char *>(&length), 4);
        message.append(reinterpret_cast<const char *>(&type), 4);
        message += command;
        if (write(m_fd, message.data(), message.size()) < 0)
            return;
        char header[14];
        if (read(m_fd, header, sizeof header) != ssize_t(sizeof header))
            return;
        uint32_t replyLength = 0;
        memcpy(&replyLength, header + 6, 4);
        std::vector<char> reply(replyLength);
        for (size_t got = 0; got < reply.size();) {
            const ssize_t n = read(m_fd, reply.data() + got, reply.size() - got);
            if (n <= 0)
                return;
            got += size_t(n);
        }
    }

    int m_fd = -1;
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

} // namespace

int main(int argc, char **argv)
{
    int rounds = 3, seconds = 10;
    std::string cores = "2,3", grabPath, token;
    long frames = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds")
            rounds = std::max(3, atoi(argv[++i]));
        else if (a == "--seconds")
            seconds = atoi(argv[++i]);
        else if (a == "--cores")
            cores = argv[++i];
        else if (a == "--grab")
            grabPath = argv[++i];
        else if (a == "--frames")
            frames = atol(argv[++i]);
        else if (a == "--token")
            token = argv[++i];
    }
    QCoreApplication app(argc, argv);
    if (!grabPath.empty())
        return grab(grabPath, frames, QString::fromStdString(token));
    if (!ScreenCastPortal::isWaylandSession() || LegacyCapture::getMonitors().empty()) {
        fprintf(stderr, "bench_screencast: needs a Wayland desktop and an X server (with_peers --peers xvfb,wayland)\n");
        return 2;
    }

    // The output picked once: its token reopens it for each side without the picker.
    ScreenCastPortal::Request request;
    request.cursor = false;
    ScreenCastPortal::Stream stream;
    QString error;
    {
        ScreenCastPortal picked;
        if (picked.open(request, &stream, &error) != ScreenCastPortal::Started) {
            fprintf(stderr, "bench_screencast: portal: %s\n", qPrintable(error));
            return 2;
        }
        close(stream.fd);
    }
    // The X screen at the output's size, repainted by a window of its own process.
    QProcess painter;
    painter.start(QCoreApplication::applicationDirPath() + QStringLiteral("/patternwin"), QStringList());
    painter.waitForStarted();
    painter.write(QStringLiteral("open bench %1 %2 normal Bench 0 Bench Window\n")
                      .arg(stream.width).arg(stream.height).toUtf8());
    painter.waitForReadyRead(5000);
    painter.readAll();
    Redraw redraw(30);

    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const long want = 30L * seconds;
    const std::string wantText = std::to_string(want);
    printf("capture of %dx%d, %ld frames per side and round, cores %s\n", stream.width, stream.height, want,
           cores.c_str());
    std::vector<double> toPipeWire, toX11;
    for (int round = 0; round < rounds; ++round) {
        auto ours = [&](const char *path) {
            const ChildResult r = runPinned(cores, {self, "--grab", path, "--frames", wantText, "--token",
                                                    stream.restoreToken.toStdString()});
            const long n = valueOf(r.out, "frames="), pixels = valueOf(r.out, "pixels=");
            return n > 0 && pixels > 0 ? r.cpu / double(n) / (double(pixels) / 1e6) : 0.0;
        };
        auto pipewire = [&] {
            // a cast of its own, as ours opens one: the desktop casts an output once
            ScreenCastPortal own;
            ScreenCastPortal::Request again = request;
            again.restoreToken = stream.restoreToken;
            ScreenCastPortal::Stream cast;
            if (own.open(again, &cast, &error) != ScreenCastPortal::Started)
                return 0.0;
            const ChildResult r = runPinned(cores, {"gst-launch-1.0", "-q", "pipewiresrc", "fd=" + std::to_string(cast.fd),
                                                    "path=" + std::to_string(cast.node), "num-buffers=" + wantText, "!",
                                                    "video/x-raw,format=BGRx", "!", "fakesink"});
            close(cast.fd);
            return r.cpu / double(want) / (double(cast.width) * cast.height / 1e6);
        };
        double portal, gst, x11;
        if (round % 2 == 0) {
            portal = ours("portal");
            gst = pipewire();
            x11 = ours("x11");
        } else {
            x11 = ours("x11");
            gst = pipewire();
            portal = ours("portal");
        }
        toPipeWire.push_back(gst > 0 ? portal / gst : 0);
        toX11.push_back(x11 > 0 ? portal / x11 : 0);
        printf("round %d: cpu_ms_per_frame_and_megapixel portal=%.3f pipewiresrc=%.3f x11=%.3f ratio to pipewiresrc=%.2f to x11=%.2f\n",
               round + 1, portal * 1000, gst * 1000, x11 * 1000, toPipeWire.back(), toX11.back());
        fflush(stdout);
    }
    printf("portal capture ratio (median of %d): to pipewiresrc=%.2f to x11=%.2f\n", rounds, median(toPipeWire),
           median(toX11));
    painter.write("quit\n");
    painter.waitForFinished(3000);
    return 0;
}
