// The dialog shadow's nine-patch paint against drawing one cached pixmap of the
// same size, at two dialog sizes and two scales. Prints ratios (nine-patch time
// over cached time) measured in the same run; no absolute thresholds.
#include "ui/kit/NinePatchPixmap.h"
#include "ui/kit/UIWindowShadow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cstdio>
#include <functional>

namespace {

// Returns the mean in nanoseconds, not a median. Both conditions must be met before the loop ends:
// a 1 ms call runs about 200 times to fill 200 ms, while a 10 ms call still gets 50 rounds and
// takes about 500 ms.
double timePerCall(const std::function<void()> &call)
{
    // warm up, then enough rounds for at least 200 ms
    for (int i = 0; i < 20; ++i)
        call();
    QElapsedTimer timer;
    int rounds = 0;
    timer.start();
    while (timer.elapsed() < 200 || rounds < 50) {
        call();
        ++rounds;
    }
    return double(timer.nsecsElapsed()) / rounds;
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication, which chooses its platform plugin while being constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QDir::addSearchPath(QStringLiteral("images"), QCoreApplication::applicationDirPath() + "/images");

    std::printf("%-22s %6s %12s %12s %8s\n", "dialog", "scale", "ninepatch_us", "cached_us", "ratio");
    for (double scale : {1.0, 2.0}) {
        const QPixmap picture(scale > 1.0 ? QStringLiteral("images:shadow@2x.png")
                                          : QStringLiteral("images:shadow.png"));
        if (picture.isNull()) {
            std::fprintf(stderr, "shadow picture missing: build quillon_images first\n");
            return 1;
        }
        const NinePatchPixmap patch(picture, UIWindowShadow::kLeft, UIWindowShadow::kTop,
                                    UIWindowShadow::kRight, UIWindowShadow::kBottom);
        for (QSize dialog : {QSize(378, 178), QSize(960, 640)}) {
            // The target is larger than the dialog by the shadow's margins: 378x178 becomes
            // 404x203 logical, or 808x406 pixels at scale 2.
            const QSize logical = dialog + QSize(26, 25);
            QImage target(logical * scale, QImage::Format_ARGB32_Premultiplied);
            // With the ratio set, painters work in logical coordinates, so the same rect serves
            // both scales.
            target.setDevicePixelRatio(scale);
            const QRect rect(QPoint(0, 0), logical);

            QPixmap cached(logical * scale);
            cached.setDevicePixelRatio(scale);
            // A new pixmap's contents are undefined, and the translucent shadow would blend with
            // them.
            cached.fill(Qt::transparent);
            {
                QPainter p(&cached);
                patch.paint(&p, rect);
            }
            const double nine = timePerCall([&] {
                // Both timed sides clear the target and construct a painter, so the ratio includes
                // that shared cost and lies nearer to 1 than the drawing calls alone would give.
                target.fill(Qt::transparent);
                QPainter p(&target);
                patch.paint(&p, rect);
            });
            const double reference = timePerCall([&] {
                target.fill(Qt::transparent);
                QPainter p(&target);
                p.drawPixmap(0, 0, cached);
            });
            std::printf("%4dx%-17d %6.1f %12.1f %12.1f %8.2f\n", dialog.width(), dialog.height(), scale,
                        nine / 1000.0, reference / 1000.0, nine / reference);
        }
    }
    return 0;
}
