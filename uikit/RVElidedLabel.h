#pragma once
// A one-line label that fits any width: a text too long for it is drawn cut with an ellipsis
// ("…"), and the whole text shows as its tool tip. Its minimum width does not grow with the
// text, so a long text never widens the window that holds it.

#include <QLabel>

class RVElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit RVElidedLabel(QWidget *parent = nullptr);

    // The text as it is drawn at the current width.
    QString displayedText() const;
    bool isElided() const { return displayedText() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};
