#pragma once
// A message box wide enough for its title: the window manager puts the title in a bar that
// also holds its buttons, and a box sized for its text alone shows the title cut ("Sor…ne").
// Every alert of the programs is one of these.

#include <QMessageBox>


class RVMessageBox : public QMessageBox {
    Q_OBJECT
public:
    explicit RVMessageBox(QWidget *parent = nullptr);
    RVMessageBox(Icon icon, const QString &title, const QString &text, StandardButtons buttons = NoButton,
                 QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    // The narrowest width that shows `title` whole in a window manager's title bar.
    static int widthForTitle(const QWidget *box, const QString &title);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Keeps an empty strip as wide as the title needs in the box's layout (the box makes its
    // layout again when its parts change, so this runs before every showing).
    void fitTitle();

    QWidget *m_titleRoom = nullptr;
};
