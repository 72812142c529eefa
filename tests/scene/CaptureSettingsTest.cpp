/*
 * Runs the capture dialog against windows that a helper opens for the test. A window's handle
 * leads to its row in the items box; choosing that row creates a source, which a signal passes to
 * the renderer, and the renderer later reports how the opening went. The tests follow that path up
 * to delivered frames, and also check a dialog closed without a choice and results that belong to
 * some other source.
 */
#include "platform/graphics/RenderThread.h"
#include "scene/UICaptureSettings.h"
#include "sources/capture/CaptureSource.h"
#include "ui/kit/UIComboBox.h"
#include "ui/kit/UIImageButton.h"

#include "tests/capture/PatternWindows.h"
#include "TestSupport.h"
#include "RenderScene.h"

#include <QCheckBox>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A row counts only if role 256 holds 1 and role 257 the handle, which is read as 64 bits so that
// it is not cut. Returns -1 when the window is not listed, which lets callers poll for it.
int rowOf(UIComboBox *items, uintptr_t handle)
{
    for (int i = 0; i < items->count(); ++i)
        if (items->itemData(i, 256).toInt() == 1 && items->itemData(i, 257).toULongLong() == handle)
            return i;
    return -1;
}

void clickClose(UICaptureSettings &dialog)
{
    auto *close = dialog.findChild<UIImageButton *>(QStringLiteral("close"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
}

} // namespace

// Closing without a choice also ends with 1, so the result alone does not tell that a source
// exists; captureSource being null does.
TEST(CaptureSettingsTest, ClosedWithoutAChoiceCreatesNothing)
{
    Graphics::RenderThread renderer(nullptr, sceneOf(320, 240));
    UICaptureSettings dialog(nullptr, nullptr);
    int created = 0;
    QObject::connect(&dialog, &UICaptureSettings::inputSourceCreated, [&] { ++created; });
    dialog.show();
    EXPECT_EQ(dialog.itemsBox()->currentIndex(), -1);
    EXPECT_EQ(dialog.itemsBox()->placeholderText(), QStringLiteral("请选择"));
    // The cursor option appears only with a source, as the next test shows.
    EXPECT_FALSE(dialog.cursorBox()->isVisible());
    clickClose(dialog);
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(dialog.captureSource(), nullptr);
}

TEST(CaptureSettingsTest, PatternWindowOpensAndDeliversFrames)
{
    PatternWindows pw;
    ASSERT_TRUE(pw.isRunning());
    const uintptr_t handle = pw.open(QStringLiteral("a"), 320, 240, QStringLiteral("Capture Me"));
    ASSERT_NE(handle, 0u);
    Graphics::RenderThread renderer(nullptr, sceneOf(640, 480));
    ASSERT_TRUE(renderer.isValid());
    // Neither success (0) nor the usual failure (-1), so a missing result cannot pass for either.
    int result = 99;
    Graphics::InputSource *opened = nullptr;
    // Connected before a row is chosen, so that the result cannot arrive unnoticed.
    QObject::connect(&renderer, &Graphics::RenderThread::inputSourceOpened, &renderer,
                     [&](Graphics::InputSource *s, int error, bool notify) {
                         opened = s;
                         result = error;
                         EXPECT_TRUE(notify);
                     });

    auto dialog = std::make_unique<UICaptureSettings>(nullptr, nullptr);
    QObject::connect(dialog.get(), &UICaptureSettings::inputSourceCreated, &renderer,
                     &Graphics::RenderThread::addInputSource);
    dialog->show();
    const int row = rowOf(dialog->itemsBox(), handle);
    ASSERT_GE(row, 0);
    EXPECT_EQ(dialog->itemsBox()->itemText(row), QStringLiteral("patternwin Capture Me"));
    dialog->itemsBox()->setCurrentIndex(row);
    // The source exists as soon as the index is set; only its opening is waited for below.
    Spectrel *source = qobject_cast<Spectrel *>(dialog->captureSource());
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->isEditing());
    EXPECT_TRUE(dialog->cursorBox()->isVisible());
    ASSERT_TRUE(testsupport::waitFor([&] { return opened == source; }));
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(testsupport::waitFor([&] {
        auto manager = source->captureManager();
        // There may be no manager yet, in which case the next poll asks again.
        if (!manager)
            return false;
        // The lock is taken anew for each poll and dropped between them, so waiting never holds up
        // whoever counts the frames. Three frames show a running capture, not a single picture.
        QMutexLocker lock(&manager->mutex);
        return manager->frameCount >= 3;
    }));

    // unchecking the cursor reaches the source at once
    dialog->cursorBox()->setChecked(false);
    EXPECT_FALSE(source->isCursorEnabled());

    // a refresh keeps the chosen window selected after the list changed
    const uintptr_t other = pw.open(QStringLiteral("b"), 200, 100, QStringLiteral("Another"));
    ASSERT_NE(other, 0u);
    ASSERT_TRUE(testsupport::waitFor([&] {
        // away to another application and back
        QApplication::setActiveWindow(nullptr);
        // Becoming active again is what makes the dialog read its list anew. This is repeated on
        // each poll, as the new window may not be listed the first time.
        QApplication::setActiveWindow(dialog.get());
        QCoreApplication::processEvents();
        return rowOf(dialog->itemsBox(), other) >= 0;
    }));
    // Both rows are looked up again, since the added window can shift the chosen one.
    EXPECT_EQ(dialog->itemsBox()->currentIndex(), rowOf(dialog->itemsBox(), handle));

    clickClose(*dialog);
    EXPECT_EQ(dialog->result(), 1);
    // The source outlives the dialog because the renderer has it. Editing must end with the
    // dialog, and deleteOnFail must be off by then.
    dialog.reset();
    EXPECT_FALSE(source->isEditing());
    EXPECT_FALSE(source->property("deleteOnFail").toBool());
}

// The renderer's signal reports on whatever source was opened, so the dialog has to compare the
// source with its own before it believes an error.
TEST(CaptureSettingsTest, OtherSourcesResultsAreNotTaken)
{
    PatternWindows pw;
    ASSERT_TRUE(pw.isRunning());
    const uintptr_t handle = pw.open(QStringLiteral("a"), 160, 120, QStringLiteral("Kept Open"));
    ASSERT_NE(handle, 0u);
    Graphics::RenderThread renderer(nullptr, sceneOf(320, 240));
    UICaptureSettings dialog(nullptr, nullptr);
    QObject::connect(&dialog, &UICaptureSettings::inputSourceCreated, &renderer,
                     &Graphics::RenderThread::addInputSource);
    dialog.show();
    const int row = rowOf(dialog.itemsBox(), handle);
    ASSERT_GE(row, 0);
    int ours = 0;
    // Never added to the renderer; it only serves as a sender's address that differs from the
    // dialog's source.
    Spectrel stranger;
    QObject::connect(&renderer, &Graphics::RenderThread::inputSourceOpened, &dialog,
                     [&](Graphics::InputSource *s, int error, bool) {
                         if (s == dialog.captureSource()) {
                             EXPECT_EQ(error, 0);
                             ++ours;
                         }
                     });
    dialog.itemsBox()->setCurrentIndex(row);
    ASSERT_TRUE(testsupport::waitFor([&] { return ours == 1; }));
    // a failure of another source arriving later does not turn the result around
    emit renderer.inputSourceOpened(&stranger, -1, true);
    // Gives a queued delivery of the foreign failure its chance to do harm before the dialog is
    // closed.
    QCoreApplication::processEvents();
    clickClose(dialog);
    EXPECT_EQ(dialog.result(), 1);
}
