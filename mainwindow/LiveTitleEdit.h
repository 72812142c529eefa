#pragma once

#include <QObject>
#include <QString>

class QLineEdit;
class QValidator;
class UIImageButton;
struct StudioContext;

// The title of the next show in the window's title edit: read-only until the
// streamer asks to change it (its button, or a click while no show is live), kept
// at most 40 characters long, without emoji and never empty, and elided to fit.
class LiveTitleEdit : public QObject
{
    Q_OBJECT
public:
    // The edit and its button are its own from here on; the validator refuses what a
    // title may not hold.
    LiveTitleEdit(QLineEdit *edit, UIImageButton *editButton, QValidator *validator,
                  const StudioContext *studio, QObject *parent = nullptr);

    QString title() const { return m_title; }
    // The streamer changed the title since the last default one.
    bool isModified() const { return m_modified; }
    // A title from elsewhere (the scheduled show's), shown as it is.
    void setTitle(const QString &title);
    // "<nickname>的直播", "XXX" standing in for a missing nickname.
    void restoreDefault();
    // While a show is live its title is not edited: the button goes.
    void setShowLive(bool live);

signals:
    // What the streamer is told about a title refused.
    void notice(const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onEditRequested();
    void onEdited(const QString &text);
    void onEditingFinished();

    QLineEdit *m_edit = nullptr; // laid out by the window
    UIImageButton *m_editButton = nullptr; // laid out by the window
    const StudioContext *m_studio = nullptr;   // the program's
    QString m_title;
    bool m_modified = false;
};
