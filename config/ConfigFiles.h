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
class OwnerOnlySettings : public QSettings
{
public:
    explicit OwnerOnlySettings(const QString &name);
    ~OwnerOnlySettings() override;

    // Writes pending changes now and keeps the file owner-only.
    void sync();

protected:
    bool event(QEvent *event) override;
};
