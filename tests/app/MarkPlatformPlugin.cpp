// A platform plugin that is no platform: loading it leaves a mark in the file that
// QUILLON_PLUGIN_MARK names, so a test can tell that a program took its plugins from
// a folder it must not take them from.
#include <QObject>
#include <QtPlugin>

#include <cstdio>
#include <cstdlib>

namespace {

const bool g_marked = [] {
    if (const char *path = std::getenv("QUILLON_PLUGIN_MARK")) {
        if (FILE *file = std::fopen(path, "w")) {
            std::fputs("loaded\n", file);
            std::fclose(file);
        }
    }
    return true;
}();

} // namespace

class MarkPlatformPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3"
                      FILE "MarkPlatformPlugin.json")
};

#include "MarkPlatformPlugin.moc"
