#pragma once

#include <QElapsedTimer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;
class UIPlayerControls;
struct IjkFfplayDecoder;

// The preview of the external stream: a native child window the player library
// draws into. One decoder session at a time; the outcome of a start reaches its
// callback once, errors and the first frame come out as signals, and every
// session writes its lifecycle, buffering and quality lines to "PlayerLog".
class UIPlayerWindow : public QWidget
{
    Q_OBJECT
public:
    using StartCallback = std::function<void(bool ok, int code)>;

    explicit UIPlayerWindow(QWidget *parent);
    ~UIPlayerWindow() override;

    // true when a session was started; the outcome follows through the callback
    bool startPlayback(const QString &url, WId window, StartCallback callback);
    bool startPlayback(const QString &url, StartCallback callback);
    // the stored native window (or our own); keepControls holds the overlay's view
    bool startPlayback(const QString &url, bool keepControls, StartCallback callback);
    void stopPlayback();
    bool snapshot(const QString &path, std::function<void(bool)> callback);
    void setControlsVisible(bool visible);

    bool isPlaying() const;
    bool hasRenderedFrame() const { return m_hasRenderedFrame; }
    int lastError() const { return m_lastError; }
    float volume() const { return m_volume; }
    quint64 sessionId() const { return m_sessionId; }
    UIPlayerControls *controls() const { return m_controls; }

    // the message entry of the player library, on its message thread
    struct Session;
    void onDecoderMessage(Session *session, int message, int param1, int param2);

signals:
    void refreshRequested(bool center);
    void playbackError();
    void videoFrameRendered();

protected:
    bool eventFilter(QObject *object, QEvent *event) override;
    QPaintEngine *paintEngine() const override;
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void releaseDecoder(bool dropCallback);
    void resizeDecoderView(QSize size);
    void clearSnapshotRequest();
    void reportStartResult(quint64 session, bool ok, int code);
    void logQuality(IjkFfplayDecoder *decoder, const char *event);
    void logSummary(const char *reason);
    void onPrepared(quint64 session, IjkFfplayDecoder *decoder);
    void saveSnapshotPicture(quint64 session, std::shared_ptr<unsigned char> pixels, int width,
                             int height);
    void layoutOverlay();
    void onVolumeChanged(int value);
    qint64 elapsedMs();

    QWidget *m_topLevel = nullptr;
    UIPlayerControls *m_controls = nullptr; // a tool window of its own, child of this
    IjkFfplayDecoder *m_decoder = nullptr;
    std::unique_ptr<Session> m_session;     // user data of m_decoder's messages
    QString m_url;
    WId m_nativeWindow = 0;
    float m_volume = 100.f;
    bool m_runtimeHeld = false;

    std::mutex m_callbackMutex;
    StartCallback m_startCallback;
    bool m_startResultPending = false;
    quint64 m_callbackSession = 0;

    std::mutex m_snapshotMutex;
    bool m_snapshotPending = false;
    QString m_snapshotPath;
    std::function<void(bool)> m_snapshotCallback;

    std::atomic_bool m_hasRenderedFrame{false};
    std::atomic_int m_lastError{0};
    QSize m_lastViewSize;

    // session counters: written by the message thread and the GUI thread
    std::mutex m_sessionMutex;
    std::atomic<quint64> m_sessionId{0};
    bool m_sessionActive = false;
    bool m_buffering = false;
    int m_bufferingCount = 0;
    qint64 m_bufferingTotalMs = 0;
    QElapsedTimer m_sessionTimer;
    QElapsedTimer m_bufferingTimer;
    QTimer *m_qualityTimer = nullptr;

    bool m_keepControls = false;
    bool m_controlsVisible = true;
};

// Writes to the "PlayerLog" channel (levels 1 debug, 2 info, 3 warning, 4 error).
void playerLog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// scheme://host[:port] plus at most the first path segment, the rest "<redacted>";
// "<invalid-or-local>" for what is not a URL with a scheme.
QString redactEndpoint(const QString &address);
// The runtime of the player library, shared by every window; true when usable.
bool acquireIjkRuntime();
void releaseIjkRuntime();
int ijkRuntimeReferenceCount();
