// The external stream in the running studio: the streamer's own encoder (ffmpeg)
// publishes to the test's RTMP server with the key the stand-in hands out, and the
// preview player shows it; the pull page checks its address and, during a resumed
// live, proves a new address with a second player before the service is told.
#include "StudioHarness.h"
#include "TestSupport.h"
#include "PlayerStream.h"

#include "StudioWidgets.h"

#include "account/LiveInfoManager.h"
#include "account/UserInfoManager.h"
#include "app/Application.h"
#include "config/AppConfig.h"
#include "config/SecretProtector.h"
#include "mainwindow/UIMainWindow.h"
#include "mainwindow/UIPlayerWindow.h"
#include "platform/utility/Util.h"
#include "scene/UIInputSourcePanel.h"
#include "ui/dialogs/UIStreamModeSelector.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIImageButton.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

const QString kKey = QStringLiteral("ext_secret_1");

const testsupport::StudioWidgets *form() { return testsupport::studioForm(); }
Application *studio() { return testsupport::studio(); }

UIPlayerWindow *preview()
{
    return form()->displayBg->findChild<UIPlayerWindow *>(QStringLiteral("thirdPartyPlayer"));
}

bool previewRendering(int timeoutMs = 30000)
{
    return waitFor([] { return preview() && preview()->hasRenderedFrame(); }, timeoutMs);
}

void clearToasts()
{
    for (Toast *t : testsupport::studioWindow()->findChildren<Toast *>()) {
        t->label()->clear();
        t->hide();
    }
}

bool toastShown(const QString &text, int timeoutMs = 5000)
{
    return waitFor(
        [&] {
            for (Toast *t : testsupport::studioWindow()->findChildren<Toast *>())
                if (t->isVisible() && t->label()->text() == text)
                    return true;
            return false;
        },
        timeoutMs);
}

QString queryValue(const QJsonObject &request, const QString &key)
{
    for (const QJsonValue &item : request.value(QStringLiteral("query")).toArray()) {
        const QJsonArray pair = item.toArray();
        if (pair.at(0).toString() == key)
            return pair.at(1).toString();
    }
    return QString();
}

QList<QJsonObject> requestsTo(const QString &path, int from = 0)
{
    QList<QJsonObject> out;
    const QList<QJsonObject> all = testsupport::standinRequests();
    for (int i = from; i < all.size(); ++i)
        if (all[i].value(QStringLiteral("path")).toString() == path)
            out << all[i];
    return out;
}

int requestCount() { return testsupport::standinRequests().size(); }

void setPullText(const QString &url, const QString &bitrate = QString())
{
    form()->pullUrl->setPlainText(url);
    form()->pullBitrate->setText(bitrate);
}

// The studio has heard which external modes the service offers.
void waitStudioReady()
{
    // Start-up prompts (an update on offer, the real-name request) are answered
    // "later"; they run their own event loop, so a timer answers them.
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [] {
        if (auto *prompt = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            prompt->done(0);
    });
    dismiss.start(100);
    ASSERT_TRUE(waitFor([] { return form()->mode->isVisible(); }, 60000)) << "mode button never offered";
    QTest::qWait(500);
}

void chooseMode(StreamMode mode)
{
    if (AppConfig::streamMode() == mode)
        return;
    QTest::mouseClick(form()->mode, Qt::LeftButton);
    UIStreamModeSelector *selector = testsupport::studioWindow()->findChild<UIStreamModeSelector *>();
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(waitFor([&] { return selector->isVisible(); }, 3000));
    (mode == StreamModeExternal ? selector->externalEntry() : selector->normalEntry())->click();
    ASSERT_TRUE(waitFor([&] { return form()->streamPages->currentIndex() == int(mode); }, 3000));
}

void chooseTab(int index)
{
    const QRect tab = form()->thirdPartyTab->tabBar()->tabRect(index);
    QTest::mouseClick(form()->thirdPartyTab->tabBar(), Qt::LeftButton, {}, tab.center());
    ASSERT_TRUE(waitFor([&] { return form()->thirdPartyTab->currentIndex() == index; }, 3000));
}

// Presses "确认" of the next modal prompt.
void acceptNextPrompt()
{
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        poll->stop();
        poll->deleteLater();
        for (QAbstractButton *b : modal->findChildren<QAbstractButton *>()) {
            auto *image = qobject_cast<UIImageButton *>(b);
            if (b->text() == QStringLiteral("确认") || (image && image->paintedText() == QStringLiteral("确认"))) {
                b->click();
                return;
            }
        }
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->done(1);
    });
    poll->start(50);
}

// Closes the next modal dialog (it runs its own event loop, so a timer does it);
// true once one was closed.
bool dismissNextModal(int timeoutMs)
{
    bool closed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&closed] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            dialog->done(0);
            closed = true;
        }
    });
    poll.start(50);
    return waitFor([&closed] { return closed; }, timeoutMs);
}

} // namespace

TEST(ExternalStream, PushModeCopiesTheKeyAndPreviewsTheEncoderStream)
{
    waitStudioReady();
    testsupport::captureLogs();
    chooseMode(StreamModeExternal);
    EXPECT_TRUE(form()->editDisplay->isHidden());
    EXPECT_EQ(form()->mode->paintedText(), QStringLiteral("第三方推拉流模式"));
    chooseTab(0);
    // Entering the push page asks the service for the server and key once.
    ASSERT_TRUE(waitFor([] { return form()->streamKey->toPlainText() == kKey; }, 10000));
    EXPECT_EQ(form()->serverUrl->toPlainText(), testsupport::rtmpUrl());
    EXPECT_TRUE(form()->streamKey->isMasked());

    clearToasts();
    QApplication::clipboard()->clear();
    const int before = requestCount();
    QTest::mouseClick(form()->copyStreamKey, Qt::LeftButton);
    ASSERT_TRUE(waitFor([] { return QApplication::clipboard()->text() == kKey; }, 10000));
    EXPECT_TRUE(toastShown(QStringLiteral("刷新并复制成功，有效期7天")));
    // At least this fetch: the page may refresh the key of its own accord meanwhile.
    EXPECT_GE(requestsTo("/third/push/info", before).size(), 1) << "the key is fetched fresh for copying";

    // The streamer's encoder: server address + "/" + key.
    PlayerStream encoder(QApplication::clipboard()->text());
    ASSERT_EQ(encoder.url(), form()->serverUrl->toPlainText() + "/" + kKey);
    ASSERT_TRUE(encoder.start());
    ASSERT_NE(preview(), nullptr);
    emit preview()->refreshRequested(true); // the streamer presses "预览"
    EXPECT_TRUE(previewRendering()) << "the preview never showed the encoder's stream";
    EXPECT_TRUE(preview()->isPlaying());

    // The play address reaches the log only without its stream part.
    const QUrl server(testsupport::rtmpUrl());
    EXPECT_TRUE(testsupport::logHas(QStringLiteral("[Preview] currentThirdPartyPlaybackUrl (Push): 'rtmp://127.0.0.1:%1/live/<redacted>'")
                                        .arg(server.port())));
    EXPECT_EQ(testsupport::logCount(kKey), 0) << "the stream key reached a log line";
}

TEST(ExternalStream, KeyFieldIsMaskedUntilRevealed)
{
    auto *reveal = testsupport::studioWindow()->findChild<QAbstractButton *>(QStringLiteral("streamKeyReveal"));
    ASSERT_NE(reveal, nullptr);
    EXPECT_TRUE(form()->streamKey->isMasked());
    reveal->click();
    EXPECT_FALSE(form()->streamKey->isMasked());
    reveal->click();
    EXPECT_TRUE(form()->streamKey->isMasked());
    EXPECT_EQ(form()->streamKey->toPlainText(), kKey);
}

TEST(ExternalStream, StoredKeyIsProtectedAndReadsBackAfterARestart)
{
    ASSERT_EQ(AppConfig::thirdPartyPushKey(), kKey);
    AppConfig::instance()->sync();
    const QString path = AppConfig::instance()->fileName();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains(kKey.toUtf8())) << "the stream key is in the settings file in clear text";
    EXPECT_TRUE(text.contains("thirdPartyPushServerUrl"));

    // A second reader of the same file, as the next start of the program is.
    QSettings again(path, QSettings::IniFormat);
    const QString stored = again.value(QStringLiteral("App/thirdPartyPushKey")).toString();
    ASSERT_FALSE(stored.isEmpty());
    QString plain;
    ASSERT_TRUE(SecretProtector::unprotect(stored, QByteArrayLiteral("App/thirdPartyPushKey"), &plain));
    EXPECT_EQ(plain, kKey);
    // A character in the middle: all its bits count (near the end some are padding).
    QString tampered = stored;
    const int at = tampered.size() / 2;
    tampered[at] = tampered[at] == QLatin1Char('A') ? QLatin1Char('z') : QLatin1Char('A');
    EXPECT_FALSE(SecretProtector::unprotect(tampered, QByteArrayLiteral("App/thirdPartyPushKey"), &plain));
}

TEST(ExternalStream, FailedKeyRefreshKeepsTheStoredKeyAndAddress)
{
    ASSERT_TRUE(testsupport::standinScript(QJsonObject{
        {"path", "/third/push/info"}, {"times", 1}, {"body", QJsonObject{{"status", 500}, {"message", "busy"}}}}));
    const QString server = form()->serverUrl->toPlainText();
    clearToasts();
    QTest::mouseClick(form()->copyStreamKey, Qt::LeftButton);
    EXPECT_TRUE(toastShown(QStringLiteral("刷新异常，请重试"), 10000));
    EXPECT_EQ(form()->streamKey->toPlainText(), kKey);
    EXPECT_EQ(form()->serverUrl->toPlainText(), server);
    EXPECT_EQ(AppConfig::thirdPartyPushKey(), kKey);
    EXPECT_EQ(AppConfig::instance()->value(QStringLiteral("App/thirdPartyPushServerUrl")).toString(), server);
}

TEST(ExternalStream, PushShowOpensAndCloses)
{
    ASSERT_EQ(AppConfig::streamMode(), StreamModeExternal);
    PlayerStream encoder(kKey);
    ASSERT_TRUE(encoder.start());
    const int before = requestCount();
    form()->chkLicense->setChecked(true);
    QTest::mouseClick(form()->opencloseLive, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !requestsTo("/third/push/open", before).isEmpty(); }, 30000))
        << "the show was never opened";
    EXPECT_EQ(queryValue(requestsTo("/third/push/open", before).first(), "pullSn"), QStringLiteral("sn-1"));
    ASSERT_TRUE(waitFor([] { return studio()->state()->living(); }, 10000));
    EXPECT_TRUE(requestsTo("/live/show/heartbeat", before).isEmpty());

    const int opened = requestCount();
    acceptNextPrompt();
    QTest::mouseClick(form()->opencloseLive, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !requestsTo("/live/show/close", opened).isEmpty(); }, 15000));
    EXPECT_TRUE(waitFor([] { return !studio()->state()->living(); }, 10000));
    // The end-of-live summary.
    EXPECT_TRUE(dismissNextModal(10000));
}

TEST(ExternalStream, PullPageRefusesBadAddressesAndBitrates)
{
    setPullText(QString());
    chooseTab(1);
    ASSERT_NE(preview(), nullptr);
    QTest::qWait(1200); // a refresh the push page left pending has run
    struct Case { const char *url; const char *bitrate; const char *toast; };
    const Case cases[] = {
        {"", "", "请填入rtmp拉流地址"},
        {"rtmp://127.0.0.1/live/a b", "", "请填入rtmp拉流地址"},
        {"127.0.0.1/live/noscheme", "", "请填入rtmp拉流地址"},
        {"rtmp:///live/nohost", "", "请填入rtmp拉流地址"},
        {"rtmp://127.0.0.1/live/x", "abc", "请检查码率设置"},
        {"rtmp://127.0.0.1/live/x", "0", "请检查码率设置"},
        {"rtmp://127.0.0.1/live/x", "20001", "请检查码率设置"},
        {"rtmp://127.0.0.1/live/x", "-5", "请检查码率设置"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " / " + c.bitrate);
        setPullText(QString::fromUtf8(c.url), QString::fromUtf8(c.bitrate));
        clearToasts();
        const quint64 session = preview()->sessionId();
        const int before = requestCount();
        form()->modifyPullOk->click();
        EXPECT_TRUE(toastShown(QString::fromUtf8(c.toast)));
        QTest::qWait(300);
        EXPECT_TRUE(requestsTo("/third/pull/change", before).isEmpty());
        EXPECT_EQ(preview()->sessionId(), session) << "a refused address was played";
    }
    // The preview's own button refuses the same way and stops what played.
    setPullText(QStringLiteral("rtmp://127.0.0.1/live/a b"));
    clearToasts();
    emit preview()->refreshRequested(true);
    EXPECT_TRUE(toastShown(QStringLiteral("请填入rtmp拉流地址")));
    EXPECT_FALSE(preview()->isPlaying());
}

TEST(ExternalStream, PullPreviewPlaysAGoodAddress)
{
    ASSERT_EQ(form()->thirdPartyTab->currentIndex(), 1);
    PlayerStream source(QStringLiteral("ext_pull_a"));
    ASSERT_TRUE(source.start());
    // Blanks around the address are not part of it.
    setPullText("  " + source.url() + "  ", QStringLiteral("2500"));
    emit preview()->refreshRequested(true);
    EXPECT_TRUE(previewRendering());

    // Errors close together make one retry.
    testsupport::captureLogs();
    testsupport::clearCapturedLogs();
    emit preview()->playbackError();
    QTest::qWait(100);
    emit preview()->playbackError();
    ASSERT_TRUE(waitFor([] { return testsupport::logHas("[Preview] automatic refresh start, reason='playback-error'"); },
                        3000));
    QTest::qWait(700);
    EXPECT_EQ(testsupport::logCount("[Preview] automatic refresh start, reason='playback-error'"), 1);
    EXPECT_EQ(testsupport::logCount("[Preview] automatic refresh already pending, reason='playback-error'"), 1);
    EXPECT_TRUE(previewRendering());
}

TEST(ExternalStream, ResumedPullLiveProvesANewAddressBeforeTheServiceIsTold)
{
    PlayerStream first(QStringLiteral("ext_live_a"));
    PlayerStream second(QStringLiteral("ext_live_b"));
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    const QJsonObject chat{{"ws", ""}, {"wsPc", ""}, {"ifBc", 0}, {"feedDelay", 0}, {"ip", "127.0.0.1"}, {"token", "t"}};
    ASSERT_TRUE(testsupport::standinScript(QJsonObject{
        {"path", "/third/push/status"},
        {"times", 1},
        {"body", QJsonObject{{"status", 200},
                             {"message", "ok"},
                             {"data", QJsonObject{{"push", 35}, {"live", 1}, {"direction", 1},
                                                  {"rtmpUrl", first.url()}, {"streamName", "ext_live_1"},
                                                  {"chat", chat}}}}}}));
    setPullText(QString());
    // The availability arrives again, as after each sign-in: the open external show is resumed.
    LiveInfoManager::GetInstance().parseThirdConfig(
        QStringLiteral(R"({"status":200,"data":{"pushStream":1,"pullStream":1}})"));
    ASSERT_TRUE(waitFor([] { return studio()->state()->living(); }, 10000)) << "the running external show was not resumed";
    EXPECT_EQ(form()->thirdPartyTab->currentIndex(), 1);
    EXPECT_EQ(form()->pullUrl->toPlainText(), first.url());
    UserInfo *user = studio()->userInfoManager()->userInfo();
    ASSERT_FALSE(user->loginId.isEmpty());
    EXPECT_EQ(LiveInfoManager::GetInstance().roomId, user->loginId);
    EXPECT_NE(LiveInfoManager::GetInstance().roomId, user->passport);
    ASSERT_TRUE(previewRendering());
    UIPlayerWindow *playing = preview();

    // A refused change keeps the running preview.
    ASSERT_TRUE(testsupport::standinScript(QJsonObject{
        {"path", "/third/pull/change"}, {"times", 1}, {"body", QJsonObject{{"status", 409}, {"message", "拉流地址不可用"}}}}));
    form()->startModifyPull->click();
    EXPECT_FALSE(form()->modifyPullWidget->isHidden());
    form()->pullUrl->setPlainText(second.url());
    clearToasts();
    int before = requestCount();
    form()->modifyPullOk->click();
    ASSERT_TRUE(toastShown(QStringLiteral("拉流地址不可用"), 30000));
    EXPECT_EQ(preview(), playing);
    EXPECT_EQ(LiveInfoManager::GetInstance().thirdPartyPlayUrl, first.url());

    // An accepted change: the second player proved the address, then became the preview.
    before = requestCount();
    form()->modifyPullOk->click();
    ASSERT_TRUE(waitFor([&] { return !requestsTo("/third/pull/change", before).isEmpty(); }, 30000));
    const QJsonObject change = requestsTo("/third/pull/change", before).first();
    EXPECT_EQ(queryValue(change, "pullRtmp"), second.url());
    EXPECT_EQ(queryValue(change, "streamName"), QStringLiteral("ext_live_1"));
    ASSERT_TRUE(waitFor([&] { return LiveInfoManager::GetInstance().thirdPartyPlayUrl == second.url(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return preview() && preview() != playing; }, 5000));
    // The candidate proves the address with its first sound or picture; the picture
    // follows the sound's clock and may come a moment later.
    EXPECT_TRUE(waitFor([&] { return preview()->hasRenderedFrame(); }, 10000));
    EXPECT_TRUE(form()->modifyPullWidget->isHidden());

    // The resumed show is the live control's to close; the test leaves it behind.
    studio()->state()->setLiving(false);
}

TEST(ExternalStream, NormalModeAgainStopsThePreviewAndShowsTheScene)
{
    ASSERT_FALSE(studio()->state()->living());
    chooseMode(StreamModeNormal);
    EXPECT_EQ(form()->streamPages->currentIndex(), 0);
    // The scene is back: its display, or the empty-scene panel when it has no sources.
    auto *panel = testsupport::studioWindow()->findChild<UIInputSourcePanel *>();
    EXPECT_TRUE(!form()->editDisplay->isHidden() || (panel && panel->isVisible()));
    EXPECT_FALSE(form()->liveSetting->isHidden());
    EXPECT_EQ(form()->mode->paintedText(), QStringLiteral("常规模式"));
    ASSERT_NE(preview(), nullptr);
    EXPECT_TRUE(preview()->isHidden());
    EXPECT_FALSE(preview()->isPlaying());
    EXPECT_EQ(AppConfig::streamMode(), StreamModeNormal);
}
