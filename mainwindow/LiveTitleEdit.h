#pragma once

#include <QObject>
#include <QString>

class QAbstractButton;
class QLineEdit;
struct StudioContext;

// The title of the next show in the window's title edit: read-only until the
// streamer asks to change it (its button, or a click while no show is live), kept
// at most 40 characters long, without emoji and never empty, and elided to fit.
class LiveTitleEdit : public QObject
{
    Q_OBJECT
public:
    LiveTitleEdit(QLineEdit *edit, QAbstractButton *editButton, const StudioContext *studio,
                  QObject *parent = nullptr);

    QString title() const { return m_title; }
    // The streamer changed the title since the last default one.
    bool isModified() const { return m_modified; }
    // A title from elsewhere (the scheduled show's), shown as it is.
    void setTitle(const QString &title);
    // "<nickname>的直播", "XXX" standing in for a missing nickname.
    void restoreDefault();

signals:
    // What the streamer is told about a title refused.
    void notice(const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onEditRequested();
    void onEdited(const QString &text);
    void onEditingFinished();

    QLineEdit *m_edit = nullptr;               // the window's
    QAbstractButton *m_editButton = nullptr;   // the window's
    const StudioContext *m_studio = nullptr;   // the program's
    QString m_title;
    bool m_modified = false;
};
