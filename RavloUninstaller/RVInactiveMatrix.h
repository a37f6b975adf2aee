#pragma once
// The step indicator of the uninstaller's window: a row of dots, blue for the steps reached and
// grey for the others. It takes no clicks.

#include <QWidget>

class RVInactiveMatrix : public QWidget {
    Q_OBJECT
public:
    explicit RVInactiveMatrix(int count, QWidget *parent = nullptr);

    void setCellState(int tag, bool on);
    bool cellState(int tag) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QList<bool> m_states;
};
