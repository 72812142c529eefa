#pragma once

#include "ui/kit/UIDialog.h"

#include <memory>

namespace Ui {
class LiveDetail;
}
class QLabel;
class UIImageButton;

// The summary after a live show ended: duration, heat, likes, tip and gift income.
class UILiveDetail : public UIDialog
{
    Q_OBJECT
public:
    explicit UILiveDetail(QWidget *parent);
    ~UILiveDetail() override;

    void setDetail(qint64 seconds, qint64 hot, qint64 likes, const QString &tip, qint64 gift);

    Ui::LiveDetail *form() const { return ui.get(); }

private:
    std::unique_ptr<Ui::LiveDetail> ui;
    QLabel *m_title = nullptr;              // made by setDetail; deleted here
    UIImageButton *m_closeButton = nullptr; // made by setDetail; a child
};
