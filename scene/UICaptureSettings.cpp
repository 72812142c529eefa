/*
 * Builds the capture dialog, where a monitor or window picked from one list is opened on a single
 * capture source. The list is filled directly at construction and again, from a worker thread,
 * when the dialog becomes active; refilling keeps the selection without reopening it. A pick
 * creates the source if needed and opens the row's target, and the renderer's answer sets the
 * result that finish returns.
 */
#include "scene/UICaptureSettings.h"

#include "platform/graphics/RenderThread.h"
#include "sources/capture/CaptureSource.h"
#include "ui/kit/UIComboBox.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIImageButton.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QThreadPool>
#include <QVBoxLayout>

namespace {
// 256 is Qt::UserRole, the first role free for an application's own data. KindRole is 0 for a
// monitor and 1 for a window, HandleRole serves to find a row again after a refill, and TargetRole
// holds what the open call is given.
enum Role : int { KindRole = 256, HandleRole = 257, TargetRole = 258 };
}

// qobject_cast leaves source null when the given source is of another type.
UICaptureSettings::UICaptureSettings(QWidget *parent, Graphics::InputSource *given)
    : UIDialog(parent, 56), isNew(given == nullptr), source(qobject_cast<Spectrel *>(given))
{
    setObjectName(QStringLiteral("CaptureSettings"));
    setWindowTitle(QStringLiteral("Dialog"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(29);
    layout->setContentsMargins(0, 0, 0, 29);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("widget"));
    header->setFixedHeight(56);
    header->setStyleSheet(QStringLiteral("#widget{background-color: rgba(255,255,255,4%);border-top-left-radius: 8px;border-top-right-radius: 8px;}"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(29, 0, 15, 0);
    m_title = new QLabel(QStringLiteral("窗口设置"), header);
    m_title->setObjectName(QStringLiteral("label"));
    m_title->setStyleSheet(QStringLiteral("font-size:18px;color:white"));
    m_close = new UIImageButton(header);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setFixedSize(26, 26);
    headerLayout->addWidget(m_title);
    headerLayout->addStretch();
    headerLayout->addWidget(m_close);
    layout->addWidget(header, 0, Qt::AlignTop);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(29, 0, 29, 0);
    body->setSpacing(0);
    auto *hint = new QLabel(QStringLiteral("窗口（请保持窗口打开并放于桌面上）"), this);
    hint->setObjectName(QStringLiteral("label_2"));
    hint->setFixedHeight(16);
    hint->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.7); font-size: 16px;"));
    body->addWidget(hint);
    body->addSpacing(19);
    m_items = new UIComboBox(this);
    m_items->setObjectName(QStringLiteral("items"));
    m_items->setFixedSize(320, 36);
    body->addWidget(m_items);
    body->addSpacing(29);
    m_cursor = new QCheckBox(QStringLiteral("显示鼠标"), this);
    m_cursor->setObjectName(QStringLiteral("cursor"));
    m_cursor->setChecked(true);
    body->addWidget(m_cursor);
    layout->addLayout(body);
    layout->addStretch();
    // Connects on_items_currentIndexChanged and on_cursor_stateChanged through the object names
    // items and cursor, so it must follow their creation. m_cursor was checked earlier and
    // therefore set off no slot.
    QMetaObject::connectSlotsByName(this);

    if (source) {
        source->setEditing(true);
        source->setProperty("deleteOnFail", false);
        // Showing the source's state must not call enableCursor on it.
        QSignalBlocker block(m_cursor);
        m_cursor->setChecked(source->isCursorEnabled());
    }
    setFixedSize(379, 223);
    QSizePolicy keep = m_cursor->sizePolicy();
    // fillItems hides the checkbox when no row is selected; its space is kept so the layout does
    // not shift.
    keep.setRetainSizeWhenHidden(true);
    m_cursor->setSizePolicy(keep);
    m_close->setImage(QStringLiteral("images:close#4.png"));
    connect(m_close, &UIImageButton::clicked, this, &UICaptureSettings::finish);
    refreshItems();
}

// The source is not deleted here. If its open is still unanswered, deleteOnFail is turned on,
// because onOpened will no longer run to deal with a failure.
UICaptureSettings::~UICaptureSettings()
{
    if (source) {
        source->setEditing(false);
        if (pendingOpen)
            source->setProperty("deleteOnFail", true);
    }
}

Graphics::InputSource *UICaptureSettings::captureSource() const
{
    return source;
}

// Returns 0 only if the last open of a new source failed.
void UICaptureSettings::finish()
{
    done(isNew && openState == 0 ? 0 : 1);
}

void UICaptureSettings::refreshItems()
{
    fillItems(Spectrel::availableMonitors(), Spectrel::availableWindows());
}

// Lists monitors and windows off the GUI thread, so the dialog stays responsive, and hands the
// result back through the application's event loop. self is dereferenced only there, not in the
// worker. If refresh 4 finishes after 5 was started, listGeneration is 5 and the older list is
// dropped.
void UICaptureSettings::refreshItemsLater()
{
    const int generation = ++listGeneration;
    QPointer<UICaptureSettings> self(this);
    QThreadPool::globalInstance()->start([self, generation] {
        const QVector<Spectrel::Monitor> monitors = Spectrel::availableMonitors();
        const QVector<Spectrel::Window> windows = Spectrel::availableWindows();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, monitors, windows] {
                // a dialog closed meanwhile, or a later refresh, takes nothing from this one
                if (self && generation == self->listGeneration)
                    self->fillItems(monitors, windows);
            },
            Qt::QueuedConnection);
    });
}

void UICaptureSettings::fillItems(const QVector<Spectrel::Monitor> &monitors, const QVector<Spectrel::Window> &windows)
{
    // Clearing and adding move the current index; unblocked, that would run
    // on_items_currentIndexChanged and open a source.
    QSignalBlocker block(m_items);
    void *monitor = nullptr;
    void *window = nullptr;
    // The selected row wins; the source is asked only when there is none, as on the first fill.
    // Handles are compared instead of row numbers, because rows shift when a window opens or
    // closes.
    const int current = m_items->currentIndex();
    if (current >= 0) {
        void *handle = reinterpret_cast<void *>(m_items->itemData(current, HandleRole).toULongLong());
        if (m_items->itemData(current, KindRole).toInt() == 1)
            window = handle;
        else
            monitor = handle;
    } else if (source) {
        monitor = source->currentMonitor();
        window = source->currentWindow();
    }
    m_items->clear();
    int keep = -1;
    for (const Spectrel::Monitor &m : monitors) {
        m_items->addItem(m.name);
        const int row = m_items->count() - 1;
        m_items->setItemData(row, 0, KindRole);
        m_items->setItemData(row, quint64(quintptr(m.handle)), HandleRole);
        m_items->setItemData(row, m.target, TargetRole);
        if (monitor && m.handle == monitor)
            keep = row;
    }
    for (const Spectrel::Window &w : windows) {
        m_items->addItem(w.name);
        const int row = m_items->count() - 1;
        m_items->setItemData(row, 1, KindRole);
        m_items->setItemData(row, quint64(quintptr(w.handle)), HandleRole);
        m_items->setItemData(row, w.target, TargetRole);
        if (window && w.handle == window)
            keep = row;
    }
    // QComboBox may select the first row by itself when an empty list gets items, so -1 has to be
    // set for no selection. If the chosen window is gone, the row is lost but the source is not
    // touched. With the slot blocked, the checkbox is updated by hand.
    m_items->setCurrentIndex(keep);
    m_items->setPlaceholderText(keep < 0 ? QStringLiteral("请选择") : QString());
    m_cursor->setVisible(keep >= 0);
}

void UICaptureSettings::changeEvent(QEvent *event)
{
    // ActivationChange comes on both gaining and losing activation; only gaining it refreshes,
    // since windows may have come or gone meanwhile.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        refreshItemsLater();
    UIDialog::changeEvent(event);
}

void UICaptureSettings::on_items_currentIndexChanged(int index)
{
    m_cursor->setVisible(index >= 0);
    if (index < 0)
        return;
    if (!source) {
        // Runs once at most, so the renderer is connected once too; later picks reuse the source
        // and the connection.
        source = new Spectrel;
        source->setEditing(true);
        if (Graphics::RenderThread *renderer = Graphics::RenderThread::instance()) {
            connect(renderer, &Graphics::RenderThread::inputSourceOpened, this,
                    [this](Graphics::InputSource *opened, int error, bool) { onOpened(opened, error); });
        }
        emit inputSourceCreated(source);
    }
    if (isNew)
        pendingOpen = true;
    const QVariant target = m_items->itemData(index, TargetRole);
    if (m_items->itemData(index, KindRole).toInt() == 1)
        source->openWindow(target, m_cursor->isChecked(), isNew);
    else
        source->openMonitor(target, m_cursor->isChecked(), isNew);
}

void UICaptureSettings::onOpened(Graphics::InputSource *opened, int error)
{
    // another source's result (a camera opening elsewhere, a scene loading) is not ours
    if (opened != source)
        return;
    // Cleared on failure too: the answer has come, so the destructor leaves deleteOnFail alone.
    pendingOpen = false;
    openState = error == 0 ? 1 : 0;
    // On a Wayland desktop its own picker chose, and the streamer may have cancelled it
    if (error != 0 && source && source->isPortalTarget()) {
        if (!m_toast)
            m_toast = new Toast(this, false);
        m_toast->showToast(QStringLiteral("未选择要采集的内容，请重新选择"), 3000, Toast::Center);
    }
}

// Before the first pick there is no source to tell; the checkbox is read when a row is opened.
void UICaptureSettings::on_cursor_stateChanged(int state)
{
    if (source)
        source->enableCursor(state != 0);
}
