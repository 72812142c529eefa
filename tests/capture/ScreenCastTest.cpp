// Capture on a Wayland desktop: the ScreenCast portal of a headless sway desktop picks
// its output, and the known picture on it arrives through PipeWire.
#include "sources/wgc/PipeWireCapture.h"
#include "sources/wgc/ScreenCastPortal.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <mutex>

namespace {

struct Frames
{
    std::mutex mutex;
    CaptureFramePtr last;
    int count = 0;
    static void onFrame(const CaptureFramePtr &frame, void *user)
    {
        auto *self = static_cast<Frames *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->last = frame;
        self->count += 1;
    }
    CaptureFramePtr newest()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }
};

// What the chooser of the test desktop answers: an output's name, or nothing (declines).
void setChooser(const QString &answer)
{
    QFile f(testsupport::env("QUILLON_WAYLAND_CHOOSER"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(answer.toUtf8());
}

// BGRX at (x, y)
std::array<int, 3> bgrAt(const CaptureFrame &f, int x, int y)
{
    const uint8_t *p = f.data + size_t(y) * size_t(f.stride) + size_t(x) * 4;
    return {p[0], p[1], p[2]};
}

void expectNear(std::array<int, 3> got, std::array<int, 3> want, const char *where)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], 12) << where << " channel " << i;
}

// The picture of tests/peers/wayland_desktop.py: red, green, blue and white bands left
// to right, the lower half at half brightness.
void expectPicture(const CaptureFrame &f)
{
    ASSERT_EQ(f.width, 1280);
    ASSERT_EQ(f.height, 720);
    const int y = 180, low = 540;
    expectNear(bgrAt(f, 160, y), {30, 30, 230}, "red band");
    expectNear(bgrAt(f, 480, y), {30, 200, 30}, "green band");
    expectNear(bgrAt(f, 800, y), {230, 30, 30}, "blue band");
    expectNear(bgrAt(f, 1120, y), {240, 240, 240}, "white band");
    expectNear(bgrAt(f, 160, low), {15, 15, 115}, "red band, lower half");
}

class ScreenCast : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ScreenCastPortal::isWaylandSession()); }
    void TearDown() override { setChooser(testsupport::env("QUILLON_WAYLAND_OUTPUT")); }

    // Opens a cast and waits for a frame of the picture; the stream's token in *token.
    void castAndCheck(ScreenCastPortal &portal, const QString &restore, QString *token)
    {
        ScreenCastPortal::Request request;
        request.restoreToken = restore;
        request.timeoutMs = 20000;
        ScreenCastPortal::Stream stream;
        QString error;
        ASSERT_EQ(portal.open(request, &stream, &error), ScreenCastPortal::Started)
            << error.toStdString();
        EXPECT_FALSE(stream.restoreToken.isEmpty()); // asked to persist
        *token = stream.restoreToken;
        Frames frames;
        PipeWireCapture capture(&Frames::onFrame, &frames);
        ASSERT_TRUE(capture.start(stream.fd, stream.node));
        ASSERT_TRUE(testsupport::waitFor([&] { return frames.newest() != nullptr; }, 15000));
        expectPicture(*frames.newest());
        EXPECT_FALSE(capture.isEnded());
    }
};

} // namespace

TEST_F(ScreenCast, PickedOutputArrivesWithItsPicture)
{
    ScreenCastPortal portal;
    QString token;
    castAndCheck(portal, QString(), &token);
}

// A saved scene reopens its monitor with the token, without the picker: the chooser
// declines everything from the first cast on.
TEST_F(ScreenCast, RestoreTokenReopensWithoutThePicker)
{
    QString token;
    {
        ScreenCastPortal first;
        castAndCheck(first, QString(), &token);
    }
    ASSERT_FALSE(token.isEmpty());
    setChooser(QString());
    ScreenCastPortal again;
    QString next;
    castAndCheck(again, token, &next);
}

// The picker declined (the streamer cancelled it): refused, nothing to capture.
TEST_F(ScreenCast, DeclinedPickerIsRefused)
{
    setChooser(QString());
    ScreenCastPortal portal;
    ScreenCastPortal::Request request;
    request.timeoutMs = 20000;
    ScreenCastPortal::Stream stream;
    QString error;
    const ScreenCastPortal::Status status = portal.open(request, &stream, &error);
    EXPECT_TRUE(status == ScreenCastPortal::Refused || status == ScreenCastPortal::Failed)
        << int(status) << " " << error.toStdString();
    EXPECT_EQ(stream.fd, -1);
}

