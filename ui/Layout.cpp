/*
 * Builds the main window's controls from a fixed table. Each row gives a control's kind, its
 * parent (an earlier row's name, or the form), its place, visibility, tab position, text, font and
 * hint. BuildLayout creates the controls in table order and applies each row's settings. It then
 * lowers labels and pictures behind their siblings, chains buttons and radio items in tab order,
 * and returns the controls by name. BuildContextMenu adds the gallery menu item, and ConnectClick
 * wires clicks.
 */
#include "Layout.h"

#include "Assets.h"
#include "Controls.h"
#include "Hints.h"
#include "Texts.h"

#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <utility>
#include <vector>

namespace tolvane::ui {
namespace {

using namespace texts;
// A short alias keeps the table's face column narrow.
constexpr Face P = Face::Proportional;

// clang-format off
const ControlRow kLayout[] = {
// name            kind               parent         left  top  width height  shown  tab  text                 face            px  white  hint
{u"Label1",       Kind::Label,       u"",           {  4,   8, 349,  25},  true,  -1, FolderPrompt,        P,              15, true,  {}},
{u"Image1",       Kind::Picture,     u"",           {296, 257,  87, 119},  true,  -1, {},                  P,               0, false, {}},
{u"GroupBox9",    Kind::Frame,       u"",           {288, 200,  65,  16},  true,  17, {},                  P,               0, false, {}},
{u"SelectFolder", Kind::Button,      u"",           {256,   6, 113,  27},  true,   0, SelectFolderText,    P,              16, false, {}},
{u"Button3",      Kind::Button,      u"",           {192,   6, 182,  27},  true,  12, ResizeButtonText,    P,              16, false, {}},
{u"GroupBox10",   Kind::Frame,       u"",           { 12,  32, 357,  49},  true,  18, {},                  P,              16, true,  {}},
{u"Label2",       Kind::Label,       u"GroupBox10", {  6,  19, 339,  22},  false, -1, Label2LayoutText,    P,              15, true,  {}},
// Label5 shows the finished text where GroupBox10's caption goes: that caption is empty
// whenever Label5 is shown, and no other place of the window holds a 16-pixel line.
{u"Label5",       Kind::Label,       u"GroupBox10", {  8,   0,   0,   0},  false, -1, {},                  P,              16, true,  {}, true},
// Label6 sums up a resize in the line the bar occupied, over Label2 as the bar was, once
// the bar is hidden; the next folder chosen shows Label2 again.
{u"Label6",       Kind::Lines,       u"GroupBox10", {  4,  16, 345,  30},  false, -1, {},                  P,              12, true,  {}},
{u"RadioGroup2",  Kind::RadioGroup,  u"",           { 12,  84, 357,  53},  true,   5, SizeQuestion,        Face::Fixed,    16, true,  SizeHint},
{u"GroupBox1",    Kind::Frame,       u"",           { 16, 128,  73,  89},  true,  13, {},                  P,               0, false, CutSizeHint},
{u"GroupBox5",    Kind::Frame,       u"GroupBox1",  {  8,   8,  23,  23},  true,   0, {},                  P,               0, false, {}},
{u"Image2",       Kind::Picture,     u"GroupBox5",  {  1,   6,  20,  15},  true,  -1, {},                  P,               0, false, CutSizeHint, false, 0},
{u"GroupBox2",    Kind::Frame,       u"",           {104, 128,  73,  89},  true,  14, {},                  P,               0, false, IllustrationSizeHint},
{u"GroupBox6",    Kind::Frame,       u"GroupBox2",  {  8,   8,  34,  33},  true,   0, {},                  P,               0, false, {}},
{u"Image3",       Kind::Picture,     u"GroupBox6",  {  1,   6,  32,  25},  true,  -1, {},                  P,               0, false, IllustrationSizeHint, false, 1},
{u"GroupBox3",    Kind::Frame,       u"",           {192, 128,  73,  89},  true,  15, {},                  P,               0, false, PageWidthSizeHint},
{u"GroupBox7",    Kind::Frame,       u"GroupBox3",  { 10,   8,  54,  48},  true,   0, {},                  P,               0, false, {}},
{u"Image4",       Kind::Picture,     u"GroupBox7",  {  1,   6,  51,  41},  true,  -1, {},                  P,               0, false, PageWidthSizeHint, false, 2},
{u"GroupBox4",    Kind::Frame,       u"",           {280, 128,  81,  73},  true,  16, {},                  P,               0, false, {}},
{u"GroupBox8",    Kind::Frame,       u"GroupBox4",  {  8,   8,  65,  57},  true,   0, {},                  P,               0, false, {}},
{u"Image5",       Kind::Picture,     u"GroupBox8",  {  1,   6,  63,  50},  true,  -1, {},                  P,               0, false, LargeSizeHint, false, 3},
{u"ProgressBar1", Kind::ProgressBar, u"",           { 16,  48, 345,  26},  false, 19, {},                  P,               0, false, {}},
};
// clang-format on

QWidget* MakeControl(Kind kind, QWidget* parent)
{
    switch (kind) {
    case Kind::Label:
        return new QLabel(parent);
    case Kind::Lines:
        return new LinesLabel(parent);
    case Kind::Picture:
        return new Picture(parent);
    case Kind::Frame:
        return new Frame(parent);
    case Kind::Button:
        return new QPushButton(parent);
    case Kind::RadioGroup:
        return new RadioGroup(parent);
    case Kind::ProgressBar:
        return new ProgressBar(parent);
    }
    return nullptr;
}

void SetText(QWidget* control, const ControlRow& row)
{
    // A row's text becomes a label's or a button's text, or a group box's title; any other control
    // ignores it.
    const QString text = row.text.toString();
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else if (auto* button = qobject_cast<QPushButton*>(control))
        button->setText(text);
    else if (auto* frame = qobject_cast<QGroupBox*>(control))
        frame->setTitle(text);
}

// Labels are opaque and draw their text on one line from their top-left corner.
void SetUpLabel(QLabel* label, const ControlRow& row)
{
    // The filled background makes the label opaque over whatever lies behind it.
    label->setAutoFillBackground(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(false);
    label->setMargin(0);
    label->setIndent(0);
    // Rows marked autoSize take their size from their text and font rather than from the table.
    if (row.autoSize)
        FitToText(label);
}

} // namespace

std::span<const ControlRow> LayoutTable()
{
    // The span views the static table and stays valid for the program's life.
    return kLayout;
}

void FitToText(QLabel* label)
{
    // The width is the text's advance in the label's font, and the height is one line of that
    // font. Call it again after changing the text or the font.
    label->resize(label->fontMetrics().horizontalAdvance(label->text()), LineHeight(label->font()));
}

QMenu* BuildContextMenu(QWidget* form, QAction*& gallery)
{
    // The menu is a child of form and goes with it. The gallery action is handed back through the
    // reference so the caller can connect it.
    auto* menu = new QMenu(form);
    menu->setObjectName(QStringLiteral("PopupMenu1"));
    gallery = menu->addAction(texts::GalleryMenuText.toString());
    gallery->setObjectName(QStringLiteral("MenuGallery"));
    return menu;
}

void ConnectClick(QWidget* control, QObject* receiver, const std::function<void()>& onClick)
{
    // Buttons, frames and pictures each have their own clicked signal; other controls stay
    // unconnected. receiver is the context, so the connection ends when receiver is destroyed.
    if (auto* button = qobject_cast<QPushButton*>(control))
        QObject::connect(button, &QPushButton::clicked, receiver, onClick);
    else if (auto* frame = qobject_cast<Frame*>(control))
        QObject::connect(frame, &Frame::clicked, receiver, onClick);
    else if (auto* picture = qobject_cast<Picture*>(control))
        QObject::connect(picture, &Picture::clicked, receiver, onClick);
}

QHash<QStringView, QWidget*> BuildLayout(QWidget* form)
{
    QHash<QStringView, QWidget*> controls;
    std::vector<std::pair<int, QWidget*>> tabStops;
    for (const ControlRow& row : LayoutTable()) {
        // Top-level rows hang on form. A child finds its parent among the controls already built,
        // so a parent's row must come first.
        QWidget* parent = row.parent.isEmpty() ? form : controls.value(row.parent);
        Q_ASSERT(parent); // a parent comes before its children in the table
        QWidget* control = MakeControl(row.kind, parent);
        // The keys are views of the table's names, which stay valid because the table is static.
        controls.insert(row.name, control);
        control->setObjectName(row.name.toString());
        control->setGeometry(row.place);
        // A size of zero keeps the inherited font, as for frames and pictures.
        if (row.fontPixels > 0)
            control->setFont(LayoutFont(row.face, row.fontPixels));
        if (row.whiteText) {
            QPalette colours = control->palette();
            // Only WindowText is changed, the role labels draw their text in.
            colours.setColor(QPalette::WindowText, Qt::white);
            control->setPalette(colours);
        }
        SetText(control, row);
        SetHint(control, row.hint);
        if (auto* label = qobject_cast<QLabel*>(control))
            SetUpLabel(label, row);
        // Image2 to Image5 carry indexes 0 to 3 into the size pictures. Rows without an index get
        // no picture.
        if (auto* picture = qobject_cast<Picture*>(control); picture && row.picture >= 0)
            picture->SetPicture(assets::SizePicture(row.picture));
        if (auto* group = qobject_cast<RadioGroup*>(control)) {
            group->SetItems(texts::SizeItems, 4);
            // The item at index 1, the second size item, starts selected.
            group->SetItemIndex(1);
            // Each radio item joins the tab chain at the group's tab position and takes its
            // tooltip from the group.
            for (int i = 0; i < group->ItemCount(); ++i) {
                LeaveHintToParent(group->Item(i));
                tabStops.emplace_back(row.tabOrder, group->Item(i));
            }
        }
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            button->setAutoDefault(true); // Enter presses the focused button, as Space does
            // Buttons join the tab chain at their row's position; frames, labels and pictures
            // never join it.
            tabStops.emplace_back(row.tabOrder, button);
        }
        // Controls are hidden only after their text, size and font are set, so a row shown later
        // already carries its settings.
        if (!row.visible)
            control->hide();
    }

    // Labels and pictures are drawn on their parent, behind every windowed sibling.
    const auto rows = LayoutTable();
    // Walking the table backwards and lowering each label, Lines control and picture leaves them
    // beneath the other widgets, stacked among themselves in table order, with the first row
    // bottom-most.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        if (row->kind == Kind::Label || row->kind == Kind::Lines || row->kind == Kind::Picture)
            controls.value(row->name)->lower();

    // The stable sort keeps table order among equal tab positions. SelectFolder at 0 comes first,
    // then the radio items at 5 in their own order, then Button3 at 12.
    std::stable_sort(tabStops.begin(), tabStops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each stop is chained to the next, so Tab goes from SelectFolder through the radio items to
    // Button3.
    for (std::size_t i = 1; i < tabStops.size(); ++i)
        QWidget::setTabOrder(tabStops[i - 1].second, tabStops[i].second);
    return controls;
}

} // namespace tolvane::ui
