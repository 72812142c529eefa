#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The system as the script sees it, on a PATH of stand-ins only (bash builtins do the rest). Every command it may run is a small stand-in that
// records its call; nothing on the real system is looked at or changed.
struct Machine
{
    QStringList installed;      // packages dpkg-query reports as installed
    bool soundRunning = false;  // pgrep finds a sound server
    int uid = 0;
    bool hasSudo = true;
};

struct SetupRun
{
    int code = -1;
    QString out;
    QString err;
    QStringList calls;     // one line per stand-in call: "<command> <args>"
    QSet<QString> asked;   // packages handed to apt-get install
};

void writeTool(const QString &dir, const QString &name, const QString &body)
{
    QFile f(dir + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/bash\necho \"" + name + " $*\" >> \"$FAKE_LOG\"\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

SetupRun runSetup(const Machine &m, const QStringList &args)
{
    static int n = 0;
    const QString dir = testsupport::scratchDir() + QStringLiteral("/machine%1").arg(++n);
    const QString bin = dir + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QFile list(dir + QStringLiteral("/installed"));
    list.open(QIODevice::WriteOnly);
    list.write((m.installed.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    list.close();

    // dpkg-query -W -f=FORMAT package...: a status alone, or one "name status" line each
    writeTool(bin, "dpkg-query",
              "for p in \"${@:3}\"; do while read -r q; do [[ \"$q\" == \"$p\" ]] || continue;"
              " if [[ \"$2\" == *Package* ]]; then printf '%s install ok installed\\n' \"$p\";"
              " else printf 'install ok installed'; fi; done < \"$FAKE_DIR/installed\"; done; exit 0");
    writeTool(bin, "pgrep", m.soundRunning ? "exit 0" : "exit 1");
    writeTool(bin, "id", QStringLiteral("echo %1").arg(m.uid));
    writeTool(bin, "apt-get", "exit 0");
    writeTool(bin, "systemctl", "exit 0");
    writeTool(bin, "service", "exit 0");
    if (m.hasSudo)
        writeTool(bin, "sudo", "exec \"$@\"");
    QFile::link(QStringLiteral("/usr/bin/env"), bin + QStringLiteral("/env"));

    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), bin);
    env.insert(QStringLiteral("FAKE_DIR"), dir);
    env.insert(QStringLiteral("FAKE_LOG"), dir + QStringLiteral("/calls"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir); // no sound socket there
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/bin/bash"), QStringList{testsupport::sourceDir() + QStringLiteral("/scripts/setup-deps")} + args);
    SetupRun r;
    if (!p.waitForFinished(60000))
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    QFile calls(dir + QStringLiteral("/calls"));
    if (calls.open(QIODevice::ReadOnly))
        r.calls = QString::fromUtf8(calls.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &call : r.calls) {
        if (!call.startsWith(QLatin1String("apt-get ")) || !call.contains(QLatin1String(" install ")))
            continue;
        for (const QString &word : call.split(QLatin1Char(' ')).mid(1))
            if (!word.startsWith(QLatin1Char('-')) && word != QLatin1String("install"))
                r.asked.insert(word);
    }
    return r;
}

QStringList callsOf(const SetupRun &r, const char *command)
{
    QStringList out;
    for (const QString &c : r.calls)
        if (c.startsWith(QLatin1String(command) + QLatin1Char(' ')))
            out << c;
    return out;
}

struct SoundCase
{
    const char *set;
    bool running;
    const char *installedServer; // "" for none
    bool wantsPulseaudio;
};

class SetupDepsSound : public ::testing::TestWithParam<SoundCase> {};

} // namespace

// A sound server there is, running or installed, is used as it is; pulseaudio comes
// only to a machine with none, for the studio and the tests alike.
TEST_P(SetupDepsSound, InstallsPulseaudioOnlyWhereNoSoundServerIs)
{
    const SoundCase &c = GetParam();
    Machine m;
    m.soundRunning = c.running;
    if (*c.installedServer)
        m.installed << QString::fromLatin1(c.installedServer);
    const SetupRun r = runSetup(m, {QString::fromLatin1(c.set)});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.asked.contains(QStringLiteral("pulseaudio")), c.wantsPulseaudio);
    EXPECT_FALSE(r.asked.contains(QStringLiteral("pipewire-pulse")));

    // the studio's set builds and runs the studio; the test set adds the peers
    const bool test = QLatin1String(c.set) == QLatin1String("test");
    EXPECT_TRUE(r.asked.contains(QStringLiteral("qtwebengine5-dev")));
    for (const char *p : {"libgtest-dev", "libbenchmark-dev", "openbox", "nodejs", "desktop-file-utils", "pulseaudio-utils"})
        EXPECT_EQ(r.asked.contains(QString::fromLatin1(p)), test) << p;
    // the sound tests' second server, PipeWire and its session manager, installs beside
    // any sound server (its PulseAudio bridge is PipeWire's own module, pipewire-pulse
    // never comes: beside pulseaudio it would take over the user's sound)
    for (const char *p : {"pipewire", "wireplumber"})
        EXPECT_EQ(r.asked.contains(QString::fromLatin1(p)), test) << p;

    // --list names the same choice and calls no installer
    const SetupRun listed = runSetup(m, {QStringLiteral("--list"), QString::fromLatin1(c.set)});
    EXPECT_EQ(listed.code, 0);
    EXPECT_TRUE(callsOf(listed, "apt-get").isEmpty());
    const QStringList names = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()), r.asked);

    // no package that starts a service of the system: nginx's would run a web server at
    // every boot (the studio's RTMP server is unpacked privately), dbus's is the system bus
    for (const char *p : {"nginx", "nginx-core", "nginx-common", "libnginx-mod-rtmp", "dbus"})
        EXPECT_FALSE(r.asked.contains(QString::fromLatin1(p))) << p;
}

INSTANTIATE_TEST_SUITE_P(Table, SetupDepsSound, ::testing::Values(
    SoundCase{"studio", true, "", false},
    SoundCase{"studio", false, "pipewire-pulse", false},
    SoundCase{"studio", false, "pulseaudio", false},
    SoundCase{"studio", false, "", true},
    SoundCase{"test", true, "", false},
    SoundCase{"test", false, "pipewire-pulse", false},
    SoundCase{"test", false, "", true}));

TEST(SetupDeps, InstallsThroughAptAndNeverTouchesAService)
{
    Machine m;
    const SetupRun r = runSetup(m, {});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.asked.contains(QStringLiteral("libgtest-dev"))); // the default is the test set
    EXPECT_TRUE(callsOf(r, "systemctl").isEmpty()) << r.calls.join('\n').toStdString();
    EXPECT_TRUE(callsOf(r, "service").isEmpty());
    EXPECT_TRUE(callsOf(r, "sudo").isEmpty()); // root needs none
    const QStringList installs = callsOf(r, "apt-get").filter(QStringLiteral(" install "));
    ASSERT_EQ(installs.size(), 1);
    // a conflicting package of the user's is never taken away to make room
    EXPECT_TRUE(installs[0].contains(QLatin1String("--no-remove")));
}

TEST(SetupDeps, WithEverythingInstalledIsQuietAndCallsNothing)
{
    Machine m;
    m.soundRunning = true;
    const SetupRun first = runSetup(m, {QStringLiteral("test")});
    ASSERT_FALSE(first.asked.isEmpty());
    m.installed = QStringList(first.asked.begin(), first.asked.end()) << QStringLiteral("pulseaudio");
    const SetupRun again = runSetup(m, {QStringLiteral("test")});
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(callsOf(again, "apt-get").isEmpty());
    EXPECT_TRUE(again.err.isEmpty()) << again.err.toStdString();
}

TEST(SetupDeps, WithoutRootUsesSudoOrSaysWhatToRun)
{
    Machine m;
    m.uid = 1000;
    const SetupRun withSudo = runSetup(m, {QStringLiteral("studio")});
    ASSERT_EQ(withSudo.code, 0) << withSudo.err.toStdString();
    const QStringList sudo = callsOf(withSudo, "sudo");
    ASSERT_FALSE(sudo.isEmpty());
    EXPECT_TRUE(sudo.filter(QStringLiteral("apt-get install")).size() == 1);

    m.hasSudo = false;
    const SetupRun without = runSetup(m, {QStringLiteral("studio")});
    EXPECT_EQ(without.code, 1);
    EXPECT_TRUE(callsOf(without, "apt-get").isEmpty());
    EXPECT_TRUE(without.err.contains(QLatin1String("sudo is not installed"))) << without.err.toStdString();
    EXPECT_TRUE(without.err.contains(QLatin1String("su -c 'apt-get update && apt-get install --no-install-recommends")));
    EXPECT_FALSE(without.err.contains(QLatin1String("command not found")));
}
