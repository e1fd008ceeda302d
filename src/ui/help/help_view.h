#pragma once

#include "ui/view_models/help_presentation.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace zelvor::ui {

/// The help window's content: a scrolling user guide with the product's name under its symbol
/// and nine sections, each a titled symbol over a paragraph shown exactly as written and wrapped
/// at the window's width. No state, no actions, no links. At least 480 × 400.
///
/// Thread: main.
class HelpView final : public QWidget
{
    Q_OBJECT
public:
    explicit HelpView(const HelpInputs& inputs, QWidget* parent = nullptr);

    const HelpPresentation& presentation() const { return m_shown; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader(QWidget* parent);
    QWidget* makeSection(const HelpSection& section, QWidget* parent);
    void renderColours();

    const HelpPresentation m_shown;
    QLabel* m_headerIcon = nullptr;
    QLabel* m_subtitle = nullptr;
    QList<QLabel*> m_sectionIcons;
    QList<QLabel*> m_sectionTexts;
};

} // namespace zelvor::ui
