/*
 * Offers three kinds of source and hands over to the dialog of the chosen one. Each button's slot
 * hides this dialog, runs the next under the same parent, and closes this one with the result it
 * got. A source made on the way comes in through the signal of a launcher local to the slot, is
 * kept in lastSource and sent on, so the owner needs to listen to this dialog alone.
 */
#include "scene/UIInputSourceBrowser.h"

#include "scene/InputSourceSettingsLauncher.h"
#include "scene/UICaptureSettings.h"
#include "ui/kit/UIImageButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

UIInputSourceBrowser::UIInputSourceBrowser(QWidget *parent, SceneConfig *config)
    : UIDialog(parent, 56), sceneConfig(config)
{
    setObjectName(QStringLiteral("InputSourceBrowser"));
    setWindowTitle(QStringLiteral("Form"));
    resize(381, 213);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(28);
    layout->setContentsMargins(0, 0, 0, 28);
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("widget"));
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    header->setMinimumSize(0, 56);
    header->setMaximumSize(16777215, 56);
    header->setStyleSheet(QStringLiteral("#widget{background-color: rgba(255,255,255,4%);border-top-left-radius: 8px;border-top-right-radius: 8px;}"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setSpacing(0);
    headerLayout->setContentsMargins(29, 0, 15, 0);
    auto *label = new QLabel(QStringLiteral("添加画面源"), header);
    label->setObjectName(QStringLiteral("label"));
    QFont font = label->font();
    font.setFamily(QStringLiteral("Agency FB"));
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("font-size:18px;color:white"));
    auto *close = new UIImageButton(header);
    close->setObjectName(QStringLiteral("close"));
    close->setFixedSize(26, 26);
    close->setImage(QStringLiteral("images:close#4.png"));
    headerLayout->addWidget(label);
    headerLayout->addStretch();
    headerLayout->addWidget(close);
    layout->addWidget(header);

    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(12);
    // -1 leaves the top and bottom margins at the layout's default.
    row->setContentsMargins(29, -1, 29, -1);
    const struct {
        const char *name;
        const char *image;
        const char *text;
    } kinds[] = {{"camera", "images:add_camera#4.png", "摄像头"},
                 {"window", "images:add_window#4.png", "窗口"},
                 {"image", "images:add_image#4.png", "图片"}};
    for (const auto &k : kinds) {
        auto *button = new UIImageButton(this);
        button->setObjectName(QString::fromLatin1(k.name));
        button->setFixedSize(99, 99);
        button->setBackground(Qt::white, 0.06f, 0.16f);
        // 29 centres the 40 pixel icon in the 99 pixel button to within half a pixel.
        button->setImage(QString::fromLatin1(k.image), QRect(29, 17, 40, 40));
        button->setText(QString::fromUtf8(k.text));
        button->setTextPixelSize(14);
        // width() is already 99 here, because setFixedSize resizes at once.
        button->setTextRect(QRect(0, 65, button->width(), 14));
        button->setTextAlignment(Qt::AlignCenter);
        button->setTextColor(Qt::white);
        button->setTextOpacity(1.0f);
        row->addWidget(button);
    }
    layout->addLayout(row);
    setFixedSize(379, 211);
    // Has to come after the buttons are made and named, as it searches the children that exist at
    // this moment.
    QMetaObject::connectSlotsByName(this);
    // Closing counts as accepted too, so the result alone does not tell that a source was created.
    connect(close, &UIImageButton::clicked, this, &QDialog::accept);
}

void UIInputSourceBrowser::onCreated(Graphics::InputSource *is)
{
    // Stored before the signal, so that a receiver can already read lastSource.
    lastSource = is;
    emit inputSourceCreated(is);
}

void UIInputSourceBrowser::on_camera_clicked()
{
    // Hiding makes a running exec() quit, but it can return only after this slot has ended. By
    // then done() has set the result that it hands back.
    hide();
    InputSourceSettingsLauncher launcher;
    connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, this, &UIInputSourceBrowser::onCreated);
    // Lets the next dialog open where this one stood; a hidden widget keeps its position.
    const QPoint pos = mapToGlobal(QPoint(0, 0));
    done(launcher.launchCamera(parentWidget(), nullptr, sceneConfig, &pos));
}

void UIInputSourceBrowser::on_window_clicked()
{
    hide();
    InputSourceSettingsLauncher launcher;
    connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, this, &UIInputSourceBrowser::onCreated);
    const QPoint pos = mapToGlobal(QPoint(0, 0));
    int result;
    {
        // The null source asks for a new one to be made instead of an existing one being changed.
        UICaptureSettings dialog(parentWidget(), nullptr);
        // Signal to signal: the new source passes through the launcher to onCreated, as in the
        // other two slots.
        connect(&dialog, &UICaptureSettings::inputSourceCreated, &launcher,
                &InputSourceSettingsLauncher::inputSourceCreated);
        dialog.move(pos);
        result = dialog.exec();
        // Read inside the block, while the dialog still exists; it is destroyed before done() ends
        // this one.
        launcher.lastSource = dialog.captureSource();
    }
    done(result);
}

void UIInputSourceBrowser::on_image_clicked()
{
    hide();
    InputSourceSettingsLauncher launcher;
    connect(&launcher, &InputSourceSettingsLauncher::inputSourceCreated, this, &UIInputSourceBrowser::onCreated);
    done(launcher.launchImage(parentWidget(), nullptr));
}
