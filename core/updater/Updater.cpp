#include "core/updater/Updater.h"

#include <util/base.h>

namespace {

Updater *g_instance = nullptr;

// Answers instance() before any registration so a wrong start-up order logs
// instead of crashing; it never finds an update.
class UnregisteredUpdater : public Updater
{
public:
    void checkUpdate() override { setStatus(NoUpdate); }
    void update() override {}
};

} // namespace

Updater::Updater(QObject *parent)
    : QObject(parent)
{
    // Receivers on other threads and signal spies need the type by name.
    qRegisterMetaType<Updater::Status>("Updater::Status");
}

Updater::~Updater()
{
    if (g_instance == this)
        g_instance = nullptr;
}

Updater &Updater::instance()
{
    if (!g_instance) {
        blog(LOG_ERROR, "FATAL [Updater] instance used before registration");
        static UnregisteredUpdater fallback;
        return fallback;
    }
    return *g_instance;
}

void Updater::setInstance(Updater *updater)
{
    g_instance = updater;
}

bool Updater::getImmediateInstallWithoutRelaunch() const { return immediateInstallWithoutRelaunch; }
void Updater::setImmediateInstallWithoutRelaunch(bool on) { immediateInstallWithoutRelaunch = on; }
bool Updater::getImmediateInstallAndRelaunch() const { return immediateInstallAndRelaunch; }
void Updater::setImmediateInstallAndRelaunch(bool on) { immediateInstallAndRelaunch = on; }
bool Updater::getAutomaticDownload() const { return automaticDownload; }
void Updater::setAutomaticDownload(bool on) { automaticDownload = on; }

void Updater::setStatus(Status value)
{
    if (value == status)
        return;
    status = value;
    blog(LOG_INFO, "[Updater] status=%d", int(value));
    emit statusChanged(value);
}
