/*
 * Collects pointers to the main window's child widgets by object name and keeps them until the
 * window changes. studioForm() asks studioWindow() for the current window and compares it with the
 * one it saw last. For a new or absent window it has StudioWidgets::of() look up the whole set
 * again through find(), otherwise it hands back the stored set. The pointers are borrowed: the
 * widgets belong to the window and die with it, so call studioForm() again after the window may
 * have been replaced.
 */
#pragma once

// The main window's widgets a STUDIO test drives, found by their object names: the
// tests see the window as a streamer does, not through its generated form.
#include "StudioHarness.h"

#include "mainwindow/UIMainWindow.h"
#include "scene/UIDisplay.h"
#include "scene/UIInputSourceListWidget.h"
#include "scene/UISceneList.h"
#include "ui/kit/AutoHeightEdit.h"
#include "ui/kit/UIAdaptiveLineEdit.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIPercentSlider.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

namespace testsupport {

// A snapshot of plain pointers. Copying it copies addresses and keeps no widget alive, and nothing
// here sets a member back to null when its widget is deleted.
struct StudioWidgets
{
    // Each member is spelled like the object name it is looked up by, so a widget renamed in the
    // form needs the string in of() changed too. The null defaults are what a test sees for a
    // widget that was not found.
    UIImageButton *addInputSource = nullptr;
    UIImageButton *btnFenxiang = nullptr;
    UIImageButton *btnGonggao = nullptr;
    UIImageButton *btnHongbao = nullptr;
    UIImageButton *btnLiwu = nullptr;
    UIImageButton *btnShangpin = nullptr;
    UIImageButton *btnToupiao = nullptr;
    QCheckBox *chkLicense = nullptr;
    UIImageButton *close = nullptr;
    QPushButton *copyStreamKey = nullptr;
    QLabel *cover = nullptr;
    UIImageButton *director = nullptr;
    QWidget *directorButtons = nullptr;
    QLabel *directorLeftTitle = nullptr;
    QPushButton *directorSync = nullptr;
    QWidget *directorTitles = nullptr;
    QPushButton *directorZoom = nullptr;
    QWidget *displayBg = nullptr;
    UIDisplay *editDisplay = nullptr;
    UIImageButton *feedback = nullptr;
    QWidget *header = nullptr;
    UIImageButton *inputAudioMute = nullptr;
    UIPercentSlider *inputAudioSlider = nullptr;
    UIInputSourceListWidget *inputSources = nullptr;
    QLabel *lblAgree = nullptr;
    QLabel *lblLicense = nullptr;
    QWidget *leftPanel = nullptr;
    QFrame *line_1 = nullptr;
    UIDisplay *liveDisplay = nullptr;
    UIImageButton *liveSetting = nullptr;
    UIImageButton *mode = nullptr;
    QPushButton *modifyPullOk = nullptr;
    QWidget *modifyPullWidget = nullptr;
    UIImageButton *modifyTitle = nullptr;
    QLabel *name = nullptr;
    UIImageButton *network = nullptr;
    QPushButton *opencloseLive = nullptr;
    UIImageButton *outputAudioMute = nullptr;
    UIPercentSlider *outputAudioSlider = nullptr;
    QWidget *portraitSwitch = nullptr;
    QLineEdit *pullBitrate = nullptr;
    AutoHeightEdit *pullUrl = nullptr;
    QWidget *rightPanel = nullptr;
    UISceneList *sceneList = nullptr;
    QWidget *scenePage = nullptr;
    AutoHeightEdit *serverUrl = nullptr;
    QPushButton *startModifyPull = nullptr;
    QStackedWidget *statisticsStackWidget = nullptr;
    AutoHeightEdit *streamKey = nullptr;
    QStackedWidget *streamPages = nullptr;
    QTabWidget *thirdPartyTab = nullptr;
    UIAdaptiveLineEdit *title = nullptr;
    QWidget *titleBar = nullptr;
    QWidget *tools = nullptr;
    QPushButton *updateTips = nullptr;
    QWidget *widget_2 = nullptr;
    QWidget *widgetTools = nullptr;

    // Fills a new set from the children of window. A missing widget raises no error here: its
    // member stays null and the other lookups go on, so a test should check a pointer before using
    // it.
    static StudioWidgets of(QWidget *window)
    {
        // With no window this set goes back as it is, all members null, and find() is not called
        // on a null pointer.
        StudioWidgets w;
        if (!window)
            return w;
        // The class counts as much as the name. A child called addInputSource that is not a
        // UIImageButton gives null, while members declared as plain QWidget, such as header,
        // accept a widget of whatever class bears the name.
        w.addInputSource = find<UIImageButton>(window, "addInputSource");
        w.btnFenxiang = find<UIImageButton>(window, "btnFenxiang");
        w.btnGonggao = find<UIImageButton>(window, "btnGonggao");
        w.btnHongbao = find<UIImageButton>(window, "btnHongbao");
        w.btnLiwu = find<UIImageButton>(window, "btnLiwu");
        w.btnShangpin = find<UIImageButton>(window, "btnShangpin");
        w.btnToupiao = find<UIImageButton>(window, "btnToupiao");
        w.chkLicense = find<QCheckBox>(window, "chkLicense");
        w.close = find<UIImageButton>(window, "close");
        w.copyStreamKey = find<QPushButton>(window, "copyStreamKey");
        w.cover = find<QLabel>(window, "cover");
        w.director = find<UIImageButton>(window, "director");
        w.directorButtons = find<QWidget>(window, "directorButtons");
        w.directorLeftTitle = find<QLabel>(window, "directorLeftTitle");
        w.directorSync = find<QPushButton>(window, "directorSync");
        w.directorTitles = find<QWidget>(window, "directorTitles");
        w.directorZoom = find<QPushButton>(window, "directorZoom");
        w.displayBg = find<QWidget>(window, "displayBg");
        w.editDisplay = find<UIDisplay>(window, "editDisplay");
        w.feedback = find<UIImageButton>(window, "feedback");
        w.header = find<QWidget>(window, "header");
        w.inputAudioMute = find<UIImageButton>(window, "inputAudioMute");
        w.inputAudioSlider = find<UIPercentSlider>(window, "inputAudioSlider");
        w.inputSources = find<UIInputSourceListWidget>(window, "inputSources");
        w.lblAgree = find<QLabel>(window, "lblAgree");
        w.lblLicense = find<QLabel>(window, "lblLicense");
        w.leftPanel = find<QWidget>(window, "leftPanel");
        w.line_1 = find<QFrame>(window, "line_1");
        w.liveDisplay = find<UIDisplay>(window, "liveDisplay");
        w.liveSetting = find<UIImageButton>(window, "liveSetting");
        w.mode = find<UIImageButton>(window, "mode");
        w.modifyPullOk = find<QPushButton>(window, "modifyPullOk");
        w.modifyPullWidget = find<QWidget>(window, "modifyPullWidget");
        w.modifyTitle = find<UIImageButton>(window, "modifyTitle");
        w.name = find<QLabel>(window, "name");
        w.network = find<UIImageButton>(window, "network");
        w.opencloseLive = find<QPushButton>(window, "opencloseLive");
        w.outputAudioMute = find<UIImageButton>(window, "outputAudioMute");
        w.outputAudioSlider = find<UIPercentSlider>(window, "outputAudioSlider");
        w.portraitSwitch = find<QWidget>(window, "portraitSwitch");
        w.pullBitrate = find<QLineEdit>(window, "pullBitrate");
        w.pullUrl = find<AutoHeightEdit>(window, "pullUrl");
        w.rightPanel = find<QWidget>(window, "rightPanel");
        w.sceneList = find<UISceneList>(window, "sceneList");
        w.scenePage = find<QWidget>(window, "scenePage");
        w.serverUrl = find<AutoHeightEdit>(window, "serverUrl");
        w.startModifyPull = find<QPushButton>(window, "startModifyPull");
        w.statisticsStackWidget = find<QStackedWidget>(window, "statisticsStackWidget");
        w.streamKey = find<AutoHeightEdit>(window, "streamKey");
        w.streamPages = find<QStackedWidget>(window, "streamPages");
        w.thirdPartyTab = find<QTabWidget>(window, "thirdPartyTab");
        w.title = find<UIAdaptiveLineEdit>(window, "title");
        w.titleBar = find<QWidget>(window, "titleBar");
        w.tools = find<QWidget>(window, "tools");
        w.updateTips = find<QPushButton>(window, "updateTips");
        w.widget_2 = find<QWidget>(window, "widget_2");
        w.widgetTools = find<QWidget>(window, "widgetTools");
        return w;
    }

private:
    // findChild() searches the whole tree below window by default, so a button nested several
    // panels deep is found without naming its parents. The window itself is not a candidate. The
    // result is null when no descendant has both the name and a class that casts to T.
    template <class T> static T *find(QWidget *window, const char *name)
    {
        return window->findChild<T *>(QLatin1String(name));
    }
};

// The running studio's widgets, looked up again when the window is a new one.
inline const StudioWidgets *studioForm()
{
    // A QPointer turns null when its window is destroyed. With a plain pointer, a new window
    // allocated at the old address would compare equal and the dead widgets would be kept.
    static QPointer<QWidget> seen;
    // One set serves the whole program, since a static local of an inline function is shared by
    // the files that include it. A new lookup overwrites it in place: the returned address stays
    // the same, but a member copied out earlier still points into the old window.
    static StudioWidgets widgets;
    QWidget *window = studioWindow();
    // The second test covers a closed window with no successor: seen has become null and window is
    // null, so they compare equal, yet the stored members still point at deleted widgets. Looking
    // up with null resets them all. While the same window lives there is no new lookup, so a child
    // created after the first call is not picked up.
    if (window != seen.data() || !window) {
        seen = window;
        widgets = StudioWidgets::of(window);
    }
    // The set itself is never null, even without a window; only its members can be.
    return &widgets;
}

} // namespace testsupport
