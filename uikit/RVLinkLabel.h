#pragma once
// A text with clickable links. setLink() shows one linked text; setTextWithLinks() shows plain
// text in which every web address becomes a link. A click emits linkActivated() and, while
// opensLinks() is on (the default), opens the address with the desktop's handler.

#include <QLabel>

class RVLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit RVLinkLabel(QWidget *parent = nullptr);

    void setLink(const QString &text, const QUrl &url);
    void setTextWithLinks(const QString &plainText);

    bool opensLinks() const { return m_opensLinks; }
    void setOpensLinks(bool on) { m_opensLinks = on; }

    // The rich text of `plainText` with its web addresses linked (the rest escaped).
    static QString linkedHtml(const QString &plainText);

private:
    bool m_opensLinks = true;
};
