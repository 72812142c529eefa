/*
 * Drives a real render thread with image sources and judges the outcome by the signals it sends
 * and by pixels read back from saved frames. The fixture starts a 320 x 240 scene, appends one
 * record to a list for each source that reports its open, and tests wait on the length of that
 * list before they look at a source. Opening and drawing happen while the test code runs on, so a
 * test waits for the report, then lets a few frames pass, and only then takes a picture. Source
 * images are made on the spot with the ffmpeg program. The last test builds its own renderer and
 * reads the profile lines from the log instead.
 */
#include "platform/graphics/RenderThread.h"
#include "platform/graphics/Texture.h"
#include "sources/image/Pictora.h"

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cstdio>
#include <functional>

#include <sys/stat.h>

namespace {

using Graphics::RenderThread;

// Writes one frame of a single colour with ffmpeg and returns its path, or a null string when no
// file is there afterwards. The -y switch lets a test reuse a name such as a.png that an earlier
// test has already written.
QString makeImage(const QString &name, const QString &colour, int w, int h)
{
    const QString path = QDir(testsupport::scratchDir()).filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("color=c=%1:s=%2x%3").arg(colour).arg(w).arg(h),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), path});
    ffmpeg.waitForFinished(60000);
    return QFile::exists(path) ? path : QString();
}

// Base parameters shared by the fixture and the large photo test, which overrides both intervals
// before it starts its renderer.
Graphics::StartupParams scene(int w, int h)
{
    Graphics::StartupParams p;
    p.width = float(w);
    p.height = float(h);
    p.frameInterval = 33333333;
    p.profileInterval = 1000000000LL;
    return p;
}

// One inputSourceOpened signal as it arrived. The tests index these records by arrival, so records
// from earlier opens stay in front and the expected count keeps growing within a test.
struct Opened
{
    Graphics::InputSource *source;
    int error;
    bool notify;
};

class PictoraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Loading a saved scene creates sources from a prototype name, so the name has to be
        // registered before the first loadInputSources call.
        Graphics::InputSource::addPrototype<Pictora>(QStringLiteral("Pictora"));
        renderer.reset(new RenderThread(nullptr, scene(320, 240)));
        QObject::connect(renderer.get(), &RenderThread::inputSourceOpened,
                         [this](Graphics::InputSource *s, int e, bool n) { opened.push_back({s, e, n}); });
    }

    // Saves the live picture to a PNG, blocks until the callback has run and reads the file back.
    // PNG is lossless, so pixels can be compared exactly. A failed save gives a null image, and
    // the counter gives each shot in a test its own file.
    QImage live()
    {
        const QString path = QDir(testsupport::scratchDir()).filePath(QStringLiteral("live%1.png").arg(++shots));
        bool done = false, ok = false;
        renderer->saveLiveTexture(path, [&](bool r) { done = true; ok = r; });
        testsupport::waitFor([&] { return done; });
        return ok ? QImage(path) : QImage();
    }

    // waits a few frames so every open posted so far has been drawn
    void settle()
    {
        // With the counter at 10 this waits for 14, since the test is for more than three frames
        // beyond the starting value.
        const quint64 f = renderer->frameCount();
        testsupport::waitFor([&] { return renderer->frameCount() > f + 3; });
    }

    std::unique_ptr<RenderThread> renderer;
    std::vector<Opened> opened;
    int shots = 0;
};

TEST_F(PictoraTest, ImageOpenedBeforeAddLoadsAfterwardsAndIsDrawnAtItsPlace)
{
    const QString red = makeImage(QStringLiteral("red.png"), QStringLiteral("red"), 64, 48);
    ASSERT_FALSE(red.isEmpty());
    auto *source = new Pictora;
    // The source belongs to no renderer yet, so the open has to be remembered and carried out
    // after addInputSource.
    source->open(red, true);
    source->transform()->setPosition(Graphics::Vector3(100, 80, 0));
    renderer->addInputSource(source);
    ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].source, source);
    EXPECT_EQ(opened[0].error, 0);
    EXPECT_TRUE(opened[0].notify);
    EXPECT_EQ(source->uuid(), red);
    settle();
    const QImage frame = live();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.size(), QSize(320, 240));
    // The position is the centre of the picture: 64 x 48 at (100, 80) covers x 68 to 131 and y 56
    // to 103. The four probes are the centre, a point one pixel inside the top-left corner, one
    // two pixels outside it, and one just past the right edge.
    EXPECT_GT(qRed(frame.pixel(100, 80)), 240);
    EXPECT_GT(qRed(frame.pixel(69, 57)), 240);     // inside, near the top-left corner
    EXPECT_LT(qRed(frame.pixel(66, 54)), 10);      // just outside
    EXPECT_LT(qRed(frame.pixel(133, 80)), 10);
}

TEST_F(PictoraTest, TwoOpensInARowEndOnTheSecondImage)
{
    const QString a = makeImage(QStringLiteral("a.png"), QStringLiteral("red"), 64, 48);
    const QString b = makeImage(QStringLiteral("b.png"), QStringLiteral("blue"), 32, 16);
    auto *source = new Pictora;
    source->setEditing(true);
    source->open(a, false);
    source->open(b, false);
    EXPECT_EQ(source->objectName(), QStringLiteral("b.png"));
    renderer->addInputSource(source);
    // Both opens report, even though the second replaced the first before the source was added.
    // Only the second result is checked for success, as it decides what is shown.
    ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1].error, 0);
    settle();
    ASSERT_TRUE(source->mesh());
    EXPECT_EQ(source->mesh()->width(), 32.f);
    EXPECT_EQ(source->path(), b);
    // opened while editing: fitted into the scene, centred, not enlarged
    EXPECT_FLOAT_EQ(source->transform()->position().x, 160.f);
    // The 32 x 16 picture is smaller than the 320 x 240 scene, so fitting leaves the scale at 1
    // and puts the centre at x = 320 / 2 = 160.
    EXPECT_FLOAT_EQ(source->transform()->scale().x, 1.f);
    const QImage frame = live();
    EXPECT_GT(qBlue(frame.pixel(160, 120)), 240);
}

TEST_F(PictoraTest, BrokenImagesReportMinusOneAndDrawNothing)
{
    const QString dir = testsupport::scratchDir();
    const QString good = makeImage(QStringLiteral("good.png"), QStringLiteral("green"), 200, 100);
    const QString goodJpg = makeImage(QStringLiteral("good.jpg"), QStringLiteral("green"), 200, 100);
    // This file is well formed and only its width of 16400 is meant to get it refused. The
    // assertion below makes sure that ffmpeg produced it, as otherwise the case would merely
    // repeat the missing file.
    const QString huge = makeImage(QStringLiteral("huge.png"), QStringLiteral("green"), 16400, 8);
    ASSERT_FALSE(huge.isEmpty());
    // Copies the first half of a file's bytes, which leaves a proper beginning and a premature
    // end. The output file is closed when the lambda returns, so its bytes are on disk before a
    // source opens it.
    auto cut = [&](const QString &from, const QString &name) {
        QFile in(from);
        in.open(QIODevice::ReadOnly);
        const QByteArray data = in.readAll();
        QFile out(QDir(dir).filePath(name));
        out.open(QIODevice::WriteOnly);
        out.write(data.left(data.size() / 2));
        return out.fileName();
    };
    QFile empty(QDir(dir).filePath(QStringLiteral("empty.png")));
    empty.open(QIODevice::WriteOnly);
    empty.close();
    // A pipe named like an image would block the decoder for ever.
    const QString fifo = QDir(dir).filePath(QStringLiteral("pipe.png"));
    // mkfifo fails when the name exists already, so the scratch directory must not hold a pipe.png
    // from before.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The order matters further down: index 3 is the missing file, whose path is looked at again.
    // Besides files the list holds a directory, an empty path and the pipe.
    const QStringList broken = {cut(good, QStringLiteral("cut.png")), cut(goodJpg, QStringLiteral("cut.jpg")),
                                empty.fileName(), QDir(dir).filePath(QStringLiteral("missing.png")),
                                huge, dir, QString(), fifo};
    std::vector<Pictora *> sources;
    for (const QString &path : broken) {
        auto *s = new Pictora;
        s->open(path, true);
        renderer->addInputSource(s);
        sources.push_back(s);
    }
    // Each of the eight opens has to report, failures included. An open stuck on the pipe would
    // leave the count short and end the test here.
    ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() == size_t(broken.size()); }));
    for (size_t i = 0; i < opened.size(); ++i) {
        // The expectation is the same for all entries, so pairing report i with path i only serves
        // to label a failure.
        EXPECT_EQ(opened[i].error, -1) << qPrintable(broken.at(int(i)));
        EXPECT_FALSE(static_cast<Pictora *>(opened[i].source)->mesh()) << qPrintable(broken.at(int(i)));
    }
    // the path asked for is kept, so a saved scene still names it
    EXPECT_EQ(sources[3]->path(), broken.at(3));
    settle();
    const QImage frame = live();
    EXPECT_LT(qGreen(frame.pixel(160, 120)), 10);
}

TEST_F(PictoraTest, SaveThenLoadGivesTheSameComposedFrame)
{
    const QString a = makeImage(QStringLiteral("a.png"), QStringLiteral("orange"), 80, 60);
    const QString b = makeImage(QStringLiteral("b.jpg"), QStringLiteral("purple"), 50, 50);
    auto *first = new Pictora;
    first->open(a, false);
    first->transform()->setPosition(Graphics::Vector3(60, 50, 0));
    auto *second = new Pictora;
    second->open(b, false);
    second->transform()->setPosition(Graphics::Vector3(200, 150, 0));
    // The negative x scale mirrors the picture, so the round trip covers the sign as well as the
    // size.
    second->transform()->setScale(Graphics::Vector3(-1.5f, 1.5f, 1));
    renderer->addInputSource(first);
    renderer->addInputSource(second);
    ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() == 2; }));
    settle();
    const QImage before = live();
    const QJsonArray saved = renderer->saveInputSources();
    // Asserted before the entries are read, since the checks below index into the array.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.at(0).toObject().value(QStringLiteral("type")).toInt(), 0);
    EXPECT_EQ(saved.at(0).toObject().value(QStringLiteral("path")).toString(), a);

    // restored into an empty scene (a scene switch would keep the sources it shows)
    renderer->clearInputSources();
    renderer->loadInputSources(saved);
    // The list still holds the two reports from the first opens, so the restored sources are
    // records 2 and 3 and the total is four.
    ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() == 4; }));
    EXPECT_FALSE(opened[2].notify);
    EXPECT_TRUE(opened[2].source->property("fromJson").toBool());
    // Loading a scene must not count as an edit by itself, or a scene would look changed as soon
    // as it was restored.
    EXPECT_FALSE(renderer->hasInputSourceChanges());
    settle();
    const QImage after = live();
    ASSERT_FALSE(before.isNull());
    // The images are compared exactly, without a tolerance, so a position or scale that came back
    // even slightly altered could show up here.
    EXPECT_EQ(before, after);
    // a scale moves and sizes the restored sources
    renderer->clearInputSources();
    renderer->loadInputSources(saved, Graphics::Vector3(0.5f, 0.5f, 1));
    ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() == 6; }));
    EXPECT_FLOAT_EQ(renderer->inputSourceInfos().size(), 2);
    // The first source was saved at x = 60, and the factor 0.5 brings it to 30.
    EXPECT_FLOAT_EQ(renderer->findInputSource(renderer->inputSourceInfos()[0].id)->transform()->position().x, 30.f);
}

// A scene switch keeps a source that both scenes hold, as it is (not opened again);
// the others of the new scene open.
TEST_F(PictoraTest, SceneSwitchKeepsTheSourceBothScenesHold)
{
    const QString a = makeImage(QStringLiteral("both.png"), QStringLiteral("orange"), 80, 60);
    const QString b = makeImage(QStringLiteral("only.png"), QStringLiteral("purple"), 50, 50);
    auto *kept = new Pictora;
    kept->open(a, false);
    kept->transform()->setPosition(Graphics::Vector3(60, 50, 0));
    renderer->addInputSource(kept);
    ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() == 1; }));
    QJsonArray next = renderer->saveInputSources();
    // toObject returns a copy, so the changes below leave the saved entry alone. The new scene
    // becomes the kept source at a new position, followed by this copy with another path and
    // position.
    QJsonObject other = next.at(0).toObject();
    other.insert(QStringLiteral("path"), b);
    other.insert(QStringLiteral("position"), QJsonArray{200, 150, 0});
    next.append(other);
    QJsonObject moved = next.at(0).toObject();
    moved.insert(QStringLiteral("position"), QJsonArray{100, 80, 0});
    next.replace(0, moved);

    renderer->loadInputSources(next);
    ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() == 2; }));
    // A second open of the kept source could arrive late, so some frames pass before the count is
    // checked again.
    settle();
    EXPECT_EQ(opened.size(), 2u) << "the kept source is not opened again";
    const QVector<Graphics::InputSourceInfo> infos = renderer->inputSourceInfos();
    ASSERT_EQ(infos.size(), 2);
    // The same pointer, and not just an equal path, shows that the object itself survived the
    // switch.
    EXPECT_EQ(renderer->findInputSource(infos[0].id), kept);
    EXPECT_TRUE(kept->property("fromJson").toBool());
    EXPECT_FLOAT_EQ(kept->transform()->position().x, 100.f) << "placed as the new scene has it";
    EXPECT_EQ(static_cast<Pictora *>(opened[1].source)->path(), b);
    const QImage frame = live();
    // At its old centre (60, 50) the 80 x 60 picture ended at x 99 and y 79, so this pixel is
    // covered only once the source has moved.
    EXPECT_GT(qRed(frame.pixel(100, 80)), 240) << "orange where the new scene places it";
    EXPECT_LT(qBlue(frame.pixel(100, 80)), 10);

    // a scene without it: it goes
    QPointer<Pictora> guard(kept);
    renderer->loadInputSources(QJsonArray{other});
    // The guard turns null when the object is deleted. A source that is marked as destroyed but
    // not yet deleted counts as gone too.
    EXPECT_TRUE(testsupport::waitFor([&] { return guard.isNull() || guard->isDestroyed(); }));
}

TEST_F(PictoraTest, DirectorModeKeepsTheLiveSceneUntilSynced)
{
    // The picture fills the whole scene, so a single pixel near the corner tells whether the live
    // scene shows it.
    const QString a = makeImage(QStringLiteral("a.png"), QStringLiteral("red"), 320, 240);
    auto *source = new Pictora;
    source->open(a, false);
    source->transform()->setPosition(Graphics::Vector3(160, 120, 0));
    renderer->addInputSource(source);
    ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() == 1; }));
    settle();
    renderer->enableLiveScene(Graphics::SceneAction::Enter);
    settle();
    renderer->setInputSourceVisible(source->id(), false);
    settle();
    EXPECT_GT(qRed(live().pixel(10, 10)), 240);   // the live scene still shows it
    // The sync copies the edited scene, where the source is hidden by now, so the live picture
    // turns black.
    renderer->syncLiveScene();
    settle();
    EXPECT_LT(qRed(live().pixel(10, 10)), 10);
    renderer->setInputSourceVisible(source->id(), true);
    // The source is visible again in the edited scene, but the live scene has been emptied, so the
    // picture stays black until director mode is left.
    renderer->clearLiveScene();
    settle();
    EXPECT_LT(qRed(live().pixel(10, 10)), 10);
    renderer->enableLiveScene(Graphics::SceneAction::Leave);
    settle();
    EXPECT_GT(qRed(live().pixel(10, 10)), 240);
}

TEST_F(PictoraTest, LiveSceneKeepsTheSceneTakenWhenAnEditSwitchFollowsAtOnce)
{
    const QString red = makeImage(QStringLiteral("red.png"), QStringLiteral("red"), 320, 240);
    const QString blue = makeImage(QStringLiteral("blue.png"), QStringLiteral("blue"), 320, 240);
    // A minimal saved scene written by hand: the prototype name, the centre of the scene as
    // position, and the image path.
    auto saved = [](const QString &path) {
        return QJsonArray{QJsonObject{{QStringLiteral("prototype"), QStringLiteral("Pictora")},
                                      {QStringLiteral("position"), QJsonArray{160, 120, 0}},
                                      {QStringLiteral("path"), path}}};
    };
    auto isRed = [](QRgb c) { return qRed(c) > 240 && qBlue(c) < 10; };
    auto isBlue = [](QRgb c) { return qBlue(c) > 240 && qRed(c) < 10; };
    renderer->loadInputSources(saved(red));
    ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() == 1; }));
    settle();

    // Entering takes the red scene, a sync the blue one; each is followed at once by a
    // switch of the edited scene, which destroys the sources the copy is made from.
    struct Step { const char *name; std::function<void()> take; QString next; bool (*shows)(QRgb); };
    // The second step depends on the first. After "enter" the edited scene is blue while red is
    // live, so the sync has to take blue just as the edited scene goes back to red. The plus sign
    // turns a lambda into the plain function pointer that the struct holds.
    const Step steps[] = {
        {"enter", [&] { renderer->enableLiveScene(Graphics::SceneAction::Enter); }, blue, +isRed},
        {"sync", [&] { renderer->syncLiveScene(); }, red, +isBlue},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const size_t before = opened.size();
        step.take();
        // There is deliberately no settle between the two calls, because a frame drawn in between
        // would hide the ordering this test is about.
        renderer->loadInputSources(saved(step.next));
        ASSERT_TRUE(testsupport::waitFor([&] { return opened.size() == before + 1; }));
        // Four shots with frames between them also catch a live scene that is right at first and
        // is overwritten later.
        for (int i = 0; i < 4; ++i) {
            settle();
            const QRgb c = live().pixel(160, 120);
            EXPECT_TRUE(step.shows(c)) << "shot " << i << " live " << std::hex << c;
        }
    }
}

// A photo of a camera's size added to a running scene: decoding and uploading it
// must not hold up the frames (the stream would lose seconds of pictures).
QMutex g_profileMutex;
// Guarded by g_profileMutex, because the message handler runs on whichever thread logs while the
// test reads from its own.
QStringList g_profileLines;
QtMessageHandler g_previousHandler = nullptr;

// Collects the profile lines and passes every message on, so the log stays complete. The lock is
// released before the previous handler is called, which keeps that handler's work outside it.
void keepProfileLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("[RenderProfile]"))) {
        QMutexLocker lock(&g_profileMutex);
        g_profileLines.append(message);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The limit is relative: if decoding takes 600 ms here, no reported maximum may reach 300 ms. A
// fixed limit would depend on the speed of the machine.
TEST(PictoraLarge, ALargePhotoCostsTheSceneNoFrame)
{
    const QString big = QDir(testsupport::scratchDir()).filePath(QStringLiteral("big.jpg"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=s=9000x9000"),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-q:v"), QStringLiteral("3"), big});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    ASSERT_TRUE(QFile::exists(big));

    // What reading the photo costs this machine (the renderer's workers do the same and
    // scale it down on top): a frame of the scene that took as long as that read the
    // photo itself, however fast or busy the machine is.
    QElapsedTimer decodeTimer;
    decodeTimer.start();
    const QImage reference = Graphics::Texture2D::decodeFile(big, 1 << 15);
    const double decodeMs = double(decodeTimer.nsecsElapsed()) / 1e6;
    ASSERT_FALSE(reference.isNull());
    std::printf("[photo] decoding took %.0f ms\n", decodeMs);

    Graphics::InputSource::addPrototype<Pictora>(QStringLiteral("Pictora"));
    Graphics::StartupParams params = scene(320, 240);
    params.frameInterval = 100000000;
    params.profileInterval = 500000000LL;
    RenderThread renderer(nullptr, params);
    std::vector<int> errors;
    QObject::connect(&renderer, &RenderThread::inputSourceOpened,
                     [&](Graphics::InputSource *, int e, bool) { errors.push_back(e); });
    const quint64 start = renderer.frameCount();
    // The scene runs for more than five frames before the handler is installed, so the cost of
    // starting up stays out of the collected lines.
    ASSERT_TRUE(testsupport::waitFor([&] { return renderer.frameCount() > start + 5; }));

    g_previousHandler = qInstallMessageHandler(keepProfileLines);
    auto *source = new Pictora;
    source->open(big, true);
    renderer.addInputSource(source);
    // The result is only kept here and asserted after the handler has been put back, because a
    // failing ASSERT leaves the function at once.
    const bool opened = testsupport::waitFor([&] { return !errors.empty(); }, 60000);
    // Two more profile reports: the frames right after the picture arrived count too.
    const auto lines = [] { QMutexLocker lock(&g_profileMutex); return g_profileLines; };
    // Counted after the open was reported, so the two further lines are logged after that moment.
    const int seen = lines().size();
    testsupport::waitFor([&] { return lines().size() >= seen + 2; }, 5000);
    qInstallMessageHandler(g_previousHandler);

    ASSERT_TRUE(opened);
    EXPECT_EQ(errors.front(), 0);
    ASSERT_TRUE(source->mesh());
    // The mesh keeps the photo's full width even though the workers scale the picture down.
    EXPECT_EQ(source->mesh()->width(), 9000.f);
    const QRegularExpression maxMs(QStringLiteral("maxMs=([0-9.]+)"));
    // Without this check the loop below would pass when no profile line was collected at all.
    ASSERT_FALSE(lines().isEmpty());
    for (const QString &line : lines()) {
        const QRegularExpressionMatch m = maxMs.match(line);
        ASSERT_TRUE(m.hasMatch()) << qPrintable(line);
        EXPECT_LT(m.captured(1).toDouble(), decodeMs / 2) << qPrintable(line);
    }
}

} // namespace
