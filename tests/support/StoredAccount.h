#pragma once

#include "account/UserInfoManager.h"

#include <QString>

namespace testsupport {

// The account file a previous signed-in run leaves behind; the stand-in accepts its
// token.
inline void storeSignedInAccount()
{
    UserInfoManager writer;
    writer.userInfo()->passport = QStringLiteral("streamer@example.com");
    writer.userInfo()->token = QStringLiteral("stored-token");
    writer.userInfo()->loggedIn = true;
    writer.saveUserInfoFile();
}

} // namespace testsupport
