// signinprobe: the automatic sign-in of a start-up, against the addresses of the
// service settings (and their developer overrides). Prints the login status, the
// login id and the nickname; exits 0 on a successful sign-in.
//   signinprobe                      the stored account (UserInfo.json), as a start does
//   signinprobe --login PASSPORT     a sign-in with the token in SIGNINPROBE_TOKEN,
//                                    which stores the account for the next run
#include "account/UserAgent.h"
#include "account/UserInfoManager.h"

#include "config/ServiceConfig.h"

#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"

#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    HttpClient::initManagerForThread();
    HttpClient::setUserAgent(buildUserAgent());
    HttpClient::setDefaultMaxReplyBytes(ServiceConfig::maxReplyBytes());

    UserInfoManager manager;
    int exitCode = 1;
    auto done = [&](LoginStatus status, const LoginError &error) {
        std::printf("status=%d loginId=%s nickName=%s\n", int(status),
                    qUtf8Printable(manager.userInfo()->loginId), qUtf8Printable(manager.userInfo()->nickName));
        if (status != LoginStatus::Success)
            std::printf("errorStep=%d errorCode=%d message=%s\n", error.errorStep, error.errorCode,
                        qUtf8Printable(error.message));
        std::fflush(stdout);
        exitCode = status == LoginStatus::Success ? 0 : 1;
        // let the avatar and real-name replies land before leaving
        QTimer::singleShot(1500, &app, [&] { app.exit(exitCode); });
    };
    const QStringList args = app.arguments();
    const int login = args.indexOf(QStringLiteral("--login"));
    if (login > 0 && login + 1 < args.size())
        manager.login(args.at(login + 1), qEnvironmentVariable("SIGNINPROBE_TOKEN"), 1, done);
    else
        manager.autoLogin(0, done, true);
    QTimer::singleShot(60000, &app, [&] {
        std::printf("status=timeout\n");
        app.exit(2);
    });
    return app.exec();
}
