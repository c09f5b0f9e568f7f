// The window's own kinds of control, where Qt's widgets behave otherwise than the
// layout needs: fixed frames that take clicks, pictures stretched without smoothing,
// a radio group with computed item places, and a progress bar with a clamped position.
#pragma once

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QRect>
#include <QStringView>
#include <QWidget>

#include <array>
#include <functional>
#include <span>
#include <vector>

class QRadioButton;

namespace tolvane::ui {

// Makes a control take its own clicks: press and release of the left button on it,
// the release inside it, call onClick; a double click counts as one more click. No
// mouse press, release or move passes on to the control's parent.
class ClickFilter : public QObject {
public:
    ClickFilter(QWidget* control, std::function<void()> onClick);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* control_;
    std::function<void()> onClick_;
    bool down_ = false;
};

// The line height that frames and radio items are placed by: the font's character height.
int LineHeight(const QFont& font);

// A group box: an etched frame whose top edge lies half a line below the box's top, less
// one pixel, and a caption drawn over that edge 8 pixels in. It takes its clicks itself
// and passes none on to its parent, whether or not anything listens.
class Frame : public QGroupBox {
    Q_OBJECT
public:
    explicit Frame(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A picture stretched to fill the control exactly, its proportions ignored, by picking
// or repeating rows and columns (no smoothing).
class Picture : public QWidget {
    Q_OBJECT
public:
    explicit Picture(QWidget* parent = nullptr);
    void SetPicture(const QImage& picture);
    const QImage& Shown() const { return shown_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Stretch();

    QImage picture_;
    QImage shown_;
};

// Places of count radio items in a group of the given size, filled column by column.
std::vector<QRect> RadioItemPlaces(QSize group, int count, int columns, int lineHeight);

// A radio group: a frame with a caption and items laid out in columns. Exactly one item
// is selected once an index has been set.
class RadioGroup : public Frame {
    Q_OBJECT
public:
    explicit RadioGroup(QWidget* parent = nullptr);
    void SetItems(std::span<const QStringView> items, int columns);
    int ItemIndex() const; // -1 while none is selected
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const { return items_.at(static_cast<std::size_t>(index)); }
    int ItemCount() const { return static_cast<int>(items_.size()); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void PlaceItems();
    void UpdateTabStop();

    std::vector<QRadioButton*> items_;
    int columns_ = 1;
};

// A label of several lines set closer than the font's own line spacing, which leaves no
// room for two lines in the bar's line: one line every character height plus two pixels,
// the first one's ink at the top.
class LinesLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    int LinePitch() const;
    // Where line `index` of the text sits.
    int Baseline(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A progress bar with a maximum and a position shown clamped to 0..maximum.
class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    int Max() const { return max_; }
    void SetMax(int max);
    int Position() const { return position_; }
    void SetPosition(int position);
    void SetBackground(const QColor& colour);
    // Written over the bar (how far a run is); none while empty.
    void SetText(const QString& text);

private:
    void Apply();

    int max_ = 100;
    int position_ = 0;
};

} // namespace tolvane::ui
