#pragma once

#include "config/ConfigFiles.h"

#include <QSettings>
#include <QString>

// Values bound to this machine (device id, device registration, passport gid):
// PrivStorage.ini in the Configs folder, readable by the user alone.
class PrivStorage : public OwnerOnlySettings
{
public:
    static PrivStorage *instance();

    // App/uuid: made once, then the same for the life of the file
    static QString deviceUuid();

private:
    PrivStorage();
    ~PrivStorage() override;
};
