/*
 * Implements the window's custom controls. ClickFilter, installed by Frame and Picture, turns a
 * left press and release inside the control into a callback and keeps mouse events away from the
 * parent. LineHeight is the shared measure behind Frame's caption band, RadioItemPlaces' item grid
 * and LinesLabel's line pitch. Picture keeps its source image plus a copy already stretched to the
 * widget's device pixels, remade on SetPicture, on resize and when the scale changes. ProgressBar
 * holds its own maximum and position and only Apply maps them onto QProgressBar's range.
 */
#include "Controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>

#include <algorithm>

namespace tolvane::ui {

// The filter is the control's QObject child, so it is destroyed with the control and needs no
// owner of its own.
ClickFilter::ClickFilter(QWidget* control, std::function<void()> onClick)
    : QObject(control), control_(control), onClick_(std::move(onClick))
{
    control->installEventFilter(this);
}

bool ClickFilter::eventFilter(QObject* watched, QEvent* event)
{
    // Events of any other watched object pass through untouched.
    if (watched != control_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A double click arrives in place of the second press, so the release after it clicks once
        // more; presses of other buttons are still consumed below.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            down_ = true;
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        // A release counts only after a press was seen and only if it lies inside the control;
        // dragging out and releasing cancels the click.
        const bool click = down_ && control_->rect().contains(mouse->position().toPoint());
        down_ = false;
        // The release is consumed even when it is not a click.
        event->accept();
        if (click)
            onClick_();
        return true;
    }
    case QEvent::MouseMove:
        // Moves fall through to be accepted and consumed as well.
        break;
    default:
        // Every event that is not a mouse press, release or move goes on to the control.
        return false;
    }
    event->accept();
    return true;
}

int LineHeight(const QFont& font)
{
    // Every font of the window is set in pixels; its pixel size is the character height.
    return font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).height();
}

Frame::Frame(QWidget* parent) : QGroupBox(parent)
{
    // Clicks go through the filter, so a Frame never hands them to its parent.
    new ClickFilter(this, [this] { emit clicked(); });
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
}

void Frame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int line = LineHeight(font());
    // The top edge runs about halfway through the caption line: with a line of 16, top is 7.
    const int top = line / 2 - 1;
    const int w = width();
    const int h = height();
    // Etched: a light rectangle one pixel right and down, a shadow rectangle over it.
    painter.setPen(palette().color(QPalette::Light));
    // Example: a 100 by 60 frame with top 7 draws both rectangles 98 by 51, the light one from (1,
    // 8) and the dark one from (0, 7), which leaves a light line below and right of each dark
    // edge.
    painter.drawRect(QRect(1, top + 1, w - 2, h - top - 2));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(QRect(0, top, w - 2, h - top - 2));

    if (!title().isEmpty()) {
        // The caption starts 8 pixels in, is as wide as the title's text and one line high, and is
        // filled with the window colour so the frame's top edge does not show through it.
        const QRect caption(8, 0, fontMetrics().horizontalAdvance(title()), line);
        painter.fillRect(caption, palette().window());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(caption, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title());
    }
}

Picture::Picture(QWidget* parent) : QWidget(parent)
{
    new ClickFilter(this, [this] { emit clicked(); });
}

void Picture::SetPicture(const QImage& picture)
{
    picture_ = picture;
    Stretch();
}

void Picture::Stretch()
{
    // Picked from the large picture at the screen's own pixels, so it stays sharp on a
    // scaled desktop; at scale 1 one pixel per layout pixel.
    const qreal ratio = devicePixelRatioF();
    // Example: a 100 by 50 widget at ratio 2 asks for 200 by 100 image pixels.
    const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
    // FastTransformation picks the nearest pixels with no smoothing; a null source gives a null
    // copy, which paintEvent skips.
    shown_ = picture_.isNull() ? QImage() : picture_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The copy is tagged with the ratio so that it draws at the widget's layout size.
    shown_.setDevicePixelRatio(ratio);
    update();
}

void Picture::paintEvent(QPaintEvent*)
{
    if (shown_.isNull())
        return;
    // A change of screen scale need not come with a resize, so the ratio is compared at paint
    // time.
    if (shown_.devicePixelRatio() != devicePixelRatioF()) // moved to a screen of another scale
        Stretch();
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), shown_);
}

void Picture::resizeEvent(QResizeEvent*)
{
    Stretch();
}

std::vector<QRect> RadioItemPlaces(QSize group, int count, int columns, int lineHeight)
{
    std::vector<QRect> places;
    if (count <= 0 || columns <= 0)
        return places;
    const int rows = (count + columns - 1) / columns;
    const int itemWidth = (group.width() - 10) / columns;
    const int area = group.height() - lineHeight - 5;
    const int itemHeight = area / rows;
    // Half of the rows' leftover height goes above the first row.
    const int firstTop = lineHeight + 1 + (area % rows) / 2;
    for (int k = 0; k < count; ++k)
        places.emplace_back(8 + k / rows * itemWidth, firstTop + k % rows * itemHeight, itemWidth, itemHeight);
    return places;
}

RadioGroup::RadioGroup(QWidget* parent) : Frame(parent) {}

void RadioGroup::SetItems(std::span<const QStringView> items, int columns)
{
    // Old items are deleted before the new ones are made, which also drops their connections.
    for (QRadioButton* item : items_)
        delete item;
    items_.clear();
    columns_ = columns;
    for (const QStringView text : items) {
        auto* item = new QRadioButton(text.toString(), this);
        item->setAutoExclusive(true);
        // Every toggle recomputes which items Tab can reach.
        connect(item, &QRadioButton::toggled, this, &RadioGroup::UpdateTabStop);
        items_.push_back(item);
    }
    PlaceItems();
    UpdateTabStop();
}

void RadioGroup::UpdateTabStop()
{
    // Tab reaches the selected item only; the arrow keys move among all of them.
    const int selected = ItemIndex();
    for (int i = 0; i < ItemCount(); ++i)
        Item(i)->setFocusPolicy(i == selected || selected < 0 ? Qt::StrongFocus : Qt::ClickFocus);
}

int RadioGroup::ItemIndex() const
{
    const auto checked = std::find_if(items_.begin(), items_.end(), [](QRadioButton* b) { return b->isChecked(); });
    return checked == items_.end() ? -1 : static_cast<int>(checked - items_.begin());
}

void RadioGroup::SetItemIndex(int index)
{
    // An index out of range, or the current one, is ignored, so -1 cannot clear a selection.
    if (index == ItemIndex() || index < 0 || index >= ItemCount())
        return;
    Item(index)->setChecked(true); // auto-exclusive: the old item is cleared
}

void RadioGroup::resizeEvent(QResizeEvent* event)
{
    Frame::resizeEvent(event);
    // The items are placed again after the frame's own resize handling.
    PlaceItems();
}

void RadioGroup::changeEvent(QEvent* event)
{
    Frame::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        PlaceItems();
}

void RadioGroup::PlaceItems()
{
    const std::vector<QRect> places = RadioItemPlaces(size(), ItemCount(), columns_, LineHeight(font()));
    for (std::size_t i = 0; i < items_.size(); ++i)
        items_[i]->setGeometry(places[i]);
}

int LinesLabel::LinePitch() const
{
    // A line every character height plus two pixels: 18 for a 16-pixel font.
    return LineHeight(font()) + 2;
}

int LinesLabel::Baseline(int index) const
{
    int inkAscent = 0;
    // The tallest ink ascent over all lines puts every line at the same offset from its pitch, and
    // the top of the tallest ink at y 0. It is recomputed on each call.
    for (const QString& line : text().split(u'\n'))
        inkAscent = std::max(inkAscent, -fontMetrics().tightBoundingRect(line).top());
    return inkAscent + index * LinePitch();
}

void LinesLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QStringList lines = text().split(u'\n');
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
        painter.drawText(QPoint(0, Baseline(i)), lines[i]);
}

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    setFocusPolicy(Qt::NoFocus);
    Apply();
}

void ProgressBar::SetMax(int max)
{
    // A negative maximum becomes 0, and the position is clamped again into the new range.
    max_ = std::max(max, 0);
    position_ = std::clamp(position_, 0, max_);
    Apply();
}

void ProgressBar::SetPosition(int position)
{
    position_ = std::clamp(position, 0, max_);
    Apply();
}

void ProgressBar::SetBackground(const QColor& colour)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Base, colour);
    colours.setColor(QPalette::Window, colour);
    setPalette(colours);
    // Without auto-fill, the Window colour set here would not paint the background.
    setAutoFillBackground(true);
}

void ProgressBar::SetText(const QString& text)
{
    setFormat(text);
    // An empty text hides the text instead of showing an empty format.
    setTextVisible(!text.isEmpty());
    // The value a screen reader reads is the position; the count is what the bar says.
    setAccessibleDescription(text);
}

void ProgressBar::Apply()
{
    // QProgressBar turns into a busy indicator on the range 0..0; that range shows as empty.
    if (max_ == 0) {
        // Range 0..1 at value 0 draws an empty bar in place of a busy indicator.
        setRange(0, 1);
        setValue(0);
    } else {
        setRange(0, max_);
        setValue(position_);
    }
}

} // namespace tolvane::ui
