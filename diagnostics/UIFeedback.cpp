/*
 * Lays out a feedback form with a description, an optional contact and a submit button, and runs
 * one submission at a time. Edits pass through a length limit that cuts the text in place and
 * keeps the cursor. A submit with a non-blank description goes to the EmailReporter, whose result
 * comes back in onReportFinished: success closes the dialog, while a failure shows an image that a
 * timer hides again. The submitting flag spans the time between the two, and overlayTimerId is 0
 * whenever no hide is pending.
 */
#include "diagnostics/UIFeedback.h"

#include "ui/kit/KitFunctions.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIImageButton.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimerEvent>

namespace {

// The toasts in the two change handlers spell out these numbers, so change them together.
constexpr int kDescriptionMax = 200;
constexpr int kContactMax = 50;

void setInputPalette(QWidget *edit)
{
    // The text colours go through the palette because the style sheets of the edits set no colour;
    // 127 of 255 makes the placeholder half transparent.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 127));
    palette.setColor(QPalette::Text, Qt::white);
    edit->setPalette(palette);
}

QLabel *caption(QWidget *parent, const QRect &geometry, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,70%); font-size: 16px;"));
    return label;
}

} // namespace

UIFeedback::UIFeedback(QWidget *parent)
    : UIDialog(parent, 56)
{
    // Set first, since the header and the close button are placed from width().
    setFixedSize(434, 452);

    auto *header = new QWidget(this);
    // The name confines the style rule to the header itself; a rule without a selector would also
    // apply to the button and title inside it.
    header->setObjectName(QStringLiteral("headerBg"));
    header->setGeometry(0, 0, width(), 56);
    header->setStyleSheet(QStringLiteral(
        "#headerBg{background-color: rgba(255,255,255,0.04); border-radius: 8px 8px 0px 0x}"));

    auto *closeButton = new UIImageButton(header);
    // 434 - 41 = 393, and 26 more pixels end at 419, which leaves the same 15 pixels at the right
    // as at the top.
    closeButton->setGeometry(width() - 41, 15, 26, 26);
    closeButton->setImage(hiDpiImagePath(QStringLiteral("images:close#4.png")));
    connect(closeButton, &QAbstractButton::clicked, this, &UIDialog::doneRejected);

    auto *title = new QLabel(QStringLiteral("反馈问题"), header);
    title->setGeometry(28, 19, 72, 18);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 18px"));

    caption(this, QRect(28, 84, 64, 16), QStringLiteral("问题描述"));
    caption(this, QRect(28, 270, 64, 16), QStringLiteral("联系方式"));

    descriptionEdit = new QPlainTextEdit(this);
    descriptionEdit->setGeometry(28, 116, 378, 132);
    {
        // The line height lives in the block format: set it on the empty document,
        // then clear the text so later typing inherits it.
        QTextCursor cursor = descriptionEdit->textCursor();
        QTextBlockFormat format = cursor.blockFormat();
        format.setLineHeight(36, QTextBlockFormat::FixedHeight);
        cursor.mergeBlockFormat(format);
        descriptionEdit->setTextCursor(cursor);
        descriptionEdit->document()->clear();
    }
    auto *scrollBar = new QScrollBar(Qt::Vertical, descriptionEdit);
    scrollBar->setObjectName(QLatin1String(StyleClass::ScrollBarFeedback));
    descriptionEdit->setVerticalScrollBar(scrollBar);
    descriptionEdit->setPlaceholderText(QStringLiteral("请描述您的问题"));
    setInputPalette(descriptionEdit);
    descriptionEdit->setStyleSheet(QStringLiteral(
        "QPlainTextEdit{ background-color: rgba(255,255,255,0.12); font-size: 16px; "
        "padding: 4px 4px 4px 8px;  border-radius: 5px }"));
    descriptionEdit->setContextMenuPolicy(Qt::NoContextMenu);
    // Connected only after the set-up above, so clearing the document does not reach the handler.
    connect(descriptionEdit, &QPlainTextEdit::textChanged, this, &UIFeedback::onDescriptionChanged);

    contactEdit = new QLineEdit(this);
    contactEdit->setGeometry(28, 302, 378, 36);
    contactEdit->setPlaceholderText(QStringLiteral("选填，请留下您的联系方式"));
    setInputPalette(contactEdit);
    contactEdit->setStyleSheet(QStringLiteral(
        "QLineEdit{ background-color: rgba(255,255,255,0.12); font-size: 16px; "
        "padding: 6px 12px 6px 12px;  border-radius: 5px }"));
    contactEdit->setContextMenuPolicy(Qt::NoContextMenu);
    connect(contactEdit, &QLineEdit::textChanged, this, &UIFeedback::onContactChanged);

    submitButton = new QPushButton(QStringLiteral("提交反馈"), this);
    // Centred: 159 + 116 = 275, leaving 159 pixels on the right.
    submitButton->setGeometry(159, 366, 116, 40);
    submitButton->setCursor(Qt::PointingHandCursor);
    submitButton->setProperty(StyleClass::kClass, QLatin1String(StyleClass::DialogMain));
    // A click leaves the keyboard focus in the field being edited.
    submitButton->setFocusPolicy(Qt::NoFocus);
    connect(submitButton, &QPushButton::clicked, this, &UIFeedback::onSubmitClicked);

    centerParent(this);
}

void UIFeedback::onDescriptionChanged()
{
    const QString text = descriptionEdit->toPlainText();
    int position = descriptionEdit->textCursor().position();
    QString shortened;
    // False means the text is within the limit, and the edit is left untouched.
    if (!limitTextLength(text, kDescriptionMax, &position, &shortened))
        return;
    showToast(QStringLiteral("最多可输入200个字符"));
    // setPlainText would emit textChanged and enter this handler again.
    const QSignalBlocker blocker(descriptionEdit);
    QScrollBar *bar = descriptionEdit->verticalScrollBar();
    // Read before setPlainText, which resets cursor and scrolling. It is put back last, because
    // setting the cursor can itself scroll the view.
    const int scroll = bar->value();
    descriptionEdit->setPlainText(shortened);
    QTextCursor cursor = descriptionEdit->textCursor();
    // Keeps the position inside the new text: 205 with 200 characters left becomes 200.
    cursor.setPosition(qBound(0, position, shortened.size()));
    descriptionEdit->setTextCursor(cursor);
    bar->setValue(scroll);
}

void UIFeedback::onContactChanged(const QString &text)
{
    int position = contactEdit->cursorPosition();
    QString shortened;
    if (!limitTextLength(text, kContactMax, &position, &shortened))
        return;
    showToast(QStringLiteral("最多可输入50个字符"));
    // setText emits textChanged too, and it moves the cursor to the end, hence the restore after
    // it.
    const QSignalBlocker blocker(contactEdit);
    contactEdit->setText(shortened);
    contactEdit->setCursorPosition(position);
}

void UIFeedback::onSubmitClicked()
{
    // The button stays enabled during a submission, so this flag alone keeps a second click from
    // starting another report.
    if (submitting) {
        showToast(QStringLiteral("提交中请稍等"));
        return;
    }
    const QString description = descriptionEdit->toPlainText();
    // Trimming serves the check only: a description of spaces and line breaks is refused, but a
    // valid one is reported exactly as typed.
    if (description.trimmed().isEmpty()) {
        showToast(QStringLiteral("请输入问题描述"));
        return;
    }
    // Clears what an earlier failure left behind. The pointer must become null, as
    // onReportFinished creates a new overlay only then, and the timer must go so that it cannot
    // hide that new one early.
    if (failureOverlay) {
        delete failureOverlay;
        failureOverlay = nullptr;
    }
    if (overlayTimerId) {
        killTimer(overlayTimerId);
        overlayTimerId = 0;
    }
    // Set before report() is called, so a result arriving during that call would still leave the
    // flag cleared.
    submitting = true;
    submitButton->setText(QStringLiteral("提交中..."));
    // Created at the first submission and kept; connecting only here means one result calls
    // onReportFinished once, however many submissions came before.
    if (!reporter) {
        reporter = new EmailReporter(this);
        connect(reporter, &EmailReporter::reportFinished, this, &UIFeedback::onReportFinished);
    }
    reporter->report(contactEdit->text(), description, QString(), EmailReporter::AllFolders);
}

void UIFeedback::onReportFinished(EmailReporter::Status status)
{
    // Reset for every outcome first, so the user can submit again after a failure or a
    // cancellation.
    submitting = false;
    submitButton->setText(QStringLiteral("提交反馈"));
    if (status == EmailReporter::Sent) {
        emit reportStatus(QStringLiteral("反馈成功"));
        close();
        return;
    }
    // A cancelled report shows no failure; the dialog stays open with its text.
    if (status == EmailReporter::Cancelled)
        return;
    if (!failureOverlay) {
        failureOverlay = new QWidget(this);
        // Centred in the dialog: (434 - 202) / 2 = 116 and (452 - 69) / 2 = 191, rounded down.
        failureOverlay->setGeometry((width() - 202) / 2, (height() - 69) / 2, 202, 69);
        failureOverlay->setStyleSheet(QStringLiteral(
            "QWidget{ background:transparent;border-image:url(images:submit_failed.png) }"));
    }
    failureOverlay->show();
    failureOverlay->raise();
    // Restarts the two seconds. Without it the old id would be overwritten and its timer, which
    // repeats, would go on firing unrecognised.
    if (overlayTimerId)
        killTimer(overlayTimerId);
    overlayTimerId = startTimer(2000, Qt::CoarseTimer);
}

void UIFeedback::timerEvent(QTimerEvent *event)
{
    // Timers other than the overlay's belong to the base class.
    if (event->timerId() != overlayTimerId || overlayTimerId == 0) {
        UIDialog::timerEvent(event);
        return;
    }
    // startTimer repeats until killed, so the first tick ends it. The overlay is only hidden here;
    // the next submission deletes it.
    killTimer(overlayTimerId);
    overlayTimerId = 0;
    if (failureOverlay)
        failureOverlay->hide();
}

void UIFeedback::showToast(const QString &text)
{
    // One Toast is created on first use and serves all later messages.
    if (!toast)
        toast = new Toast(this, false);
    toast->showToast(text, 3000, Toast::Center, QColor(18, 18, 18, 178), Qt::white);
}
