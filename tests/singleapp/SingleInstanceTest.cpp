/*
 * Starts real probe processes and checks how a second start hands its arguments to the first over
 * a local socket in the runtime folder. The printed lines are the only view into a probe, so tests
 * wait for READY or DIALOG OPEN before they start or connect anything else. A second start is
 * expected to exit with 1 once it has handed over, while the first exits with 0 when told to quit.
 * Some tests also connect to the socket directly, to act as a client that is not a probe.
 */
#include "TestSupport.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// One probe process; its stdout lines are what it saw.
class Probe
{
public:
    // Does not wait for the start: a probe that cannot run shows up as a timeout in waitLine().
    // Errors go straight to the test's own stderr and never mix with the lines compared.
    explicit Probe(const QStringList &args)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        m_process.start(QStringLiteral(SINGLEPROBE), args);
    }
    ~Probe()
    {
        // Waits after the kill so that the process is gone before the next test starts its own
        // first instance.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Compares whole lines, and lines read earlier count too. A message waited for must therefore
    // differ from those the same probe has already printed.
    bool waitLine(const QString &line, int timeoutMs = 15000)
    {
        return testsupport::waitFor([&] { return lines().contains(line); }, timeoutMs);
    }
    // Reading drains the process's buffer, so the text is gathered in m_out and each call returns
    // everything printed so far.
    QStringList lines()
    {
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The exit code, or -1 when it did not end in time
    int waitExit(int timeoutMs = 15000)
    {
        if (!testsupport::waitFor([&] { return m_process.state() == QProcess::NotRunning; },
                                  timeoutMs))
            return -1;
        // Takes in what the probe printed just before it ended, such as its EXIT line.
        lines();
        return m_process.exitCode();
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QString m_out;
};

QString socketPath()
{
    return testsupport::env("XDG_RUNTIME_DIR") + QStringLiteral("/ZyOrvenna");
}

class SingleInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_first = std::make_unique<Probe>(QStringList{QStringLiteral("--window")});
        // Without this wait, a second start could come up before the first is listening and become
        // the first instance itself.
        ASSERT_TRUE(m_first->waitLine(QStringLiteral("READY")));
    }

    // A second start: its exit code, and the line the first instance printed.
    void secondStart(const QStringList &args, const QString &expectedMessage)
    {
        Probe second(args);
        EXPECT_EQ(second.waitExit(), 1);
        EXPECT_TRUE(m_first->waitLine(QStringLiteral("MESSAGE ") + expectedMessage))
            << m_first->lines().join(QLatin1Char('|')).toStdString();
    }

    std::unique_ptr<Probe> m_first;
};

TEST_F(SingleInstance, SecondStartHandsOverItsArgumentsAndEnds)
{
    struct Case { QStringList args; const char *message; };
    // The arguments are joined by a line break, which the probe prints as a backslash and an n:
    // "a" and "b" arrive as /Secondarya\nb. An empty first argument still keeps its separator,
    // giving /Secondary\nx. One first instance receives all the cases in turn.
    const Case cases[] = {
        {{}, "/Secondary"},
        {{"a", "b"}, "/Secondarya\\nb"},
        {{"", "x"}, "/Secondary\\nx"},
        {{"a", "/ForceQuit"}, "/Secondarya\\n/ForceQuit"},
    };
    for (const Case &c : cases)
        secondStart(c.args, QString::fromLatin1(c.message));
    EXPECT_TRUE(m_first->running()) << "only a first /ForceQuit ends the instance";
}

TEST_F(SingleInstance, ForceQuitEndsTheRunningInstance)
{
    secondStart({QStringLiteral("/ForceQuit")}, QStringLiteral("/Secondary/ForceQuit"));
    EXPECT_EQ(m_first->waitExit(), 0);
    EXPECT_TRUE(m_first->lines().contains(QStringLiteral("EXIT 0 forceQuit=1")));
    // The lock went with it: the next start is a first instance again.
    Probe next({});
    EXPECT_TRUE(next.waitLine(QStringLiteral("READY")));
}

TEST_F(SingleInstance, HostileClientsLeaveItReachable)
{
    // A length far beyond any command line, and clients that connect and say nothing,
    // more of them than the peer keeps waiting for.
    QLocalSocket huge;
    huge.connectToServer(socketPath());
    ASSERT_TRUE(huge.waitForConnected(3000));
    uchar prefix[4];
    // The four bytes are a big-endian length claiming 4294967280 bytes, but only 1024 follow. A
    // peer that waited for the whole message would wait forever.
    qToBigEndian<quint32>(0xFFFFFFF0u, prefix);
    huge.write(reinterpret_cast<const char *>(prefix), 4);
    huge.write(QByteArray(1024, 'x'));
    huge.flush();

    // Holding the sockets here keeps all twelve connected while the real second start below tries
    // to get through.
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < 12; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(socketPath());
        ASSERT_TRUE(silent.back()->waitForConnected(3000));
    }
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return huge.state() == QLocalSocket::UnconnectedState; }, 5000))
        << "an oversized message is refused at once";

    secondStart({QStringLiteral("still")}, QStringLiteral("/Secondarystill"));
    EXPECT_TRUE(m_first->running());
}

TEST_F(SingleInstance, SocketIsThisUsersOnly)
{
    const QFileInfo info(socketPath());
    ASSERT_TRUE(info.exists());
    // Only the group and other bits are masked in, so the result is empty exactly when neither may
    // read or write.
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther
                                    | QFileDevice::ReadGroup | QFileDevice::WriteGroup),
              QFileDevice::Permissions());
    // Another user (nobody) cannot reach it; only root can act as another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's attempt needs root (CI runs the tests as root)";
    QProcess other;
    other.start(QStringLiteral("setpriv"),
                {"--reuid=65534", "--regid=65534", "--clear-groups", "python3", "-c",
                 "import socket,sys\ns=socket.socket(socket.AF_UNIX)\n"
                 "try:\n s.connect(sys.argv[1]); print('connected')\n"
                 "except OSError as e: print('refused', e.errno)",
                 socketPath()});
    ASSERT_TRUE(other.waitForFinished(10000));
    // Empty output fails as well, so a missing python3 is not mistaken for a refused connection.
    EXPECT_TRUE(other.readAllStandardOutput().startsWith("refused"));
}

TEST(SingleInstanceModal, ForceQuitEndsTheDialogBeforeTheWindowCloses)
{
    Probe first({QStringLiteral("--modal")});
    // The quit request must arrive while the dialog's nested event loop is running, which is the
    // case under test.
    ASSERT_TRUE(first.waitLine(QStringLiteral("DIALOG OPEN")));
    Probe second({QStringLiteral("/ForceQuit")});
    EXPECT_EQ(second.waitExit(), 1);
    EXPECT_EQ(first.waitExit(), 0);
    const QStringList lines = first.lines();
    // indexOf() gives -1 for a line that was never printed. With the first index at least 0, a
    // missing SOURCE DELETED fails the comparison below, just as one printed too early does.
    const int returned = lines.indexOf(QStringLiteral("DIALOG RETURNED source=alive"));
    const int deleted = lines.indexOf(QStringLiteral("SOURCE DELETED"));
    ASSERT_GE(returned, 0) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_GT(deleted, returned);
}

} // namespace
