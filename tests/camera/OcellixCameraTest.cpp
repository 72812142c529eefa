/*
 * Drives camera capture from a JSON list of virtual devices up to the rendered picture; one test
 * uses real hardware and skips itself when there is none. A test writes the device list, then
 * starts a backend camera directly or adds an Ocellix source to a RenderThread and waits for its
 * queued open result. Pictures are told apart by the frame number drawn into them, read back with
 * decodeFrameNumber(). The list must be written before a camera opens, and the captured log is
 * emptied before each fixture test so that counted lines belong to it. The last test runs the path
 * in a separate process.
 */
#include "platform/graphics/RenderThread.h"
#include "sources/camera/BeautyEffectThread.h"
#include "sources/camera/DSCamera.h"
#include "sources/camera/MFCamera.h"
#include "sources/camera/Ocellix.h"
#include "sources/camera/VirtualCamera.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Graphics::RenderThread;

// These are function references, so a call through them must pass every argument: default
// arguments don't carry over.
constexpr auto &countLogged = testsupport::logCount;
constexpr auto &logged = testsupport::logHas;

// SetUp() puts the same path into QUILLON_VCAM, so rewriting this file in the middle of a test is
// how devices appear, vanish or change.
QString vcamPath() { return QDir(testsupport::scratchDir()).filePath(QStringLiteral("vcam.json")); }

void writeDevices(const QJsonArray &devices)
{
    // QSaveFile writes to a temporary file and replaces the old one in commit(), so a camera
    // thread reading meanwhile finds the old list or the new one and never half of it.
    QSaveFile file(vcamPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("devices"), devices}}).toJson());
    ASSERT_TRUE(file.commit());
}

QJsonObject device(const QString &name, const QStringList &formats, QJsonObject extra = {})
{
    QJsonObject o{{QStringLiteral("name"), name},
                  {QStringLiteral("formats"), QJsonArray::fromStringList(formats)},
                  {QStringLiteral("sizes"), QJsonArray{QJsonArray{320, 240}, QJsonArray{160, 120}}},
                  {QStringLiteral("rates"), QJsonArray{30}}};
    // The extra keys go in last and replace a default of the same name, so a "rates" entry would
    // take the place of the 30 above, while "present" is simply added.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// Waits until the camera delivered at least n samples since the call
bool waitFrames(WinCamera *camera, int n)
{
    // Counting starts at the present value: with the counter at 50 and n = 3 it waits for 53.
    // Samples from before the call don't satisfy it, which lets a test wait for pictures made
    // after a change.
    const int start = camera->frameCounter();
    return testsupport::waitFor([&] { return camera->frameCounter() >= start + n; });
}

// Peak signal-to-noise ratio in dB over the colour bytes of four-byte pixels. Different sizes or
// empty input give 0, so a failed conversion falls below the threshold. Equal pictures have no
// error to divide by and give 99.
double psnr(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (int i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue; // alpha
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    // Three of every four bytes were summed: a 320x240 picture has 307200 bytes, so the sum is
    // divided by 230400.
    const double mse = sum / (a.size() * 3 / 4);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Feeds the input through stdin and returns stdout. If ffmpeg is absent or fails, the result is
// empty or short, which the format test notices by comparing the size with 320 * 240 * 4.
QByteArray runFfmpeg(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-loglevel"), QStringLiteral("error")} + args);
    p.waitForStarted();
    p.write(input);
    // Ends the input once the pending bytes are written; without it ffmpeg would go on waiting for
    // data until the timeout.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

// ffmpeg's RGBA picture of one raw sample. A JPEG is decoded to its planes first and
// those are converted as limited-range BT.601, which is what a camera frame is taken as.
QByteArray ffmpegRgba(const QString &format, const QByteArray &sample, int w, int h)
{
    const QString size = QStringLiteral("%1x%2").arg(w).arg(h);
    const QStringList out{QStringLiteral("-pix_fmt"), QStringLiteral("rgba"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")};
    if (format == QLatin1String("MJPG")) {
        // The first run writes full-range planes as yuvj420p and the second reads the same bytes
        // as yuv420p. Only the label changes between them, and that makes ffmpeg apply the
        // limited-range formula.
        const QByteArray planes = runFfmpeg({QStringLiteral("-f"), QStringLiteral("mjpeg"), QStringLiteral("-i"), QStringLiteral("-"),
                                             QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                             QStringLiteral("yuvj420p"), QStringLiteral("-")}, sample);
        return runFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                     QStringLiteral("-s"), size, QStringLiteral("-i"), QStringLiteral("-")} + out, planes);
    }
    // RGB24 is read as bgr24 because its bytes lie blue first, in line with the B, G, R, 3 code in
    // fourccOf(). A name not listed here is taken as bgra.
    const QString pix = format == QLatin1String("NV12") ? QStringLiteral("nv12")
                      : format == QLatin1String("YUYV") ? QStringLiteral("yuyv422")
                      : format == QLatin1String("UYVY") ? QStringLiteral("uyvy422")
                      : format == QLatin1String("RGB24") ? QStringLiteral("bgr24") : QStringLiteral("bgra");
    return runFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), pix,
                                 QStringLiteral("-s"), size, QStringLiteral("-i"), QStringLiteral("-")} + out, sample);
}

uint32_t fourccOf(const QString &format)
{
    if (format == QLatin1String("NV12")) return VideoFourcc::make('N', 'V', '1', '2');
    if (format == QLatin1String("YUYV")) return VideoFourcc::make('Y', 'U', 'Y', 'V');
    if (format == QLatin1String("UYVY")) return VideoFourcc::make('U', 'Y', 'V', 'Y');
    if (format == QLatin1String("MJPG")) return VideoFourcc::make('M', 'J', 'P', 'G');
    if (format == QLatin1String("RGB24")) return VideoFourcc::make('B', 'G', 'R', '3');
    // BGRA has no line of its own and ends here, as would an unknown name.
    return VideoFourcc::make('A', 'R', '2', '4');
}

// One inputSourceOpened signal as it arrived. The source pointer is not owned and serves only for
// comparison, so an entry may outlive its source.
struct Opened
{
    Graphics::InputSource *source;
    int error;
    bool notify;
};

// Every test gets a new fixture with no renderer and no results. Tests of a backend alone never
// call startRenderer() and leave the renderer null.
class OcellixCameraTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { testsupport::captureLogs(); }

    void SetUp() override
    {
        // Set again for each test, because RealDeviceOpensWhenOnePresent removes the variable.
        qputenv("QUILLON_VCAM", vcamPath().toLocal8Bit());
        testsupport::clearCapturedLogs();
        Graphics::InputSource::addPrototype<Ocellix>(QStringLiteral("Ocellix"));
    }

    // Members are destroyed in reverse order, so without this reset the list of results would go
    // before the renderer whose connected lambda appends to it.
    void TearDown() override { renderer.reset(); }

    void startRenderer()
    {
        Graphics::StartupParams p;
        p.width = 320;
        p.height = 240;
        p.frameInterval = 33333333;
        p.profileInterval = 1000000000LL;
        renderer.reset(new RenderThread(nullptr, p));
        ASSERT_TRUE(renderer->isValid());
        // The queued connection runs the lambda from the event loop of the thread the renderer
        // object belongs to, not at the point where the signal is emitted. A result is therefore
        // in the list only after events were processed, and tests wait on resultsFor() instead of
        // reading it at once.
        QObject::connect(renderer.get(), &RenderThread::inputSourceOpened, renderer.get(),
                         [this](Graphics::InputSource *s, int e, bool n) { opened.push_back({s, e, n}); },
                         Qt::QueuedConnection);
    }

    // Returns as soon as the open is requested; the outcome arrives later through the signal. The
    // source goes away with the renderer, so the returned pointer must not be used after
    // renderer.reset(). The position 160, 120 is the middle of the 320x240 output.
    Ocellix *addCamera(const QString &name, QSize size = QSize(320, 240), bool notify = true)
    {
        auto *source = new Ocellix;
        source->transform()->setPosition(Graphics::Vector3(160, 120, 0));
        source->open(name, size, notify);
        renderer->addInputSource(source);
        return source;
    }

    // Saves the rendered picture to a file and loads it back. Each shot gets a new number, so an
    // old file can't pass for the present picture. A failed save or a timeout gives a null image.
    QImage live()
    {
        const QString path = QDir(testsupport::scratchDir()).filePath(QStringLiteral("live%1.png").arg(++shots));
        bool done = false, ok = false;
        renderer->saveLiveTexture(path, [&](bool r) { done = true; ok = r; });
        testsupport::waitFor([&] { return done; });
        return ok ? QImage(path).convertToFormat(QImage::Format_RGBA8888) : QImage();
    }

    // A count and not a flag, because a source reports again when it is reopened:
    // TwoSourcesOnOneDeviceShareOneStream waits for 1 and later for 2.
    int resultsFor(Graphics::InputSource *s) const
    {
        int n = 0;
        for (const Opened &o : opened)
            n += o.source == s ? 1 : 0;
        return n;
    }

    // Gives the first result of the source, also after later ones have come in; for those, tests
    // read the list itself. 12345 stands for no result yet and differs from every code expected
    // here.
    int errorOf(Graphics::InputSource *s) const
    {
        for (const Opened &o : opened) {
            if (o.source == s)
                return o.error;
        }
        return 12345;
    }

    std::unique_ptr<RenderThread> renderer;
    std::vector<Opened> opened;
    int shots = 0;
};

// Each case catches one converted picture, reads its frame number, renders that same frame again
// without padding and lets ffmpeg convert it. Both sides then show the same moment, whichever
// frame was caught.
TEST_F(OcellixCameraTest, EveryFormatConvertsToRgbaAsFfmpegDoes)
{
    struct Case
    {
        const char *format;
        int rowPadding; // bytes a driver adds after every row
    };
    // MJPG comes without padding only, since compressed data has no pixel rows to pad.
    const Case cases[] = {{"NV12", 0},  {"YUYV", 0},  {"UYVY", 0},  {"MJPG", 0},  {"RGB24", 0},
                          {"BGRA", 0},  {"NV12", 64}, {"YUYV", 64}, {"UYVY", 32}, {"RGB24", 96},
                          {"BGRA", 64}};
    for (const Case &c : cases) {
        const QString format = QLatin1String(c.format);
        SCOPED_TRACE(format.toStdString() + " padding " + std::to_string(c.rowPadding));
        writeDevices({device(QStringLiteral("Cam ") + format, {format}, {{QStringLiteral("rowPadding"), c.rowPadding}})});
        MFCamera camera(QStringLiteral("Cam ") + format, 320, 240);
        ASSERT_EQ(camera.start(), 0);
        ASSERT_TRUE(waitFrames(&camera, 3));
        QByteArray rgba;
        {
            // Taken under the buffer lock because the camera goes on delivering until stop().
            QReadLocker lock(&camera.bufferLock());
            rgba = camera.rgba().plane0;
        }
        camera.stop();
        const int frame = VirtualCamera::decodeFrameNumber(reinterpret_cast<const uint8_t *>(rgba.constData()), 320, 240, 320 * 4);
        ASSERT_GE(frame, 1);
        // the picture the device meant, without its padding
        const QByteArray sample = VirtualCamera::renderSample(fourccOf(format), 320, 240, frame);
        const QByteArray reference = ffmpegRgba(format, sample, 320, 240);
        ASSERT_EQ(reference.size(), 320 * 240 * 4);
        // 40 dB allows a mean squared error of about 6.5, from 255 * 255 / 10000, or roughly 2.5
        // levels per colour byte. That leaves room for rounding but not for swapped channels or
        // shifted rows.
        EXPECT_GE(psnr(rgba, reference), 40.0);
    }
}

TEST_F(OcellixCameraTest, ShortAndCorruptSamplesKeepThePictureButCount)
{
    writeDevices({device(QStringLiteral("Cam"), {QStringLiteral("NV12")})});
    MFCamera camera(QStringLiteral("Cam"), 320, 240);
    ASSERT_EQ(camera.start(), 0);
    ASSERT_TRUE(waitFrames(&camera, 2));
    camera.stop(); // buffers released: restart to keep sizes without a running stream
    writeDevices({device(QStringLiteral("Cam"), {QStringLiteral("MJPG")},
                         {{QStringLiteral("corruptMjpegEvery"), 2}})});
    MFCamera mjpg(QStringLiteral("Cam"), 320, 240);
    ASSERT_EQ(mjpg.start(), 0);
    // frame 1, 3, 5... are corrupt: the picture keeps the previous even frame number
    ASSERT_TRUE(waitFrames(&mjpg, 6));
    for (int i = 0; i < 6; ++i) {
        int counter = 0, frame = -1;
        {
            // Counter and picture are read under one lock so that they describe the same sample.
            QReadLocker lock(&mjpg.bufferLock());
            counter = mjpg.frameCounter();
            frame = VirtualCamera::decodeFrameNumber(reinterpret_cast<const uint8_t *>(mjpg.rgba().plane0.constData()), 320, 240, 320 * 4);
        }
        EXPECT_EQ(frame % 2, 0) << "counter " << counter;
        // The same as counter >= frame + 1: while picture 4 shows, the counter must have reached
        // 5. It would fall short if corrupt samples were left out of the count.
        EXPECT_GE(counter - 2, frame - 1);
        // Moves on by at least one sample, so that the six looks are spread over good and corrupt
        // ones.
        waitFrames(&mjpg, 1);
    }
    mjpg.stop();
}

TEST_F(OcellixCameraTest, EnumerationListsSizesLargestFirstOnce)
{
    QJsonObject a = device(QStringLiteral("Cam A"), {QStringLiteral("MJPG"), QStringLiteral("YUYV")});
    // The modes entry below offers 640x480 a second time, at 5 fps, to see whether a size is
    // listed twice.
    a.insert(QStringLiteral("sizes"), QJsonArray{QJsonArray{640, 480}, QJsonArray{1920, 1080}, QJsonArray{1280, 720}, QJsonArray{8, 600}});
    a.insert(QStringLiteral("rates"), QJsonArray{30});
    a.insert(QStringLiteral("modes"), QJsonArray{QJsonObject{{QStringLiteral("format"), QStringLiteral("YUYV")},
                                                             {QStringLiteral("size"), QJsonArray{640, 480}},
                                                             {QStringLiteral("fps"), 5}}});
    QJsonObject none{{QStringLiteral("name"), QStringLiteral("No formats")}};
    QJsonObject gone = device(QStringLiteral("Gone"), {QStringLiteral("NV12")}, {{QStringLiteral("present"), false}});
    writeDevices({a, none, gone, device(QStringLiteral("Cam A"), {QStringLiteral("NV12")})});
    const QVector<CameraDevice> list = Ocellix::availableCameras();
    ASSERT_EQ(list.size(), 2); // duplicate names are listed; empty and absent ones are not
    EXPECT_EQ(list[0].name, QStringLiteral("Cam A"));
    EXPECT_EQ(list[1].name, QStringLiteral("Cam A"));
    // 8x600 doesn't reach the list. 640x480 is offered at 30 and at 5 fps and becomes one entry
    // with the higher rate.
    ASSERT_EQ(list[0].resolutions.size(), 3);
    EXPECT_EQ(list[0].resolutions[0].width, 1920);
    EXPECT_EQ(list[0].resolutions[1].width, 1280);
    EXPECT_EQ(list[0].resolutions[2].width, 640);
    EXPECT_DOUBLE_EQ(list[0].resolutions[2].fps, 30.0);
}

TEST_F(OcellixCameraTest, FormatChoiceFollowsRateThenPreference)
{
    struct Case
    {
        QJsonArray modes;
        double fps;
        const char *chosen;
    };
    auto mode = [](const char *f, double fps) {
        return QJsonObject{{QStringLiteral("format"), QLatin1String(f)}, {QStringLiteral("size"), QJsonArray{320, 240}},
                           {QStringLiteral("fps"), fps}};
    };
    // In the first row 30 and 29.95 fps count as equal, so preference picks NV12; in the second,
    // 15 fps is too slow and MJPG wins. Rows three and four swap the listing order and still give
    // YUYV, which the log calls YUY2. The others put YUYV before BGRA, UYVY before MJPG and UYVY
    // before YUYV.
    const Case cases[] = {
        {{mode("MJPG", 30), mode("NV12", 29.95)}, 29.95, "NV12"},
        {{mode("MJPG", 30), mode("NV12", 15)}, 30, "MJPG"},
        {{mode("MJPG", 30), mode("YUYV", 30)}, 30, "YUY2"},
        {{mode("YUYV", 30), mode("MJPG", 30)}, 30, "YUY2"},
        {{mode("BGRA", 30), mode("YUYV", 30)}, 30, "YUY2"},
        {{mode("MJPG", 30), mode("UYVY", 30)}, 30, "UYVY"},
        {{mode("UYVY", 30), mode("YUYV", 30)}, 30, "UYVY"},
    };
    for (const Case &c : cases) {
        writeDevices({QJsonObject{{QStringLiteral("name"), QStringLiteral("Cam")}, {QStringLiteral("modes"), c.modes}}});
        testsupport::clearCapturedLogs();
        MFCamera camera(QStringLiteral("Cam"), 320, 240);
        ASSERT_EQ(camera.start(), 0);
        EXPECT_DOUBLE_EQ(camera.fps(), c.fps);
        EXPECT_TRUE(logged(QStringLiteral("MFCamera Selected: %1 (320x240)").arg(QLatin1String(c.chosen)))) << c.chosen;
        camera.stop();
    }
    writeDevices({device(QStringLiteral("Cam"), {QStringLiteral("NV12")})});
    MFCamera wrongSize(QStringLiteral("Cam"), 1280, 720);
    // The literal is too large for int and thus unsigned; the cast gives the negative value to
    // compare with. The device exists here and only its size doesn't match, which is a general
    // failure.
    EXPECT_EQ(wrongSize.start(), int(0x80004005));
    MFCamera missing(QStringLiteral("cam"), 320, 240); // names match exactly
    EXPECT_EQ(missing.start(), 1);
    DSCamera missingDs(QStringLiteral("cam"), 320, 240);
    // The backends differ for an unknown name: MFCamera gives 1, DSCamera the invalid-argument
    // code. A caller can't test for one value.
    EXPECT_EQ(missingDs.start(), int(0x80070057));
}

TEST_F(OcellixCameraTest, OpenReportsAndDrawsTheRisingFrameNumber)
{
    writeDevices({device(QStringLiteral("Cam"), {QStringLiteral("NV12")})});
    startRenderer();
    Ocellix *source = addCamera(QStringLiteral("Cam"));
    source->enableBeauty(false);
    ASSERT_TRUE(testsupport::waitFor([&] { return resultsFor(source) == 1; }));
    EXPECT_EQ(errorOf(source), 0);
    EXPECT_TRUE(opened[0].notify);
    EXPECT_TRUE(source->isRunning());
    EXPECT_EQ(source->currentName(), QStringLiteral("Cam"));
    EXPECT_TRUE(logged(QStringLiteral("[CameraLifecycle] device=Cam backend=MediaFoundation event=started size=320x240 target_fps=30.00")));
    ASSERT_TRUE(waitFrames(source->camera().data(), 5));
    // The picture shows a camera frame once the render thread has drawn one, which a
    // slow machine does some frames after the camera delivered it: wait for that.
    auto liveFrame = [&] {
        const QImage shot = live();
        return VirtualCamera::decodeFrameNumber(shot.constBits(), shot.width(), shot.height(),
                                                shot.bytesPerLine());
    };
    int fa = 0;
    // The number is stored inside the wait, so the shot that met the condition is also the one
    // compared later; another call could show a newer frame.
    EXPECT_TRUE(testsupport::waitFor([&] { return (fa = liveFrame()) > 0; }));
    ASSERT_TRUE(waitFrames(source->camera().data(), 5));
    int fb = 0;
    // A strictly higher number shows that new frames keep reaching the picture and the first one
    // isn't just held.
    EXPECT_TRUE(testsupport::waitFor([&] { return (fb = liveFrame()) > fa; }));
    EXPECT_GT(fa, 0);
    EXPECT_GT(fb, fa);
}

TEST_F(OcellixCameraTest, TwoSourcesOnOneDeviceShareOneStream)
{
    writeDevices({device(QStringLiteral("Cam"), {QStringLiteral("NV12")})});
    startRenderer();
    Ocellix *first = addCamera(QStringLiteral("Cam"));
    // The first source must have reported before the second is added, so that the second finds a
    // running camera to reuse.
    ASSERT_TRUE(testsupport::waitFor([&] { return resultsFor(first) == 1; }));
    Ocellix *second = addCamera(QStringLiteral("Cam"));
    ASSERT_TRUE(testsupport::waitFor([&] { return resultsFor(second) == 1; }));
    EXPECT_EQ(errorOf(second), 0);
    // Shared pointers compare by address, so this means one camera object and not two alike.
    EXPECT_EQ(first->camera(), second->camera());
    EXPECT_TRUE(logged(QStringLiteral("reuse camera Cam")));
    EXPECT_EQ(countLogged(QStringLiteral("event=started")), 1);

    // another size restarts the device for both
    second->open(QStringLiteral("Cam"), QSize(160, 120), true);
    ASSERT_TRUE(testsupport::waitFor([&] { return resultsFor(second) == 2; }));
    // errorOf() would return the result of the first open, so the newest entry is read here.
    EXPECT_EQ(opened.back().error, 0);
    EXPECT_TRUE(logged(QStringLiteral("shared camera resolution changed from 320x240 to 160x120, restart camera")));
    // While the device restarts a source may have no camera, and two null pointers would compare
    // equal; hence the test for a camera first.
    ASSERT_TRUE(testsupport::waitFor([&] { return first->camera() && first->camera() == second->camera(); }));
    EXPECT_EQ(second->camera()->width(), 160);
    EXPECT_TRUE(waitFrames(second->camera().data(), 3));
}

TEST_F(OcellixCameraTest, FaultsReachTheCaller)
{
    struct Case
    {
        QJsonObject extra;
        int error;
        bool running;
    };
    // A device marked busy and a start failing with EBUSY end in the same code, while EIO becomes
    // a general failure. In the last case the first backend fails but the second takes over, so
    // the caller sees error 0 and a running source.
    const Case cases[] = {
        {{{QStringLiteral("busy"), true}}, int(0xC00D3704), false},
        {{{QStringLiteral("startError"), QStringLiteral("EBUSY")}}, int(0xC00D3704), false},
        {{{QStringLiteral("startError"), QStringLiteral("EIO")}}, int(0x80004005), false},
        // a node the user may not open: the code of a denied access, and a log line
        // that names the device and the cause
        {{{QStringLiteral("openError"), QStringLiteral("EACCES")}}, int(0x80070005), false},
        {{{QStringLiteral("failFirstBackend"), true}}, 0, true},
    };
    startRenderer();
    int n = 0;
    for (const Case &c : cases) {
        // Sources of earlier cases stay in the renderer, so each case uses its own device name;
        // with a common name a running camera could be shared and the log lines mixed up.
        const QString name = QStringLiteral("Cam %1").arg(++n);
        writeDevices({device(name, {QStringLiteral("NV12")}, c.extra)});
        Ocellix *source = addCamera(name);
        ASSERT_TRUE(testsupport::waitFor([&] { return resultsFor(source) == 1; }));
        EXPECT_EQ(errorOf(source), c.error) << n;
        EXPECT_EQ(source->isRunning(), c.running) << n;
        if (c.extra.contains(QStringLiteral("openError"))) {
            EXPECT_TRUE(logged(QStringLiteral("[Camera] device=%1 path=vcam:0 error=permission denied").arg(name))) << n;
        }
        if (c.running) {
            // The type of the camera object tells which backend took over.
            EXPECT_NE(dynamic_cast<DSCamera *>(source->camera().data()), nullptr);
            EXPECT_TRUE(logged(QStringLiteral("backend=DirectShow event=started")));
            EXPECT_TRUE(waitFrames(source->camera().data(), 3));
        }
    }
}

TEST_F(OcellixCameraTest, UnplugClosesAndReplugReopens)
{
    writeDevices({device(QStringLiteral("Cam"), {QStringLiteral("NV12")})});
    startRenderer();
    Ocellix *a = addCamera(QStringLiteral("Cam"));
    ASSERT_TRUE(testsupport::waitFor([&] { return resultsFor(a) == 1; }));
    Ocellix *b = addCamera(QStringLiteral("Cam"));
    ASSERT_TRUE(testsupport::waitFor([&] { return resultsFor(b) == 1 && b->isRunning(); }));

    writeDevices({device(QStringLiteral("Cam"), {QStringLiteral("NV12")}, {{QStringLiteral("present"), false}})});
    // The file changes first and the notice follows, so that the sources find the new list when
    // they react to it.
    renderer->onDeviceChanged(7);
    ASSERT_TRUE(testsupport::waitFor([&] { return !a->isRunning() && !b->isRunning(); }));
    // Two lines for one shared camera, because each source reports the loss itself.
    EXPECT_EQ(countLogged(QStringLiteral("[CameraLifecycle] device=Cam event=disconnected")), 2);

    writeDevices({device(QStringLiteral("Cam"), {QStringLiteral("NV12")})});
    renderer->onDeviceChanged(8);
    ASSERT_TRUE(testsupport::waitFor([&] { return a->isRunning() && b->isRunning(); }));
    EXPECT_TRUE(logged(QStringLiteral("[CameraLifecycle] device=Cam event=reconnect_requested size=320x240")));
    // After the replug both sources must share one camera again and not open the device twice.
    EXPECT_EQ(a->camera(), b->camera());
    EXPECT_TRUE(waitFrames(a->camera().data(), 3));

    // a resume restarts the shared camera for each source, each reporting 0
    const size_t before = opened.size();
    renderer->onApmResumedAutomatic(3);
    ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() >= before + 2; }));
    EXPECT_EQ(opened[before].error, 0);
    EXPECT_EQ(opened[before + 1].error, 0);
    EXPECT_TRUE(waitFrames(a->camera().data(), 3));
}

TEST_F(OcellixCameraTest, BeautyChangesPixelsOnlyWhileEnabledAndNotAtZero)
{
    writeDevices({device(QStringLiteral("Cam"), {QStringLiteral("NV12")})});
    startRenderer();
    Ocellix *source = addCamera(QStringLiteral("Cam"));
    source->enableBeauty(false);
    ASSERT_TRUE(testsupport::waitFor([&] { return resultsFor(source) == 1; }));
    ASSERT_TRUE(waitFrames(source->camera().data(), 3));
    // The number changes from frame to frame, so whole pictures would differ even without any
    // effect. The 180 rows from row 60 down stay the same and can be compared for equality.
    auto body = [](const QImage &img) { return img.copy(0, 60, 320, 180); }; // below the frame number
    const QImage plain = body(live());

    source->enableBeauty(true); // empty table: every strength 0
    // The beauty thread and the camera run on their own, so the test waits for several passes and
    // then for more frames; an earlier shot could still show the picture from before the switch.
    ASSERT_TRUE(testsupport::waitFor([&] { return source->beautyThread()->passes() > 5; }));
    waitFrames(source->camera().data(), 3);
    const QImage zero = body(live());
    EXPECT_EQ(zero, plain);

    source->setBeautyParams(ST_BEAUTIFY_WHITEN_STRENGTH, {1.f, 0, QStringLiteral(":/stmaterials/beautifys/whiten4.zip")});
    source->setBeautyParams(ST_BEAUTIFY_CONTRAST_STRENGTH, {1.f, -1, QString()});
    // More than five passes already lie behind, so the wait counts from the present number;
    // otherwise it would end at once and the shot could miss the new strengths.
    const int passes = source->beautyThread()->passes();
    ASSERT_TRUE(testsupport::waitFor([&] { return source->beautyThread()->passes() > passes + 5; }));
    waitFrames(source->camera().data(), 3);
    const QImage strong = body(live());
    EXPECT_NE(strong, plain);

    source->enableBeauty(false);
    // Beautified pictures may still be on show for a moment, so shots are repeated until one
    // matches. The result is dropped here because the comparison below gives the verdict.
    testsupport::waitFor([&] { return body(live()) == plain; }, 3000);
    EXPECT_EQ(body(live()), plain);
}

TEST_F(OcellixCameraTest, SaveAndRestoreCameraAndBeautyParameters)
{
    writeDevices({device(QStringLiteral("Cam"), {QStringLiteral("NV12")})});
    startRenderer();
    // A source that was never opened must be saved too, or the entries after it would move up.
    auto *unopened = new Ocellix;
    renderer->addInputSource(unopened);
    Ocellix *source = addCamera(QStringLiteral("Cam"), QSize(160, 120), false);
    source->enableBeauty(true);
    source->resetBeautyParams();
    source->setBeautyParams(ST_BEAUTIFY_WHITEN_STRENGTH, {0.5f, 1, QStringLiteral(":/stmaterials/beautifys/whiten_gif.zip")});
    source->setBeautyParams(ST_BEAUTIFY_SHARPEN_STRENGTH, {0.25f, -1, QString()});
    // Filled with odd values first, to show that a failed lookup also resets the output and
    // doesn't leave it as it was.
    Ocellix::BeautyParams out{9.f, 9, QStringLiteral("x")};
    EXPECT_FALSE(source->beautyParams(ST_BEAUTIFY_CONTRAST_STRENGTH, &out));
    EXPECT_EQ(out, (Ocellix::BeautyParams{0.f, 0, QString()}));
    ASSERT_TRUE(testsupport::waitFor([&] { return resultsFor(source) == 1; }));

    const QJsonArray saved = renderer->saveInputSources();
    ASSERT_EQ(saved.size(), 2);
    // No size was ever chosen, so -1, -1 is saved, which are also the values of a default QSize.
    EXPECT_EQ(saved[0].toObject()[QStringLiteral("cameraConfig")].toObject()[QStringLiteral("resolution")].toArray(),
              (QJsonArray{-1, -1}));
    const QJsonObject config = saved[1].toObject()[QStringLiteral("cameraConfig")].toObject();
    EXPECT_EQ(config[QStringLiteral("cameraName")].toString(), QStringLiteral("Cam"));
    EXPECT_EQ(config[QStringLiteral("resolution")].toArray(), (QJsonArray{160, 120}));

    // Whiten and sharpen were set above; smooth and redden have their values from
    // resetBeautyParams(). Contrast is left out, as the reset gives it no entry.
    const QList<StBeaufyEffectTypes> keys{ST_BEAUTIFY_WHITEN_STRENGTH, ST_BEAUTIFY_SMOOTH_STRENGTH,
                                          ST_BEAUTIFY_REDDEN_STRENGTH, ST_BEAUTIFY_SHARPEN_STRENGTH};
    QList<Ocellix::BeautyParams> expected;
    for (StBeaufyEffectTypes key : keys) {
        Ocellix::BeautyParams p;
        EXPECT_TRUE(source->beautyParams(key, &p));
        expected.append(p);
    }
    renderer.reset(); // the sources go with it
    // Results are matched by address and a new source may get the address of a deleted one, so old
    // entries could be taken for its result.
    opened.clear();
    startRenderer();
    renderer->loadInputSources(saved);
    const QVector<Graphics::InputSourceInfo> infos = renderer->inputSourceInfos();
    ASSERT_EQ(infos.size(), 2);
    auto *restored = qobject_cast<Ocellix *>(renderer->findInputSource(infos[1].id));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->currentName(), QStringLiteral("Cam"));
    EXPECT_EQ(restored->currentResolution(), QSize(160, 120));
    EXPECT_TRUE(restored->isBeautyEnabled());
    for (int i = 0; i < keys.size(); ++i) {
        Ocellix::BeautyParams b;
        EXPECT_TRUE(restored->beautyParams(keys[i], &b));
        EXPECT_EQ(b, expected[i]) << int(keys[i]);
        // Paths are compared separately too, so the test doesn't rest on operator== covering them.
        EXPECT_EQ(b.path, expected[i].path);
    }
    EXPECT_EQ(expected[0].path, QStringLiteral(":/stmaterials/beautifys/whiten_gif.zip"));
    ASSERT_TRUE(testsupport::waitFor([&] { return resultsFor(restored) == 1; }));
    EXPECT_EQ(errorOf(restored), 0);
    // Saving again must give the same JSON, the unopened source included, so that repeated saving
    // and loading doesn't drift.
    EXPECT_EQ(renderer->saveInputSources(), saved);
}

TEST_F(OcellixCameraTest, RealDeviceOpensWhenOnePresent)
{
    // Without the variable the real devices are listed; SetUp() puts it back for the next fixture
    // test.
    qunsetenv("QUILLON_VCAM");
    const QVector<CameraDevice> cameras = Ocellix::availableCameras();
    if (cameras.isEmpty())
        GTEST_SKIP() << "no /dev/video* capture device on this machine";
    // A device without formats isn't listed, so there is a first resolution, and it is the
    // largest.
    const CameraResolution r = cameras[0].resolutions[0];
    QSharedPointer<WinCamera> camera(new MFCamera(cameras[0].name, r.width, r.height));
    // Tries the backends in the order seen in FaultsReachTheCaller, and only a failure of both
    // fails the test.
    if (camera->start() != 0) {
        camera.reset(new DSCamera(cameras[0].name, r.width, r.height));
        ASSERT_EQ(camera->start(), 0);
    }
    EXPECT_TRUE(waitFrames(camera.data(), 3));
}

} // namespace

namespace {

TEST(OcellixProbeTest, SrcprobeOpensTheVirtualCameraAndFramesCountUp)
{
    const QString dir = testsupport::scratchDir();
    const QString vcam = QDir(dir).filePath(QStringLiteral("probe-vcam.json"));
    const QString scene = QDir(dir).filePath(QStringLiteral("probe-scene.json"));
    const QString dump = QDir(dir).filePath(QStringLiteral("probe.nv12"));
    auto write = [](const QString &path, const QJsonObject &o) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(o).toJson());
    };
    write(vcam, QJsonObject{{QStringLiteral("devices"),
                             QJsonArray{device(QStringLiteral("Probe Cam"), {QStringLiteral("MJPG")})}}});
    write(scene, QJsonObject{{QStringLiteral("size"), QJsonArray{320, 240}},
                             {QStringLiteral("sources"),
                              QJsonArray{QJsonObject{{QStringLiteral("type"), 1},
                                                     {QStringLiteral("position"), QJsonArray{160, 120, 0}},
                                                     {QStringLiteral("cameraConfig"),
                                                      QJsonObject{{QStringLiteral("cameraName"), QStringLiteral("Probe Cam")},
                                                                  {QStringLiteral("resolution"), QJsonArray{320, 240}}}}}}}});
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child process alone; the environment of this test process stays as it is.
    env.insert(QStringLiteral("QUILLON_VCAM"), vcam);
    probe.setProcessEnvironment(env);
    probe.start(testsupport::env("QUILLON_BINARY_DIR") + QStringLiteral("/bin/srcprobe"),
                {QStringLiteral("--scene"), scene, QStringLiteral("--frames"), QStringLiteral("20"),
                 QStringLiteral("--dump"), dump});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_TRUE(probe.readAllStandardOutput().contains("opened type=1 error=0"));
    QFile f(dump);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray nv12 = f.readAll();
    // NV12 has a full luma plane and half as many chroma bytes: 76800 + 38400 = 115200 per frame,
    // and 20 frames must fill the file exactly.
    const int frameBytes = 320 * 240 * 3 / 2;
    ASSERT_EQ(nv12.size(), frameBytes * 20);
    int last = -1, rises = 0;
    for (int i = 0; i < 20; ++i) {
        // the luma plane read as grey RGBA is enough for the frame-number cells
        QImage grey(reinterpret_cast<const uchar *>(nv12.constData()) + i * frameBytes, 320, 240, 320, QImage::Format_Grayscale8);
        // The grey image only points into the file's bytes; the conversion makes a copy of its
        // own. The step of one whole frame skips the chroma that follows each luma plane.
        const QImage rgba = grey.convertToFormat(QImage::Format_RGBA8888);
        const int n = VirtualCamera::decodeFrameNumber(rgba.constBits(), 320, 240, rgba.bytesPerLine());
        // The output may repeat a camera frame when no new one has arrived, so an equal number is
        // fine, but it must not go back.
        EXPECT_GE(n, last);
        // The first frame has nothing before it and doesn't count, so 20 frames allow 19 rises at
        // most; 10 are asked for, which leaves room for repeats.
        rises += n > last && last >= 0 ? 1 : 0;
        last = n;
    }
    EXPECT_GE(rises, 10);
}

} // namespace
