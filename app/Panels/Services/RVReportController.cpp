/*
 * Shows a finished report text for reading only. The caller builds the text; the panel neither
 * changes it nor gives anything back.
 */
#include "app/Panels/Services/RVReportController.h"

#include "app/Core/RVAppStrings.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

RVReportController *RVReportController::displayReportSheetOnWindow(QWidget *window, const QString &report)
{
    auto *panel = new RVReportController(window);
    panel->m_text->appendPlainText(report);
    // Back to the start, so that the report opens at its first line wherever appending left the
    // cursor.
    panel->m_text->moveCursor(QTextCursor::Start);
    panel->showPanel();
    return panel;
}

RVReportController::RVReportController(QWidget *window)
    : RVWindowController(window)
    , m_text(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("reportPanel"));
    setWindowTitle(RVAppStrings::text("Report"));
    m_text->setObjectName(QStringLiteral("reportTextView"));
    m_text->setReadOnly(true);
    // Long lines wrap at the window's edge, so no sideways scrolling is needed.
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A fixed-width font keeps text aligned with spaces in its columns.
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(RVAppStrings::text("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &RVReportController::closeWindow);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text, 1);
    layout->addWidget(buttons);
    resize(600, 440);
}
