#pragma once
// A view with a title band above the view it contains: a vertical gradient (or the blue
// navigation picture look) with the title drawn in a white shadow, centred or left aligned.

#include <QColor>
#include <QPointer>
#include <QWidget>

class RVHeaderContainerView : public QWidget {
    Q_OBJECT
public:
    explicit RVHeaderContainerView(QWidget *parent = nullptr);
    static RVHeaderContainerView *headerContainerView(QWidget *parent = nullptr) { return new RVHeaderContainerView(parent); }

    void setContainedView(QWidget *view);
    QWidget *containedView() const { return m_contained; }
    void setHeaderHeight(int height);
    int headerHeight() const { return m_headerHeight; }
    void setTitle(const QString &title);
    QString title() const { return m_title; }
    void setTextAlignament(Qt::Alignment alignment);
    void setBorderColor(const QColor &color) { m_border = color, update(); }
    void setColor1(const QColor &top, const QColor &bottom) { m_color1 = top, m_color2 = bottom, update(); }
    void setDrawsImageGradient(bool on) { m_imageGradient = on, update(); }
    void setDrawsContainedViewBorder(bool on) { m_containedBorder = on, update(); }

    // Where the contained view lies in a container of `size`: below the band, one pixel in.
    static QRect containedFrame(const QSize &size, int headerHeight);
    // The band's colour at `fraction` (0 top .. 1 bottom) between two colours.
    static QColor interpolate(const QColor &from, const QColor &to, double fraction);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void place();

    QPointer<QWidget> m_contained;
    int m_headerHeight = 16;
    QString m_title;
    Qt::Alignment m_alignment = Qt::AlignHCenter;
    QColor m_border{0xb4, 0xb4, 0xb4};
    QColor m_color1 = QColor::fromRgbF(0.93f, 0.93f, 0.93f);
    QColor m_color2 = QColor::fromRgbF(0.549f, 0.549f, 0.549f);
    bool m_imageGradient = false;
    bool m_containedBorder = true;
};
