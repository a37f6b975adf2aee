#pragma once
// The sheet of the rarer upload properties: safety level, content type, hidden from public
// searches and whether the plan's photos are collected in a photoset. Each menu item carries its
// service code, so translated titles change nothing. It tells its target once, as it closes.

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;

class RVFlickrAdvancedOptionsController : public QDialog {
    Q_OBJECT
public:
    // changes, safety level, content type, hidden code, create photoset
    using Target = std::function<void(bool, const QString &, const QString &, const QString &, bool)>;

    // Opens the sheet on `parentWindow` (a window of its own without one) and answers it; it
    // deletes itself when closed.
    static RVFlickrAdvancedOptionsController *flickrAdvancedOptionsControllerForParentWindow(
        QWidget *parentWindow, const QString &safetyLevel, const QString &content, const QString &hidden,
        bool createPhotoset, Target target);

    RVFlickrAdvancedOptionsController(QWidget *parent, const QString &safetyLevel, const QString &content,
                                      const QString &hidden, bool createPhotoset, Target target);

    void onOK();
    void onCancel();

    QComboBox *safetyPopupButton() const { return m_safetyPopupButton; }
    QComboBox *contentPopupButton() const { return m_contentPopupButton; }
    QCheckBox *hideCheckbox() const { return m_hideCheckbox; }
    QCheckBox *createPhotosetCheckbox() const { return m_createPhotoset; }

private:
    void closeWindow(bool changes, const QString &safety, const QString &content, const QString &hidden, bool photoset);

    QCheckBox *m_createPhotoset = nullptr;
    QComboBox *m_contentPopupButton = nullptr;
    QComboBox *m_safetyPopupButton = nullptr;
    QCheckBox *m_hideCheckbox = nullptr;
    Target m_target;
    bool m_told = false;
};
