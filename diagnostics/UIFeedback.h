#pragma once

#include "diagnostics/EmailReporter.h"
#include "ui/kit/UIDialog.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class Toast;

// The feedback form: a description and a contact, sent with an archive of the
// settings, crash dumps and logs. Idle, submitting, then closed on success or back
// to idle (with a short failure notice when the upload failed).
class UIFeedback : public UIDialog
{
    Q_OBJECT
public:
    explicit UIFeedback(QWidget *parent);

    QPlainTextEdit *descriptionEditor() const { return descriptionEdit; }
    QLineEdit *contactEditor() const { return contactEdit; }
    QPushButton *button() const { return submitButton; }
    QWidget *failureNotice() const { return failureOverlay; }
    Toast *toastWidget() const { return toast; }
    bool isSubmitting() const { return submitting; }

signals:
    void reportStatus(QString text);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void onDescriptionChanged();
    void onContactChanged(const QString &text);
    void onSubmitClicked();
    void onReportFinished(EmailReporter::Status status);
    void showToast(const QString &text);

    QPlainTextEdit *descriptionEdit = nullptr; // child
    QLineEdit *contactEdit = nullptr;          // child
    QPushButton *submitButton = nullptr;       // child
    QWidget *failureOverlay = nullptr;         // child, null while not shown
    int overlayTimerId = 0;
    bool submitting = false;
    EmailReporter *reporter = nullptr; // child, made on the first submission
    Toast *toast = nullptr;            // child, made on first use
};
