#pragma once

#include <QString>

// File modes of the settings files that live in the Configs folder. Their contents
// (device id, registration record, the protected push key) are the user's alone.
namespace ConfigFiles {

// <Configs folder>/<name>: the folder is created (owner only), the file created
// empty and owner-only when absent, and tightened to owner-only when present.
QString prepareOwnerOnly(const QString &name);

// Sets an existing file back to owner read/write; a missing file is left alone.
void restrictToOwner(const QString &path);

} // namespace ConfigFiles

#include <QSettings>

// An INI store in the Configs folder whose file stays owner-only: Qt writes a whole
// new file on its own schedule, so the mode is set again after every save.
//
// Qt's own save renames its new file over the old one even when the disk refused the
// last bytes (a full disk): the file is linked aside first and put back when the new
// one does not hold every key, and the values are set again so a later save (every
// few seconds while it fails, and the one at exit) carries them.
class OwnerOnlySettings : public QSettings
{
public:
    explicit OwnerOnlySettings(const QString &name);
    ~OwnerOnlySettings() override;

    // Writes pending changes now and keeps the file owner-only; false when the file
    // could not be written whole (the previous one is kept and the failure logged).
    bool sync();

protected:
    bool event(QEvent *event) override;

private:
    bool m_failing = false;
    bool m_retryPending = false;
};
