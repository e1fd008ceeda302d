#pragma once

#include "ui/view_models/report_list_view_model.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zelvor::ui {

class Clipboard;

/// The sheet in which one crash or error report is read: its file name, "Copy" (the whole
/// report, as plain text, to the clipboard) and "Close" (also Esc) over the report in a
/// fixed-pitch font, selectable and scrolling, 600 by 400 pixels. The report is shown exactly as
/// written, as plain text; one that could not be read shows a notice instead, with nothing to
/// copy.
///
/// Thread: main. The clipboard outlives the sheet.
class LogDetailView final : public QDialog
{
    Q_OBJECT
public:
    LogDetailView(ReportDetailPresentation report, Clipboard& clipboard, QWidget* parent = nullptr);

    const ReportDetailPresentation& presentation() const { return m_shown; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void renderColours();

    const ReportDetailPresentation m_shown;
    Clipboard& m_clipboard;
    QLabel* m_title;
    QPushButton* m_copy;
    QPushButton* m_close;
    QPlainTextEdit* m_text = nullptr;
    QLabel* m_notice = nullptr;
};

} // namespace zelvor::ui
