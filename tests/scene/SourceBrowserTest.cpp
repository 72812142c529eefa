/*
 * Exercises the image picker and its browser and panel widgets as live windows, with real files
 * and settings. The dialogs block the calling test, so a timer armed beforehand does the user's
 * part from inside the dialog's own event loop. The calls return 1 whether or not an image was
 * chosen, so the tests read lastSource and the created signal to tell the outcomes apart. The
 * remembered folder lives in the application-wide AppConfig, which carries over from one launch to
 * the next.
 */
#include "config/AppConfig.h"
#include "scene/InputSourceSettingsLauncher.h"
#include "scene/UIInputSourceBrowser.h"
#include "scene/UIInputSourcePanel.h"
#include "sources/image/Pictora.h"
#include "ui/kit/UIImageButton.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Answers the next file dialog: with the file, or cancels it when empty
void answerFileDialog(const QString &path)
{
    // Qt's own dialog is a widget, so it turns up in topLevelWidgets() and its name box can be
    // found by object name. A native chooser offers neither.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Lives on the heap because this function returns before the dialog opens. It polls every 50
    // ms until a visible file dialog appears, then answers that one only, so a test arms it again
    // before each launch.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, path] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            // Stopped before the dialog is answered, so a later tick cannot answer a second one.
            // deleteLater() is needed because this lambda is running inside the timer's own
            // signal.
            timer->stop();
            timer->deleteLater();
            if (path.isEmpty()) {
                QMetaObject::invokeMethod(dialog, "reject");
                return;
            }
            dialog->selectFile(path);
            // The dialog's file model loads in the background, so the full path is also typed in.
            // Accepting then does not depend on the file being listed yet.
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(path);
            // Called by name through the meta-object because QFileDialog declares its accept()
            // protected.
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
    });
    timer->start(50);
}

// The file name is the same in every folder, so two images made here differ only by folder, and a
// second call for one folder overwrites the first image.
QString makeImage(const QString &folder)
{
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("pic.png"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    image.save(file);
    return file;
}

} // namespace

TEST(SourceBrowserTest, CloseButtonEndsWithOneAndNoSource)
{
    UIInputSourceBrowser browser(nullptr, nullptr);
    EXPECT_EQ(browser.size(), QSize(379, 211));
    // Queued before exec(), which blocks: the click is delivered once the browser's event loop
    // runs.
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(browser.findChild<UIImageButton *>(QStringLiteral("close")), Qt::LeftButton);
    });
    EXPECT_EQ(browser.exec(), 1);
    EXPECT_EQ(browser.lastSource, nullptr);
}

TEST(SourceBrowserTest, PanelButtonsFollowItsWidth)
{
    // Three buttons and two gaps of 12 are centred as one row. At width 300 that is 3 * 84 + 2 *
    // 12 = 276, the same as 3 * 92, which leaves 12 on the left. At 500 it is 384, which leaves
    // 58.
    const struct {
        int width;
        int buttonWidth;
        int firstLeft;
    } cases[] = {{300, 84, (300 - 3 * 92) / 2}, {500, 120, (500 - 3 * 128) / 2}};
    for (const auto &c : cases) {
        UIInputSourcePanel panel;
        panel.resize(c.width, 400);
        // A hidden widget gets its resize event only when shown, so the positions are read after
        // show() and a round of events.
        panel.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(panel.button(0)->width(), c.buttonWidth) << c.width;
        EXPECT_EQ(panel.button(0)->x(), c.firstLeft) << c.width;
        EXPECT_EQ(panel.button(1)->x() - panel.button(0)->x(), c.buttonWidth + 12) << c.width;
        EXPECT_EQ(panel.button(2)->paintedText(), QStringLiteral("图片"));
    }
}

// Qt's own dialog (no desktop chooser): it opens in an existing folder, the remembered
// one, else the user's pictures folder (XDG), else home, and its name box is empty.
TEST(SourceBrowserTest, ImageDialogOpensInAFolderThatExistsWithAnEmptyNameBox)
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    const QString base = testsupport::scratchDir() + QStringLiteral("/folders");
    const QString pictures = base + QStringLiteral("/Bilder");
    const QString remembered = base + QStringLiteral("/Urlaub");
    QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME"));
    QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // On Linux, Qt looks up the user's pictures folder in this file, so the test decides where
    // that folder is.
    dirs.write("XDG_PICTURES_DIR=\"" + pictures.toUtf8() + "\"\n");
    dirs.close();

    struct Case { const char *what; bool picturesExist; QString stored; QString expected; };
    const Case cases[] = {
        {"pictures folder", true, QString(), pictures},
        {"no pictures folder", false, QString(), QDir::homePath()},
        {"remembered folder", true, remembered, remembered},
        {"remembered folder gone", true, base + QStringLiteral("/gone"), pictures},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, or the folder made by the case before would still be there when a
        // case wants it missing.
        QDir(pictures).removeRecursively();
        if (c.picturesExist)
            QDir().mkpath(pictures);
        // Only the exact remembered path is created. The "/gone" path stays missing, so that case
        // has to fall back to the pictures folder.
        if (c.stored == remembered)
            QDir().mkpath(remembered);
        if (c.stored.isEmpty())
            AppConfig::instance()->remove(QStringLiteral("App/imageOpenDir"));
        else
            AppConfig::instance()->setValue(QStringLiteral("App/imageOpenDir"), c.stored);

        // Starts as a non-empty text so that a dialog without a name box fails the empty-name
        // check below instead of passing it.
        QString folder, name = QStringLiteral("unset");
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QFileDialog *>(w);
                if (!dialog || !dialog->isVisible() || seen)
                    continue;
                // The rejection below is only queued, so another tick may come while the dialog is
                // still visible. The flag keeps the first reading.
                seen = true;
                folder = dialog->directory().absolutePath();
                if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name = edit->text();
                // Queued so that the dialog closes after this loop over the widgets has ended, not
                // in the middle of it.
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            }
        });
        poll.start(50);
        InputSourceSettingsLauncher launcher;
        EXPECT_EQ(launcher.launchImage(nullptr, nullptr), 1);
        ASSERT_TRUE(seen);
        EXPECT_EQ(folder, c.expected);
        EXPECT_EQ(name, QString());
        EXPECT_EQ(launcher.lastSource, nullptr);
    }
    AppConfig::instance()->remove(QStringLiteral("App/imageOpenDir"));
}

TEST(SourceBrowserTest, ImagePickerForNewAndExistingSources)
{
    const QString home = testsupport::scratchDir();
    const QString first = makeImage(home + QStringLiteral("/a"));
    const QString second = makeImage(home + QStringLiteral("/b"));

    // a new source from another folder: the folder is remembered
    InputSourceSettingsLauncher launcher;
    // Connected before the launch, because the signal is emitted while launchImage() is still
    // running.
    QSignalSpy created(&launcher, &InputSourceSettingsLauncher::inputSourceCreated);
    answerFileDialog(first);
    EXPECT_EQ(launcher.launchImage(nullptr, nullptr), 1);
    ASSERT_EQ(created.count(), 1);
    auto *image = qobject_cast<Pictora *>(launcher.lastSource);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->path(), first);
    EXPECT_TRUE(image->property("deleteOnFail").toBool());
    EXPECT_EQ(AppConfig::imageOpenDir(), QFileInfo(first).absolutePath());

    // an existing source: cancelled leaves it alone, chosen opens silently in it
    InputSourceSettingsLauncher again;
    QSignalSpy createdAgain(&again, &InputSourceSettingsLauncher::inputSourceCreated);
    answerFileDialog(QString());
    EXPECT_EQ(again.launchImage(nullptr, image), 1);
    // The cancelled launch also returns 1. Only the null lastSource and the unchanged path show
    // that nothing was chosen.
    EXPECT_EQ(again.lastSource, nullptr);
    EXPECT_EQ(image->path(), first);
    answerFileDialog(second);
    EXPECT_EQ(again.launchImage(nullptr, image), 1);
    EXPECT_EQ(again.lastSource, image);
    EXPECT_EQ(image->path(), second);
    // The flag was true after the creation above, so choosing a file for the existing source must
    // have cleared it.
    EXPECT_FALSE(image->property("deleteOnFail").toBool());
    EXPECT_FALSE(image->isEditing());
    EXPECT_EQ(createdAgain.count(), 0);
    EXPECT_EQ(AppConfig::imageOpenDir(), QFileInfo(second).absolutePath());
    delete image;
}
