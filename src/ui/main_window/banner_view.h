#pragma once

#include "ui/view_models/banner_presentation.h"

#include <QWidget>

class QLabel;

namespace zelvor::ui {

class DismissButton;
class ElidedLabel;

/// One banner at the top of the main window: white icon and text on a rounded fill of the
/// banner's colour, and a dismiss button when the banner has one. It shows what its presentation
/// says and reports the dismiss button; read out as one element with the banner's label.
///
/// Thread: main.
class BannerView final : public QWidget
{
    Q_OBJECT
public:
    explicit BannerView(QWidget* parent = nullptr);

    void setPresentation(const BannerPresentation& banner);

Q_SIGNALS:
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void renderIcons();

    BannerPresentation m_banner;
    QLabel* m_icon;
    ElidedLabel* m_text;
    QLabel* m_detail;
    DismissButton* m_dismiss;
};

} // namespace zelvor::ui
