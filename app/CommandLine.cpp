#include "app/CommandLine.h"

#include "app/Application.h"
#include "quillon/BuildInfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int answerCommandLine(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // "-reverse" or "-platformtheme" are Qt's own long options, not clusters of
    // single letters that could spell -h or -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("Quillon, a live-streaming studio."));
    parser.addPositionalArgument(QStringLiteral("/ForceQuit"),
                                 QStringLiteral("Close the studio that is running, without asking."),
                                 QStringLiteral("[/ForceQuit]"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.parse(args); // unknown options belong to Qt or to the studio: not an error here
    const bool wantsHelp = parser.isSet(help) || parser.isSet(QStringLiteral("help-all"));
    if (!wantsHelp && !parser.isSet(version))
        return -1;

    // The parser's texts name the program and its version through the application.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(Application::kAppId));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::kVersion));
    const QString text = wantsHelp ? parser.helpText()
                                   : QCoreApplication::applicationName() + QLatin1Char(' ')
                                         + QCoreApplication::applicationVersion() + QLatin1Char('\n');
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return 0;
}
