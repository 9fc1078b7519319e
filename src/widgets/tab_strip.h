#pragma once

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <vector>

// A strip of tabs laid out in rows of a fixed number of tabs, each tab with a
// caption and an optional picture left of it. Only the tabs are drawn, above
// a thin edge of the panel they belong to; the panel's contents are the
// window's own controls.
//
// Click(previousIndex) is emitted when the user chooses another tab with the
// mouse or the arrow keys, after SelectedIndex has changed. Selecting a tab
// from code (SetSelectedIndex) emits nothing, and choosing the tab that is
// already selected emits nothing either.
//
// A multiple click chooses once, by its first press: the presses that follow
// it at the same place within the double-click time are ignored, since the
// chosen tab's row has moved and another tab is drawn under the pointer.
// The pointer never gives the strip the keyboard focus (Tab does); after a
// press on a tab, PointerChoice tells where the focus may go instead.
class TabStrip : public QWidget {
    Q_OBJECT
public:
    explicit TabStrip(QWidget* parent = nullptr);

    // Replaces all tabs; the first tab becomes the selected one and every
    // picture is dropped.
    void SetTabs(const QStringList& captions, int tabsPerRow);
    int Tabs() const { return int(tabs_.size()); }
    int TabsPerRow() const { return tabsPerRow_; }
    int Rows() const;
    QString TabCaption(int index) const;

    int SelectedIndex() const { return selected_; }
    // An index outside the tabs is ignored.
    void SetSelectedIndex(int index);

    // Chooses a tab as the user does, emitting Click; an index outside the
    // tabs, or the tab already selected, is ignored.
    void Choose(int index);

    // A null image takes the picture away. Indexes outside the tabs are ignored.
    void SetTabPicture(int index, const QImage& picture);
    bool HasTabPicture(int index) const;

    // The row of the selected tab moves next to the panel, so that the tab
    // chosen always joins the panel it stands for, and the rows keep their
    // cyclic order; when off, the first row is always on top. On by default.
    void SetSelectedRowNearPanel(bool on);
    bool SelectedRowNearPanel() const { return selectedRowNearPanel_; }

    // Where a tab is drawn now (this moves with the selection when rows
    // follow it), and the tab under a point, or -1.
    QRect TabRect(int index) const;
    int TabAt(const QPoint& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void Click(int previousIndex);
    // After a press of the pointer on a tab, chosen or already selected, and
    // after the Click it caused.
    void PointerChoice(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Tab {
        QString caption;
        QImage picture;
    };

    // The first press of a multiple click, or one that follows it.
    struct Gesture {
        QPoint place;
        quint64 lastPressAt = 0;
        bool started = false;
    };

    void PointerPress(QMouseEvent* event);
    bool SameGesture(const QMouseEvent& event) const;
    int VisualRow(int row) const;
    int RowHeight() const;
    int PanelTop() const;
    void DrawTab(QPainter& painter, int index) const;

    std::vector<Tab> tabs_;
    int tabsPerRow_ = 1;
    int selected_ = -1;
    bool selectedRowNearPanel_ = true;
    Gesture gesture_;
};
