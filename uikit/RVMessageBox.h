#pragma once
// A message box that carries the product's name ("Ravlo Backup", as its windows do) as its
// title, wide enough for it: the window manager puts the title in a bar that also holds its
// buttons, and a box sized for its text alone shows the title cut. Every alert of the programs
// is one of these; what it says goes in its text.

#include <QMessageBox>


class RVMessageBox : public QMessageBox {
    Q_OBJECT
public:
    explicit RVMessageBox(QWidget *parent = nullptr);
    RVMessageBox(Icon icon, const QString &text, StandardButtons buttons = NoButton, QWidget *parent = nullptr,
                 Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    // The title of every alert: the product's name.
    static QString productName();

    // The narrowest width that shows `title` whole in a window manager's title bar.
    static int widthForTitle(const QWidget *box, const QString &title);

    // Informative text that names a file or folder: `text` with `placeholder` standing for
    // `path`. The path goes on a line of its own that is never broken inside (a line broken
    // after a "/" reads as two names), unless it is too long for any box.
    void setInformativeTextWithPath(const QString &text, const QString &placeholder, const QString &path);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Keeps an empty strip as wide as the title needs in the box's layout (the box makes its
    // layout again when its parts change, so this runs before every showing).
    void fitTitle();

    QWidget *m_titleRoom = nullptr;
};
