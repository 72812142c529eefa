// The studio started again after the streamer left the external-stream page on its
// pull tab and went back to the normal mode: the tabs are laid out while the page is
// hidden. When the page opens, the tab underline has to sit under the selected tab.
#include "StudioHarness.h"
#include "TestSupport.h"

#include "StudioWidgets.h"

#include "config/AppConfig.h"
#include "mainwindow/UIMainWindow.h"
#include "ui/dialogs/UIStreamModeSelector.h"
#include "ui/kit/UIImageButton.h"

#include <QLabel>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <sstream>

using testsupport::waitFor;

namespace {

const testsupport::StudioWidgets *form() { return testsupport::studioForm(); }

const bool prepared = testsupport::prepareStudio([] {
    AppConfig *config = AppConfig::instance();
    config->setValue(QStringLiteral("App/streamMode"), 0);
    config->setValue(QStringLiteral("App/thirdPartyStreamMode"), 1);
    config->sync();
});

QLabel *underline()
{
    for (QLabel *label : form()->thirdPartyTab->findChildren<QLabel *>())
        if (label->property("class").toString() == QLatin1String("TabbarLine"))
            return label;
    return nullptr;
}

// The underline's centre, in the tab bar's coordinates, lies within the tab's columns
// and below it.
bool underTab(int index)
{
    QLabel *line = underline();
    if (!line || !line->isVisible())
        return false;
    QTabBar *bar = form()->thirdPartyTab->tabBar();
    const QRect tab = bar->tabRect(index);
    const QPoint centre = bar->mapFrom(form()->thirdPartyTab, line->geometry().center());
    return tab.isValid() && centre.x() >= tab.left() && centre.x() <= tab.right() && centre.y() > tab.bottom();
}

std::string where()
{
    QTabBar *bar = form()->thirdPartyTab->tabBar();
    std::ostringstream out;
    out << "underline at x " << (underline() ? underline()->x() : -1) << "; tabs at x " << bar->tabRect(0).left()
        << ".." << bar->tabRect(0).right() << " and " << bar->tabRect(1).left() << ".." << bar->tabRect(1).right();
    return out.str();
}

} // namespace

TEST(ExternalTabRestart, UnderlineSitsUnderThePullTabWhenTheExternalPageOpens)
{
    testsupport::dismissStartupPrompts();
    ASSERT_TRUE(waitFor([] { return form()->mode->isVisible(); }, 60000)) << "mode button never offered";
    ASSERT_TRUE(waitFor([] { return underline() != nullptr; }, 10000)) << "both tabs were not offered";
    ASSERT_EQ(form()->streamPages->currentIndex(), 0);
    ASSERT_EQ(form()->thirdPartyTab->currentIndex(), 1);

    QTest::mouseClick(form()->mode, Qt::LeftButton);
    UIStreamModeSelector *selector = testsupport::studioWindow()->findChild<UIStreamModeSelector *>();
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(waitFor([&] { return selector->isVisible(); }, 3000));
    selector->externalEntry()->click();
    ASSERT_TRUE(waitFor([] { return form()->streamPages->currentIndex() == 1; }, 3000));
    ASSERT_EQ(form()->thirdPartyTab->currentIndex(), 1);
    EXPECT_TRUE(waitFor([] { return underTab(1); }, 3000)) << where();

    // And it follows the streamer's clicks both ways.
    QTabBar *bar = form()->thirdPartyTab->tabBar();
    for (int index : {0, 1}) {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        ASSERT_TRUE(waitFor([index] { return form()->thirdPartyTab->currentIndex() == index; }, 3000));
        EXPECT_TRUE(underTab(index)) << "after choosing tab " << index << ": " << where();
    }
}
