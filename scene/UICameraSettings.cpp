/*
 * Builds the camera dialog and turns the choices made in it into calls on one camera source.
 * Construction lays out the widgets, then fills and connects them, and ends by listing the cameras
 * with signals blocked, so showing the present state opens nothing. Picking a camera creates the
 * source if there is none and starts an open; the answer comes back through the renderer's signal,
 * and only then do currentIndex and currentName move to the new camera. The beauty page reads its
 * values from the source when its tab is selected, and slider changes go back through a throttle.
 */
#include "scene/UICameraSettings.h"

#include "platform/effects/StBeaufyEffectTypes.h"
#include "platform/graphics/RenderThread.h"
#include "scene/SceneConfig.h"
#include "scene/SettingsTabs.h"
#include "sources/camera/Ocellix.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIComboBox.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIPercentSlider.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Both paths are used in two directions: applyComboBeautyParam stores one in the whitening
// parameters, and loadBeautyParams searches the stored path for it to find the style row again. If
// one changes, a source still holding the old text no longer selects its row.
const char kWhiten4[] = ":/stmaterials/beautifys/whiten4.zip";
const char kWhitenGif[] = ":/stmaterials/beautifys/whiten_gif.zip";

// slider type -> beauty key, for the sliders without a style list
StBeaufyEffectTypes plainKey(int type)
{
    switch (type) {
    case 2: return ST_BEAUTIFY_REDDEN_STRENGTH;
    case 3: return ST_BEAUTIFY_CONTRAST_STRENGTH;
    case 4: return ST_BEAUTIFY_SATURATION_STRENGTH;
    case 5: return ST_BEAUTIFY_SHARPEN_STRENGTH;
    case 6: return ST_BEAUTIFY_CLEAR_STRENGTH;
    case 7: return ST_BEAUTIFY_TEMPERATURE_STRENGTH;
    case 8: return ST_BEAUTIFY_TONE_STRENGTH;
    // Both callers pass 2 to 8 only; types 0 and 1 need a style as well as a strength and go
    // through applyComboBeautyParam.
    default: return StBeaufyEffectTypes(0);
    }
}

QLabel *whiteLabel(const QString &text, int w, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFixedSize(w, 16);
    label->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
    return label;
}

} // namespace

// isNew is settled here from the argument and stays true after the dialog makes its own source, so
// later code can still tell a camera being added from one being edited. buildForm must run before
// init, which uses the widgets it makes.
UICameraSettings::UICameraSettings(QWidget *parent, Ocellix *given, SceneConfig *config)
    : UIDialog(parent, 56), isNew(given == nullptr), sceneConfig(config), source(given)
{
    buildForm();
    if (source) {
        source->setEditing(true);
        // The dialog goes on using this pointer after a failed open, as the user may pick another
        // camera, so deleteOnFail is off for a given source.
        source->setProperty("deleteOnFail", false);
    }
    init();
}

// Ends the editing state but does not delete the source. pendingOpen is true only for a new source
// whose open has not been answered; with the dialog gone, onCameraOpened can no longer handle that
// answer, so deleteOnFail is turned on.
UICameraSettings::~UICameraSettings()
{
    if (source) {
        source->setEditing(false);
        if (pendingOpen)
            source->setProperty("deleteOnFail", true);
    }
    // Cutting the signals of both boxes first keeps index changes during teardown from reaching
    // slots that use the toast deleted below.
    m_cameras->disconnect();
    m_resolutions->disconnect();
    delete m_toast;
    delete m_title;
    delete m_close;
    delete m_underline;
}

// Makes the widgets and their layout; images, ranges and most connections follow in init. The
// object names matter: style rules select by them, and init looks up the title bar by its name.
void UICameraSettings::buildForm()
{
    setObjectName(QStringLiteral("CameraSettings"));
    setWindowTitle(QStringLiteral("摄像头设置"));
    setFixedSize(378, 545);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *titleWidget = new QWidget(this);
    titleWidget->setObjectName(QStringLiteral("titleWidget"));
    titleWidget->setStyleSheet(QStringLiteral("#titleWidget{background-color: rgba(255, 255, 255, 4%);border-top-left-radius: 8px;border-top-right-radius: 8px;font-size: 18px;}"));
    auto *titleLayout = new QHBoxLayout(titleWidget);
    titleLayout->setContentsMargins(30, 0, 15, 0);
    layout->addWidget(titleWidget);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));
    m_tabs->setFixedSize(378, 487);
    m_tabs->setCursor(Qt::ArrowCursor);
    m_tabs->setStyleSheet(settingsTabRules(20));
    layout->addWidget(m_tabs);

    auto *basic = new QWidget;
    basic->setObjectName(QStringLiteral("basic"));
    // The #basic selector limits the rule to the page itself; without it the transparent
    // background would pass on to the controls inside.
    basic->setStyleSheet(QStringLiteral("#basic { background: transparent; }"));
    auto *b = new QVBoxLayout(basic);
    b->setContentsMargins(28, 0, 28, 0);
    b->setSpacing(0);
    b->addSpacing(14);
    auto *frame = new QFrame(basic);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFixedHeight(1);
    frame->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 12%);"));
    b->addWidget(frame);
    b->addSpacing(20);
    auto *lblCamera = new QLabel(QStringLiteral("摄像头"), basic);
    lblCamera->setObjectName(QStringLiteral("lblCamera"));
    lblCamera->setFixedHeight(16);
    lblCamera->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 70%); font-size: 16px;"));
    b->addWidget(lblCamera);
    b->addSpacing(18);
    m_cameras = new UIComboBox(basic);
    m_cameras->setObjectName(QStringLiteral("cameras"));
    m_cameras->setFixedSize(320, 36);
    b->addWidget(m_cameras);
    b->addSpacing(22);
    m_lblResolution = new QLabel(QStringLiteral("分辨率选择"), basic);
    m_lblResolution->setObjectName(QStringLiteral("lblResolution"));
    m_lblResolution->setFixedHeight(16);
    m_lblResolution->setStyleSheet(lblCamera->styleSheet());
    b->addWidget(m_lblResolution);
    b->addSpacing(18);
    m_resolutions = new UIComboBox(basic);
    m_resolutions->setObjectName(QStringLiteral("resolutions"));
    m_resolutions->setFixedSize(320, 36);
    b->addWidget(m_resolutions);
    b->addSpacing(22);
    m_chkReversal = new QCheckBox(QStringLiteral("镜头水平翻转"), basic);
    m_chkReversal->setObjectName(QStringLiteral("chkReversal"));
    m_chkReversal->setFixedHeight(16);
    m_chkReversal->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
    b->addWidget(m_chkReversal);
    b->addStretch();
    m_tabs->addTab(basic, QStringLiteral("基础设置"));

    auto *beauty = new QWidget;
    beauty->setObjectName(QStringLiteral("beauty"));
    beauty->setStyleSheet(QStringLiteral("#beauty { background: transparent; }"));
    auto *v = new QVBoxLayout(beauty);
    v->setContentsMargins(28, 14, 28, 0);
    v->setSpacing(16);
    auto *top = new QHBoxLayout;
    m_chkBeauty = new QCheckBox(beauty);
    m_chkBeauty->setObjectName(QStringLiteral("chkBeauty"));
    m_chkBeauty->setFixedSize(84, 20);
    m_chkBeauty->setCursor(Qt::PointingHandCursor);
    m_btnReset = new UIImageButton(beauty);
    m_btnReset->setObjectName(QStringLiteral("btnReset"));
    m_btnReset->setFixedSize(102, 32);
    top->addWidget(m_chkBeauty);
    top->addStretch();
    top->addWidget(m_btnReset);
    v->addLayout(top);
    // The last number is the slider type, the key used in m_sliders, m_pending, plainKey and the
    // setter table of init. Types 0 and 1 get a style box in front of the slider, 7 and 8 a reset
    // button.
    const struct {
        const char *name;
        const char *label;
        int type;
    } rows[] = {{"sliderWhite", "美白", 0},         {"sliderBuffing", "磨皮", 1},
                {"sliderRedning", "红润", 2},       {"sliderContrast", "对比度", 3},
                {"sliderSaturation", "饱和度", 4},  {"sliderSharpen", "锐化", 5},
                {"sliderDefinition", "清晰度", 6},  {"sliderColorTemperature", "色温", 7},
                {"sliderColorTone", "色调", 8}};
    for (const auto &r : rows) {
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        if (r.type == 0 || r.type == 1) {
            auto *combo = new UIComboBox(beauty);
            combo->setObjectName(QString::fromLatin1(r.type == 0 ? "comboWhite" : "comboBuffing"));
            combo->setFixedSize(70, 28);
            row->addWidget(combo);
            row->addSpacing(12);
            (r.type == 0 ? m_comboWhite : m_comboBuffing) = combo;
        } else if (r.type == 7 || r.type == 8) {
            auto *reset = new UIImageButton(beauty);
            reset->setObjectName(QString::fromLatin1(r.type == 7 ? "btnResetColorTemperature" : "btnResetColorTone"));
            reset->setFixedSize(26, 26);
            row->addWidget(reset);
            (r.type == 7 ? m_btnResetTemperature : m_btnResetTone) = reset;
        }
        const QString text = QString::fromUtf8(r.label);
        // The width allows 16 pixels a character, the same as the font size: 美白 has 2 characters
        // and gets 32, 对比度 has 3 and gets 48. The count is right only on the decoded QString, not
        // on the UTF-8 bytes.
        row->addWidget(whiteLabel(text, text.size() > 2 ? 48 : 32, beauty));
        auto *slider = new UIPercentSlider(beauty);
        slider->setObjectName(QString::fromLatin1(r.name));
        row->addWidget(slider, 1);
        m_sliders.insert(r.type, slider);
        v->addLayout(row);
    }
    v->addStretch();
    m_tabs->addTab(beauty, QStringLiteral("美颜设置"));
    m_tabs->setCurrentIndex(0);
    // Has to come after both addTab calls: the pages have no parent until then, and the name
    // search covers only children of the dialog. It connects on_chkReversal_stateChanged; the
    // other slots do not have the on_object_signal form and are connected by hand.
    QMetaObject::connectSlotsByName(this);
}

// Finishes the widgets from buildForm and connects them. m_chkBeauty and the two style boxes get
// their starting values before their connect calls, so those values do not reach a given source;
// keep that order.
void UICameraSettings::init()
{
    m_cameras->disconnect(this);
    m_resolutions->disconnect(this);

    // buildForm must have given the title bar this object name, as the result is used directly.
    auto *titleWidget = findChild<QWidget *>(QStringLiteral("titleWidget"));
    titleWidget->setFixedSize(378, 56);
    m_title = new QLabel(QStringLiteral("摄像头设置"), titleWidget);
    m_title->setFixedSize(90, 18);
    m_title->setStyleSheet(QStringLiteral("QLabel{ color: rgb(255, 255, 255); background-color:transparent;font-size:18px; }"));
    m_close = new UIImageButton(titleWidget);
    m_close->setFixedSize(26, 26);
    m_close->setImage(QStringLiteral("images:close#4.png"));
    m_close->setCursor(Qt::PointingHandCursor);
    titleWidget->layout()->addWidget(m_title);
    static_cast<QHBoxLayout *>(titleWidget->layout())->addStretch();
    titleWidget->layout()->addWidget(m_close);

    m_underline = new QLabel(m_tabs);
    m_underline->setFixedSize(20, 3);
    m_underline->setProperty("class", QStringLiteral("TabbarLine"));
    // The line is a free child of the tab widget, outside any layout, so it is placed by hand here
    // and again in onTabChanged.
    m_underline->move(m_tabs->tabBar()->tabRect(0).x() + 52, 49);
    m_tabs->tabBar()->setCursor(Qt::PointingHandCursor);
    m_chkReversal->setCursor(Qt::PointingHandCursor);
    connect(m_tabs, &QTabWidget::currentChanged, this, &UICameraSettings::onTabChanged);

    m_chkBeauty->setProperty("class", QStringLiteral("Beauty"));
    m_chkBeauty->setChecked(true);
    m_chkBeauty->setText(QStringLiteral("已开启"));
    connect(m_chkBeauty, &QCheckBox::toggled, this, &UICameraSettings::onChkBeautyToggled);

    for (UIComboBox *combo : {m_comboWhite, m_comboBuffing}) {
        combo->setProperty("type", QStringLiteral("Beauty"));
        combo->setElideMargin(0);
        combo->setShowCheckMark(false);
        combo->setHoverMargins(QMargins(8, 0, 8, 0));
        combo->setTextMargins(QMargins(0, 0, 1, 0));
        combo->setTextAlignment(Qt::AlignCenter);
    }
    // The number is a code that applyComboBeautyParam takes apart: 0 to 2 are whitening modes, 256
    // and 257 stand for the two zip files. loadBeautyParams finds rows by the same codes, so the
    // rows may be reordered but the codes must stay.
    const QPair<const char *, int> whites[] = {{"自然", 2}, {"清透", 256}, {"柔光", 257}, {"润白", 0}, {"强效", 1}};
    for (const auto &w : whites)
        m_comboWhite->addItem(QString::fromUtf8(w.first), w.second);
    // Smoothing codes are 512 plus the mode, so 514 means mode 2; the 512 keeps them apart from
    // the whitening codes.
    const QPair<const char *, int> buffings[] = {{"普通", 512}, {"精细", 514}, {"质感", 515}};
    for (const auto &w : buffings)
        m_comboBuffing->addItem(QString::fromUtf8(w.first), w.second);
    connect(m_comboWhite, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &UICameraSettings::onComboWhiteCurrentIndexChanged);
    connect(m_comboBuffing, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &UICameraSettings::onComboBuffingCurrentIndexChanged);

    m_btnReset->setImage(QStringLiteral("images:beauty_reset#4.png"), QRect(QPoint(6, 6), QPoint(25, 25)));
    m_btnReset->setText(QStringLiteral("一键复位"));
    m_btnReset->setTextPixelSize(16);
    m_btnReset->setTextRect(QRect(QPoint(30, 8), QPoint(93, 23)));
    m_btnReset->setTextOpacity(0.7f);
    m_btnReset->setTextColor(Qt::white);
    m_btnReset->setTextAlignment(Qt::AlignCenter);
    connect(m_btnReset, &UIImageButton::clicked, this, &UICameraSettings::onBtnResetClicked);

    // Indexed by slider type, so the order must follow the types 0 to 8; a swapped pair would send
    // one slider's strength to the other's filter.
    void (UICameraSettings::*setters[])(int) = {
        &UICameraSettings::setWhiteValue, &UICameraSettings::setBuffingValue, &UICameraSettings::setRedningValue,
        &UICameraSettings::setContrastValue, &UICameraSettings::setSaturationValue, &UICameraSettings::setSharpenValue,
        &UICameraSettings::setDefinitionValue, &UICameraSettings::setColorTemperatureValue,
        &UICameraSettings::setColorToneValue};
    for (int type = 0; type < 9; ++type) {
        UIPercentSlider *s = m_sliders.value(type);
        connect(s, &UIPercentSlider::valueChanged, this, setters[type]);
        s->setShowPercentSign(false);
        s->setTextColor(Qt::white);
        if (type <= 1) {
            s->setFixedSize(218, 28);
            s->setTextSpacing(12);
        } else if (type == 2) {
            s->setFixedSize(288, 16);
            s->setTextSpacing(14);
        } else if (type <= 6) {
            s->setFixedSize(290, 16);
            s->setTextSpacing(16);
        } else {
            s->setFixedSize(276, 26);
            s->setTextSpacing(15);
            // Temperature and tone go both ways from 0, the value their reset buttons restore.
            // applyBeautyParam divides by 100, so -40 is sent as -0.4.
            s->setRange(-100, 100);
        }
    }
    for (UIImageButton *reset : {m_btnResetTemperature, m_btnResetTone})
        reset->setImage(QStringLiteral("images:beauty_reset#4.png"), QRect(QPoint(3, 3), QPoint(22, 22)));
    connect(m_btnResetTemperature, &UIImageButton::clicked, this, &UICameraSettings::onColorTemperatureResetClicked);
    connect(m_btnResetTone, &UIImageButton::clicked, this, &UICameraSettings::onColorToneResetClicked);

    m_throttle = new QTimer(this);
    m_throttle->setObjectName(QStringLiteral("sliderThrottleTimer"));
    // Single shot, so the timer runs again only when a slider change or a flush restarts it. The
    // interval is a property read at each start, so it can be changed while the dialog is open.
    m_throttle->setSingleShot(true);
    setProperty("sliderThrottleInterval", 100);
    setProperty("hasPendingSlider", false);
    connect(m_throttle, &QTimer::timeout, this, &UICameraSettings::onSliderThrottleTimeout);

    m_toast = new Toast(this, false);
    connect(m_close, &UIImageButton::clicked, this, &UICameraSettings::onCloseClicked);

    if (Graphics::RenderThread *renderer = Graphics::RenderThread::instance()) {
        // With this as the context object the connection ends with the dialog, so the lambda
        // cannot run after it is gone. pendingOpen is cleared on failure as well as on success,
        // because either way the answer has come.
        connect(renderer, &Graphics::RenderThread::inputSourceOpened, this,
                [this](Graphics::InputSource *opened, int error, bool) {
                    // results of other sources (a capture, a scene loading) are not ours
                    if (!source || opened != source)
                        return;
                    pendingOpen = false;
                    onCameraOpened(error);
                });
    }
    initCameraList();
}

void UICameraSettings::showRows(bool shown)
{
    m_lblResolution->setVisible(shown);
    m_resolutions->setVisible(shown);
    m_chkReversal->setVisible(shown);
}

// Fills the camera box and, if the source's camera is found, the size box too. It counts as found
// only when both its name and its present size are listed; otherwise currentIndex stays -1,
// nothing is selected, and the size and mirror rows are hidden.
void UICameraSettings::initCameraList()
{
    currentIndex = -1;
    // Listing must not act as a choice: both boxes stay silent while they are cleared, filled and
    // set, and their change slots are connected only at the end.
    QSignalBlocker blockCameras(m_cameras);
    QSignalBlocker blockResolutions(m_resolutions);
    m_cameras->clear();
    m_resolutions->clear();
    bool flipped = false;
    QString name;
    QSize size;
    if (source) {
        flipped = source->isHFlipped();
        name = source->currentName();
        size = source->currentResolution();
    }
    devices = Ocellix::availableCameras();
    int sizeIndex = -1;
    for (int i = 0; i < devices.size(); ++i) {
        const CameraDevice &d = devices.at(i);
        if (!name.isEmpty() && d.name == name) {
            for (int j = 0; j < d.resolutions.size(); ++j) {
                if (QSize(d.resolutions.at(j).width, d.resolutions.at(j).height) == size) {
                    currentIndex = i;
                    currentName = d.name;
                    sizeIndex = j;
                }
            }
        }
        // Rows are added in the order of devices, one for each, so the box's current index can be
        // used directly as an index into devices.
        m_cameras->addItem(d.name, i);
    }
    m_cameras->setCurrentIndex(currentIndex);
    if (currentIndex < 0) {
        m_resolutions->setCurrentIndex(-1);
        showRows(false);
    } else {
        for (const CameraResolution &r : devices.at(currentIndex).resolutions)
            m_resolutions->addItem(QStringLiteral("%1x%2").arg(r.width).arg(r.height), QSize(r.width, r.height));
        m_resolutions->setCurrentIndex(sizeIndex);
        // The checkbox is not blocked, so for a mirrored source this runs its slot, which hands
        // back the value just read from the source.
        m_chkReversal->setChecked(flipped);
        showRows(true);
    }
    m_cameras->setPlaceholderText(currentIndex < 0 ? QStringLiteral("请选择") : QString());
    connect(m_cameras, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &UICameraSettings::onCameraIndexChanged);
    connect(m_resolutions, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &UICameraSettings::onResolutionsIndexChanged);
}

// Tells whether a source other than the dialog's own uses the camera. where is written only on
// true, as orientation and name, for example landscape|Main, which the caller splits again. The
// stored scenes are asked first and a hit there ends the search. For live sources the uuid is
// compared with the device name, so cameras must carry that name as their uuid.
bool UICameraSettings::cameraInUse(const QString &name, QString *where) const
{
    // Every other scene of both orientations, as stored; the current scene below,
    // from what the renderer holds now (its stored copy may lag behind it).
    if (sceneConfig) {
        const CameraScene found = sceneConfig->findCamera(name, true);
        if (!found.sceneName.isEmpty()) {
            *where = QStringLiteral("%1|%2").arg(found.portrait ? QStringLiteral("portrait") : QStringLiteral("landscape"),
                                                 found.sceneName);
            return true;
        }
    }
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    if (!renderer)
        return false;
    for (const Graphics::InputSourceInfo &info : renderer->inputSourceInfos()) {
        Graphics::InputSource *other = renderer->findInputSource(info.id);
        // The dialog's own source is passed over, or a camera would count as its own duplicate.
        if (!other || other == source || other->type() != Graphics::InputSourceType::Camera)
            continue;
        if (other->uuid() == name) {
            const bool portrait = sceneConfig && sceneConfig->isPortrait();
            *where = QStringLiteral("%1|%2").arg(portrait ? QStringLiteral("portrait") : QStringLiteral("landscape"),
                                                 info.name);
            return true;
        }
    }
    return false;
}

// Runs when the box changes, whether by the user or by this class. A refused camera or an
// unchanged index leaves before the size list is cleared, so the running camera keeps its rows.
// Otherwise the rows stay hidden until onCameraOpened reports success.
void UICameraSettings::onCameraIndexChanged(int index)
{
    if (index < 0) {
        QSignalBlocker block(m_resolutions);
        m_resolutions->clear();
        showRows(false);
        return;
    }
    const QString name = m_cameras->itemText(index);
    QString where;
    if (!(source && source->uuid() == name) && cameraInUse(name, &where)) {
        const QStringList parts = where.split(QLatin1Char('|'));
        qCritical("camera '%s' has already been added in %s scene '%s'", qPrintable(name), qPrintable(parts.value(0)),
                  qPrintable(parts.value(1)));
        m_toast->showToast(QStringLiteral("不能重复添加"), 3000);
        // This runs the slot again before returning. With currentIndex 0 and a refused row 2, the
        // inner call gets 0, the source's own camera, finds it equal to currentIndex and leaves.
        // With currentIndex -1 it takes the negative branch and hides the rows.
        m_cameras->setCurrentIndex(currentIndex);
        return;
    }
    if (index == currentIndex)
        return;
    {
        QSignalBlocker block(m_resolutions);
        m_resolutions->clear();
    }
    showRows(false);
    // Made on the first accepted pick and reused for later ones, so inputSourceCreated goes out
    // once at most. It is emitted before openCamera, so a directly connected receiver knows the
    // source before its open starts.
    if (!source) {
        source = new Ocellix;
        source->setEditing(true);
        source->resetBeautyParams();
        emit inputSourceCreated(source);
    }
    openCamera(index);
}

// Starts opening the camera at its first listed size and fills the size box to match. The choice
// is not yet committed here: currentIndex and currentName keep the former camera until the answer
// comes.
void UICameraSettings::openCamera(int index)
{
    if (index < 0 || index >= devices.size()) {
        qCritical("FATAL invalid camera index %d, count %d", index, int(devices.size()));
        return;
    }
    const CameraDevice &d = devices.at(index);
    if (d.resolutions.isEmpty()) {
        m_toast->showToast(QStringLiteral("该摄像头未获取到有效分辨率"), 3000);
        return;
    }
    // Forgets the former result, so closing the dialog before the new answer does not count as a
    // failure.
    openState = -1;
    if (isNew)
        pendingOpen = true;
    source->open(d.name, QSize(d.resolutions.first().width, d.resolutions.first().height), isNew);
    // The slot must be off while the box is filled: selecting a row would call
    // onResolutionsIndexChanged, which could start a second open under currentName, still the
    // former camera. The box is empty at this point because onCameraIndexChanged cleared it.
    m_resolutions->disconnect(this);
    for (const CameraResolution &r : d.resolutions)
        m_resolutions->addItem(QStringLiteral("%1x%2").arg(r.width).arg(r.height), QSize(r.width, r.height));
    m_resolutions->setCurrentIndex(0);
    connect(m_resolutions, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &UICameraSettings::onResolutionsIndexChanged);
}

// Reopens the same camera at the chosen size. It takes the camera from currentName, not from the
// camera box, so it needs an earlier successful open. An index of -1 means no size is selected and
// opens nothing.
void UICameraSettings::onResolutionsIndexChanged(int index)
{
    if (currentIndex < 0 || currentIndex >= devices.size()) {
        qCritical("FATAL invalid camera index %d", currentIndex);
        return;
    }
    if (!source || index < 0)
        return;
    if (isNew)
        pendingOpen = true;
    openState = -1;
    source->open(currentName, m_resolutions->itemData(index).toSize(), isNew);
    // Sent again after the open, so the choice in the checkbox holds for the new size too.
    source->setHFlipped(m_chkReversal->isChecked());
}

void UICameraSettings::onCameraOpened(int error)
{
    if (error != 0) {
        if (error == CameraError::InUse)
            m_toast->showToast(QStringLiteral("该摄像头已被其他应用占用"), 3000);
        else
            m_toast->showToast(QStringLiteral("打开摄像头失败 %1").arg(error), 3000);
        // Both fields are reset before the box, because setCurrentIndex(-1) runs
        // onCameraIndexChanged at once, which clears the sizes and hides the rows. With
        // currentIndex at -1, picking the same camera again counts as a change and tries the open
        // once more.
        currentName.clear();
        currentIndex = -1;
        m_cameras->setCurrentIndex(-1);
    } else {
        // The camera committed here is the row the box stands on at this moment; the result itself
        // does not carry an index.
        const int i = m_cameras->currentIndex();
        if (i < 0 || i >= devices.size()) {
            qCritical("FATAL invalid camera index %d, count %d", i, int(devices.size()));
            return;
        }
        currentName = devices.at(i).name;
        currentIndex = i;
        showRows(true);
    }
    // For a given source no result is kept: openState stays -1 and closing returns 1.
    if (isNew)
        openState = error == 0 ? 1 : 0;
}

// state is a Qt::CheckState: 0 is unchecked, 2 is checked.
void UICameraSettings::on_chkReversal_stateChanged(int state)
{
    if (source)
        source->setHFlipped(state != 0);
}

// Lets the beauty page open only over a running source. On refusal, setCurrentIndex(0) runs this
// slot again with 0, and that inner call places the underline; the outer call must return, or it
// would move the line under the second tab.
void UICameraSettings::onTabChanged(int index)
{
    if (index == 1) {
        QString refusal;
        if (!source)
            refusal = QStringLiteral("请先添加摄像头");
        else if (!source->isRunning())
            refusal = currentIndex == -1 ? QStringLiteral("请先添加摄像头") : QStringLiteral("摄像头异常，请重新设置");
        if (!refusal.isEmpty()) {
            m_toast->showToast(refusal, 3000);
            m_tabs->setCurrentIndex(0);
            return;
        }
        loadBeautyParams();
    }
    const QRect tab = m_tabs->tabBar()->tabRect(index);
    m_underline->move(tab.x() + (index == 0 ? 52 : 56), tab.bottom() + 13);
}

void UICameraSettings::onChkBeautyToggled(bool on)
{
    m_chkBeauty->setText(on ? QStringLiteral("已开启") : QStringLiteral("已关闭"));
    if (source)
        source->enableBeauty(on);
}

void UICameraSettings::loadBeautyParams()
{
    if (!source)
        return;
    {
        // Blocked so that loading does not write back to the source. This also silences
        // onChkBeautyToggled, which is why the caption is set by hand below.
        QSignalBlocker block(m_chkBeauty);
        m_chkBeauty->setChecked(source->isBeautyEnabled());
        m_chkBeauty->setText(source->isBeautyEnabled() ? QStringLiteral("已开启") : QStringLiteral("已关闭"));
    }
    auto read = [this](StBeaufyEffectTypes key) {
        Ocellix::BeautyParams p;
        if (!source->beautyParams(key, &p))
            p = Ocellix::BeautyParams();
        return p;
    };
    // Sliders count in hundredths: 0.5 in the source becomes 50. Unblocked, each loaded value
    // would be sent back through the throttle.
    auto setSlider = [this](int type, float value) {
        QSignalBlocker block(m_sliders.value(type));
        m_sliders.value(type)->setValue(int(value * 100));
    };
    const Ocellix::BeautyParams white = read(ST_BEAUTIFY_WHITEN_STRENGTH);
    {
        QSignalBlocker block(m_comboWhite);
        // Turns stored parameters back into a row code. A path decides first: one containing
        // whiten_gif.zip gives 257. Without a path the mode is the code, so mode 2 gives 2. An
        // unknown path or a negative mode finds no row, and the box keeps the one it has.
        int choice = -1;
        if (!white.path.isEmpty()) {
            if (white.path.contains(QLatin1String(kWhiten4)))
                choice = 256;
            else if (white.path.contains(QLatin1String(kWhitenGif)))
                choice = 257;
        } else {
            choice = white.mode;
        }
        const int row = choice < 0 ? -1 : m_comboWhite->findData(choice);
        if (row >= 0)
            m_comboWhite->setCurrentIndex(row);
    }
    setSlider(0, white.value);
    const Ocellix::BeautyParams smooth = read(ST_BEAUTIFY_SMOOTH_STRENGTH);
    {
        QSignalBlocker block(m_comboBuffing);
        // Reverses the split made in applyComboBeautyParam: mode 2 gives 2 | 512 = 514. A mode of
        // -1 stays -1, matches no row and leaves the box as it is.
        const int row = m_comboBuffing->findData(smooth.mode | 512);
        if (row >= 0)
            m_comboBuffing->setCurrentIndex(row);
    }
    setSlider(1, smooth.value);
    for (int type = 2; type <= 8; ++type)
        setSlider(type, read(plainKey(type)).value);
}

// Limits how often the source is written to. The first change is applied at once and starts the
// timer; changes made while it runs wait in m_pending. With 100 ms, a value of 10 at 0 ms is
// applied, 20 at 30 ms and 35 at 80 ms are stored, and the timeout applies 35 alone.
void UICameraSettings::setSliderValue(int type, int value)
{
    if (!source)
        return;
    bool ok = false;
    int interval = property("sliderThrottleInterval").toInt(&ok);
    if (!ok)
        interval = 100;
    if (!m_throttle) {
        applyBeautyParam(type, value);
        return;
    }
    if (!m_throttle->isActive()) {
        applyBeautyParam(type, value);
        m_throttle->start(interval);
        return;
    }
    // each slider keeps its own latest value: two sliders moved together must both
    // reach the filter, not only the one that moved last
    m_pending.insert(type, value);
    setProperty("pendingSliderType", type);
    setProperty("pendingSliderValue", value);
    setProperty("hasPendingSlider", true);
}

// Applies the waiting value of each slider and starts another interval, so steady dragging is
// written about once per interval. If nothing waited, the timer stays stopped and the next change
// is applied at once.
void UICameraSettings::onSliderThrottleTimeout()
{
    if (!property("hasPendingSlider").toBool())
        return;
    setProperty("hasPendingSlider", false);
    // Copied and emptied before applying, so the loop runs over a map that the calls inside it
    // cannot change.
    const QMap<int, int> pending = m_pending;
    m_pending.clear();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        applyBeautyParam(it.key(), it.value());
    bool ok = false;
    int interval = property("sliderThrottleInterval").toInt(&ok);
    m_throttle->start(ok ? interval : 100);
}

// Types 0 and 1 join the strength with the style row selected at this moment, not the one selected
// when the value was queued.
void UICameraSettings::applyBeautyParam(int type, int value)
{
    if (!source)
        return;
    if (type == 0) {
        applyComboBeautyParam(m_comboWhite->currentData().toInt(), value);
    } else if (type == 1) {
        applyComboBeautyParam(m_comboBuffing->currentData().toInt(), value);
    } else if (type >= 2 && type <= 8) {
        Ocellix::BeautyParams p;
        p.value = float(value) / 100.f;
        // These filters have no style list, so -1 stands in place of a row's mode.
        p.mode = -1;
        source->setBeautyParams(plainKey(type), p);
    }
}

// Splits a row code: the low four bits are the mode, bits 8 to 15 the group. 514 is 0x202, mode 2
// in group 512, smoothing. 257 is 0x101, mode 1 in group 256, whitening with a path. 2 is in group
// 0, whitening by mode alone; its path stays empty, which tells loadBeautyParams to go by the
// mode.
void UICameraSettings::applyComboBeautyParam(int code, int value)
{
    Ocellix::BeautyParams p;
    p.value = float(value) / 100.f;
    p.mode = code & 0xF;
    const int group = code & 0xFF00;
    if (group == 0) {
        source->setBeautyParams(ST_BEAUTIFY_WHITEN_STRENGTH, p);
    } else if (group == 256) {
        if (code == 256)
            p.path = QString::fromLatin1(kWhiten4);
        else if (code == 257)
            p.path = QString::fromLatin1(kWhitenGif);
        source->setBeautyParams(ST_BEAUTIFY_WHITEN_STRENGTH, p);
    } else if (group == 512) {
        source->setBeautyParams(ST_BEAUTIFY_SMOOTH_STRENGTH, p);
    }
}

// Style and strength travel in one parameter set, so a new style is sent by queuing the slider's
// present value again under its type.
void UICameraSettings::onComboWhiteCurrentIndexChanged(int)
{
    setSliderValue(0, m_sliders.value(0)->value());
}

void UICameraSettings::onComboBuffingCurrentIndexChanged(int)
{
    setSliderValue(1, m_sliders.value(1)->value());
}

// The source resets itself and the page is then read back from it, so the default values need not
// be known here.
void UICameraSettings::onBtnResetClicked()
{
    if (!source)
        return;
    source->resetBeautyParams();
    loadBeautyParams();
}

// Moves only the slider; the source gets the 0 through the slider's valueChanged connection and
// the throttle.
void UICameraSettings::onColorTemperatureResetClicked()
{
    m_sliders.value(7)->setValue(0);
}

void UICameraSettings::onColorToneResetClicked()
{
    m_sliders.value(8)->setValue(0);
}

// Returns 0 only when the last open of a new source failed. Closing without a pick, or before an
// answer, finds openState at -1 and returns 1.
void UICameraSettings::onCloseClicked()
{
    done(isNew && openState == 0 ? 0 : 1);
}
