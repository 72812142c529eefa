/*
 * Gives the sign-in tests a callback that copies its outcome into a local record, a fake sysfs
 * tree holding a chosen board serial, and readers for recorded requests. A test passes
 * recordInto(result) to a sign-in call, waits for result.done, then compares the status.
 */
#pragma once

#include "account/UserInfoManager.h"

#include "AccountTestEnv.h"

#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

#include "account/Xxtea.h"

struct LoginResult
{
    bool done = false;
    LoginStatus status = LoginStatus::LoggedOut;
    LoginError error;
};

inline UserInfoManager::LoginCallback recordInto(LoginResult &out)
{
    // The lambda holds a reference, so the record must outlive the sign-in that reports into it.
    return [&out](LoginStatus status, const LoginError &error) {
        out.done = true;
        out.status = status;
        out.error = error;
    };
}

// A board serial the test controls, so the machine identity can change under it.
inline void setBoardSerial(const QByteArray &serial)
{
    const QString root = testsupport::scratchDir() + QStringLiteral("/sysfs");
    QDir().mkpath(root + QStringLiteral("/class/dmi/id"));
    QFile f(root + QStringLiteral("/class/dmi/id/board_serial"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(serial + "\n");
    qputenv("QUILLON_SYSFS_ROOT", root.toLocal8Bit());
}

inline QString halvexAccountPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/Halvex/config/UserInfo.json");
}

inline QJsonObject headersOf(const QJsonObject &request)
{
    return request.value(QStringLiteral("headers")).toObject();
}

inline QString formValue(const QJsonObject &request, const QString &key)
{
    const QUrlQuery form(request.value(QStringLiteral("body")).toString());
    // FullyDecoded undoes percent escapes, so passport=a%40b gives a@b; an absent key gives an
    // empty string.
    return form.queryItemValue(key, QUrl::FullyDecoded);
}
