/*
 * Shows the upload options in a dialog and reports the user's choice through one callback. The
 * constructor turns the codes it is given into selections, and onOK() turns the selections back
 * into codes. Ok, Cancel and the other ways of closing lead to closeWindow(), where m_told lets
 * just the first call through to the target. The static opener returns at once, so the answer
 * arrives later, from the event loop.
 */
#include "RVFlickrAdvancedOptionsController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

void selectCode(QComboBox *menu, const QString &code)
{
    // findData() gives -1 for a null or unlisted code, and the menu then keeps its first item. A
    // null safety level therefore shows "1", and Ok reports "1".
    const int index = menu->findData(code);
    if (index >= 0)
        menu->setCurrentIndex(index);
}

QString selectedCode(const QComboBox *menu)
{
    // Without a selected item the data is invalid and the result is a null string, which the base
    // controller takes as "keep the old value".
    const QVariant data = menu->currentData();
    return data.isValid() ? data.toString() : QString();
}

} // namespace

RVFlickrAdvancedOptionsController *RVFlickrAdvancedOptionsController::flickrAdvancedOptionsControllerForParentWindow(
    QWidget *parentWindow, const QString &safetyLevel, const QString &content, const QString &hidden, bool createPhotoset,
    Target target)
{
    auto *sheet = new RVFlickrAdvancedOptionsController(parentWindow, safetyLevel, content, hidden, createPhotoset,
                                                        std::move(target));
    // The dialog deletes itself on closing, so the returned pointer must not be used after that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    if (parentWindow)
        sheet->open();
    else
        sheet->show();
    return sheet;
}

RVFlickrAdvancedOptionsController::RVFlickrAdvancedOptionsController(QWidget *parent, const QString &safetyLevel,
                                                                     const QString &content, const QString &hidden,
                                                                     bool createPhotoset, Target target)
    : QDialog(parent), m_target(std::move(target))
{
    setObjectName(QStringLiteral("RVFlickrAdvancedOptions"));
    setWindowTitle(tr("Advanced Options"));
    if (parent)
        setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_safetyPopupButton = new QComboBox(this);
    m_safetyPopupButton->addItem(tr("Safe"), QStringLiteral("1"));
    m_safetyPopupButton->addItem(tr("Moderate"), QStringLiteral("2"));
    m_safetyPopupButton->addItem(tr("Restricted"), QStringLiteral("3"));
    m_contentPopupButton = new QComboBox(this);
    m_contentPopupButton->addItem(tr("Photo"), QStringLiteral("1"));
    m_contentPopupButton->addItem(tr("Screenshot"), QStringLiteral("2"));
    m_contentPopupButton->addItem(tr("Other"), QStringLiteral("3"));
    form->addRow(tr("Safety level:"), m_safetyPopupButton);
    form->addRow(tr("Content type:"), m_contentPopupButton);
    layout->addLayout(form);
    m_hideCheckbox = new QCheckBox(tr("Hide the photos from public searches"), this);
    m_createPhotoset = new QCheckBox(tr("Collect the photos of the plan in a photoset"), this);
    layout->addWidget(m_hideCheckbox);
    layout->addWidget(m_createPhotoset);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &RVFlickrAdvancedOptionsController::onOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &RVFlickrAdvancedOptionsController::onCancel);
    // Closed another way (Escape, the window's close button): as Cancel.
    connect(this, &QDialog::rejected, this, [this] { closeWindow(false, QString(), QString(), QString(), false); });

    selectCode(m_safetyPopupButton, safetyLevel);
    selectCode(m_contentPopupButton, content);
    // Just "2" ticks the box; "1" and a null code both leave it clear, and Ok then reports "1".
    m_hideCheckbox->setChecked(hidden == QLatin1String("2"));
    m_createPhotoset->setChecked(createPhotoset);
}

void RVFlickrAdvancedOptionsController::onOK()
{
    // The target is told before accept(), while the widgets still hold the choice.
    closeWindow(true, selectedCode(m_safetyPopupButton), selectedCode(m_contentPopupButton),
                m_hideCheckbox->isChecked() ? QStringLiteral("2") : QStringLiteral("1"), m_createPhotoset->isChecked());
    accept();
}

void RVFlickrAdvancedOptionsController::onCancel()
{
    // reject() emits rejected(), whose handler calls closeWindow() again; m_told makes that second
    // call do nothing.
    closeWindow(false, QString(), QString(), QString(), false);
    reject();
}

void RVFlickrAdvancedOptionsController::closeWindow(bool changes, const QString &safety, const QString &content,
                                                    const QString &hidden, bool photoset)
{
    if (m_told)
        return;
    // Set before the target runs, so a target that closes the dialog itself is not told twice.
    m_told = true;
    if (m_target)
        m_target(changes, safety, content, hidden, photoset);
}
