// The window as built: places, parents, texts, fonts, hints, stacking and tab order, the
// radio items' formula and the built-in pictures.

#include "WindowTest.h"

#include "Assets.h"
#include "Controls.h"
#include "Hints.h"

#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtEndian>

namespace tolvane::test {
namespace {

struct PlaceRow {
    const char* name;
    const char* parent;
    QRect place;
    bool shownAtStart;
};

// The layout's places, parents and visibility once the window has opened.
const PlaceRow kPlaces[] = {
    {"Label1", "Form1", {4, 8, 349, 25}, true},          {"Image1", "Form1", {296, 257, 87, 119}, true},
    {"GroupBox9", "Form1", {288, 200, 65, 16}, true},    {"SelectFolder", "Form1", {256, 6, 113, 27}, true},
    {"Button3", "Form1", {192, 6, 182, 27}, false},      {"GroupBox10", "Form1", {12, 32, 357, 49}, true},
    {"Label2", "GroupBox10", {6, 19, 339, 22}, false},   {"RadioGroup2", "Form1", {12, 84, 357, 53}, true},
    {"GroupBox1", "Form1", {16, 128, 73, 89}, true},     {"GroupBox5", "GroupBox1", {8, 8, 23, 23}, true},
    {"Image2", "GroupBox5", {1, 6, 20, 15}, true},       {"GroupBox2", "Form1", {104, 128, 73, 89}, true},
    {"GroupBox6", "GroupBox2", {8, 8, 34, 33}, true},    {"Image3", "GroupBox6", {1, 6, 32, 25}, true},
    {"GroupBox3", "Form1", {192, 128, 73, 89}, true},    {"GroupBox7", "GroupBox3", {10, 8, 54, 48}, true},
    {"Image4", "GroupBox7", {1, 6, 51, 41}, true},       {"GroupBox4", "Form1", {280, 128, 81, 73}, true},
    {"GroupBox8", "GroupBox4", {8, 8, 65, 57}, true},    {"Image5", "GroupBox8", {1, 6, 63, 50}, true},
    {"ProgressBar1", "Form1", {16, 48, 345, 26}, false},
};

using LayoutTest = WindowTest;

// Walks the table of places. `findChild` searches the whole tree, so controls nested two levels
// down, such as Image2 inside GroupBox5 inside GroupBox1, are found by name alone. Each row's
// place is checked against the geometry relative to its own parent.
TEST_F(LayoutTest, EveryControlHasItsPlaceParentAndStartVisibility)
{
    for (const PlaceRow& row : kPlaces) {
        SCOPED_TRACE(row.name);
        const auto* control = form.findChild<QWidget*>(QLatin1String(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->parentWidget()->objectName(), QLatin1String(row.parent));
        EXPECT_EQ(control->geometry(), row.place);
        // `isVisibleTo(&form)` asks whether the control would be visible if the form were, so rows
        // marked false are controls that were hidden explicitly, such as Button3, Label2 and
        // ProgressBar1.
        EXPECT_EQ(control->isVisibleTo(&form), row.shownAtStart);
    }
}

TEST_F(LayoutTest, WindowIsFixedGreenAndCaptioned)
{
    EXPECT_EQ(form.size(), QSize(384, 231));
    // An equal minimum and maximum size is what keeps the window at 384 × 231, since the user
    // cannot drag it larger or smaller.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("TolvaneVer1.00"));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    const QImage shot = form.grab().toImage();
    EXPECT_EQ(shot.size(), QSize(384, 231)); // one layout pixel is one device pixel
    // The point (2, 228) lies left of every control (the leftmost one, Label1, starts at x = 4)
    // and below all of them, so it samples the form's own background.
    EXPECT_EQ(shot.pixelColor(2, 228), QColor(0, 128, 0));
    EXPECT_EQ(form.Hint(), QStringLiteral("まずフォルダの選択ボタンをクリックしてください。"));
}

TEST_F(LayoutTest, TextsFontsAndColoursFollowTheLayout)
{
    struct TextRow {
        QWidget* control;
        QString text;
        int pixels;
        bool white;
    };
    // Each row gives the caption expected, the font size in pixels, and whether the text colour
    // must be white. Rows with white false leave the colour unchecked.
    const TextRow rows[] = {
        {form.Label1, QStringLiteral("　写真のあるフォルダを指定してください"), 15, true},
        {form.SelectFolder, QStringLiteral("フォルダの選択"), 16, false},
        {form.Button3, QStringLiteral("サイズ変更上書き保存"), 16, false},
        {form.GroupBox10, QString(), 16, true},
        {form.Label2, QDir::toNativeSeparators(form.Folder()), 15, true},
        {form.Label5, QString(), 16, true},
        {form.RadioGroup2, QStringLiteral("どのくらいの大きさにしますか？"), 16, true},
        {form.GroupBox1, QString(), 12, false},
        {form.GroupBox8, QString(), 12, false},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.control->objectName().toStdString());
        QString text;
        // The caption is read by the control's type: label text, button text, or otherwise a group
        // box title. Every row's control must therefore be one of these three types, RadioGroup2
        // and GroupBox8 included.
        if (auto* label = qobject_cast<QLabel*>(row.control))
            text = label->text();
        else if (auto* button = qobject_cast<QPushButton*>(row.control))
            text = button->text();
        else
            text = qobject_cast<QGroupBox*>(row.control)->title();
        EXPECT_EQ(text, row.text);
        // `pixelSize()` is -1 for a font whose size was given in points, so these checks also
        // require every listed font to be set in pixels.
        EXPECT_EQ(row.control->font().pixelSize(), row.pixels);
        if (row.white) {
            EXPECT_EQ(row.control->palette().color(QPalette::WindowText), QColor(Qt::white));
        }
    }

    // The faces resolve to installed Japanese fonts, the size question's to a fixed-pitch one.
    const QStringList proportional = {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")};
    const QStringList fixed = {QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")};
    EXPECT_TRUE(proportional.contains(QFontInfo(form.Label1->font()).family()));
    EXPECT_TRUE(proportional.contains(QFontInfo(form.font()).family()));
    EXPECT_EQ(form.font().pixelSize(), 12);
    const QFontInfo question(form.RadioGroup2->font());
    EXPECT_TRUE(fixed.contains(question.family())) << question.family().toStdString();
    const QFontMetrics questionMetrics(form.RadioGroup2->font()); // the size texts line up
    // Equal advances for '1' and '*', and for 'x' and '8', make the item texts "160x***" to
    // "800x***" the same width, so the four items line up.
    EXPECT_EQ(questionMetrics.horizontalAdvance(QLatin1Char('1')), questionMetrics.horizontalAdvance(QLatin1Char('*')));
    EXPECT_EQ(questionMetrics.horizontalAdvance(QLatin1Char('x')), questionMetrics.horizontalAdvance(QLatin1Char('8')));

    // Labels paint their whole rectangle.
    for (const QLabel* label : {form.Label1, form.Label2, form.Label5})
        EXPECT_TRUE(label->autoFillBackground());
}

TEST_F(LayoutTest, NoTextIsClippedByItsControl)
{
    // One empty answer is queued for the scripted dialog before the click, so the click gets no
    // folder back. The texts are then measured as they stand after that click.
    dialog->answers.push_back(std::nullopt);
    form.SelectFolderClick();
    const auto fits = [](const QWidget* control, const QString& text, int room) {
        return control->fontMetrics().horizontalAdvance(text) <= room;
    };
    EXPECT_TRUE(fits(form.Label1, form.Label1->text(), form.Label1->width()));
    // The room left for a caption is the control's width less an allowance: 2 pixels for
    // SelectFolder, 8 for Button3 and 16 for each group box title.
    EXPECT_TRUE(fits(form.SelectFolder, form.SelectFolder->text(), form.SelectFolder->width() - 2));
    EXPECT_TRUE(fits(form.Button3, form.Button3->text(), form.Button3->width() - 8));
    EXPECT_TRUE(fits(form.GroupBox10, form.GroupBox10->title(), form.GroupBox10->width() - 16));
    EXPECT_TRUE(fits(form.RadioGroup2, form.RadioGroup2->title(), form.RadioGroup2->width() - 16));
    // The radio items are checked by their size hints instead, so a hint exceeding the 86 × 32
    // place in either direction fails.
    for (int i = 0; i < form.RadioGroup2->ItemCount(); ++i) {
        const QRadioButton* item = form.RadioGroup2->Item(i);
        EXPECT_LE(item->sizeHint().width(), item->width()) << i;
        EXPECT_LE(item->sizeHint().height(), item->height()) << i;
    }
}

TEST_F(LayoutTest, SizeQuestionHasFourItemsInOneRowWithTheSecondSelected)
{
    ASSERT_EQ(form.RadioGroup2->ItemCount(), 4);
    const char* texts[] = {"160x***", "320x***", "512x***", "800x***"};
    const int lefts[] = {8, 94, 180, 266};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(form.RadioGroup2->Item(i)->text(), QLatin1String(texts[i]));
        // The items are 86 pixels wide, side by side: 8, 8 + 86 = 94, 180 and 266, all at top 17.
        EXPECT_EQ(form.RadioGroup2->Item(i)->geometry(), QRect(lefts[i], 17, 86, 32));
    }
    EXPECT_EQ(form.RadioGroup2->ItemIndex(), 1);
}

// In both calls the first row's top is the line height plus one plus half the left-over pixels: 16
// + 1 + 0 = 17 in the first call, and 12 + 1 + 1 = 14 in the second.
TEST(RadioItemPlaces, FillColumnByColumnAndCentreTheLeftOverRows)
{
    // 357 × 53, 4 items in 4 columns, 16-pixel lines: one row.
    EXPECT_EQ(ui::RadioItemPlaces({357, 53}, 4, 4, 16),
              (std::vector<QRect>{{8, 17, 86, 32}, {94, 17, 86, 32}, {180, 17, 86, 32}, {266, 17, 86, 32}}));
    // 5 items in 2 columns: 3 rows, filled down the first column; the area 100 − 12 − 5 = 83
    // gives rows of 27 and 83 mod 3 = 2 pixels, half of which go above the first row.
    EXPECT_EQ(
        ui::RadioItemPlaces({110, 100}, 5, 2, 12),
        (std::vector<QRect>{{8, 14, 50, 27}, {8, 41, 50, 27}, {8, 68, 50, 27}, {58, 14, 50, 27}, {58, 41, 50, 27}}));
}

TEST_F(LayoutTest, LaterWindowedControlsCoverEarlierOnesAndLabels)
{
    // ProgressBar1 starts hidden, so it is shown first to take part in the stacking. `ControlAt`
    // must return the uppermost control at a point of the form.
    form.ProgressBar1->show();
    struct Cover {
        QPoint at;
        QWidget* expected;
    };
    const Cover covers[] = {
        {{300, 20}, form.SelectFolder},                                // over the right part of Label1
        {{20, 135}, form.GroupBox1},                                   // the lowest rows of RadioGroup2
        {{300, 200}, form.GroupBox4},                                  // the top row of GroupBox9
        {{300, 210}, form.GroupBox9},   {{30, 60}, form.ProgressBar1}, // over GroupBox10 and Label2
    };
    // Label2 is shown too, so at (30, 60) the progress bar (form x 16 to 360, y 48 to 73) must
    // beat a visible Label2. Label2 sits at form (18, 51) because GroupBox10 is at (12, 32).
    form.Label2->show();
    for (const Cover& cover : covers)
        EXPECT_EQ(ui::ControlAt(&form, cover.at)->objectName(), cover.expected->objectName())
            << cover.at.x() << "," << cover.at.y();

    // Button3 spans x 192 to 373 and y 6 to 32, which holds all of SelectFolder (x 256 to 368).
    // All three points therefore go to Button3, including SelectFolder's top-left corner and a
    // point near its bottom-right one.
    form.Button3->show(); // covers SelectFolder wholly
    for (const QPoint at : {QPoint(256, 6), QPoint(368, 31), QPoint(300, 20)})
        EXPECT_EQ(ui::ControlAt(&form, at)->objectName(), QStringLiteral("Button3")) << at.x() << "," << at.y();
}

TEST_F(LayoutTest, TabReachesTheButtonsAndTheSelectedSizeOnly)
{
    // Goes once around the focus chain from SelectFolder back to it, keeping each widget that Tab
    // could reach: tab focus in its policy, visible to the form, and enabled.
    const auto tabStops = [&] {
        std::vector<QWidget*> stops;
        QWidget* w = form.SelectFolder;
        do {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&form) && w->isEnabled())
                stops.push_back(w);
            w = w->nextInFocusChain();
        } while (w != form.SelectFolder);
        return stops;
    };
    form.Button3->show();
    // Only the checked radio item may be a tab stop, so the expectation follows `ItemIndex`: item
    // 1 at first, item 3 after `SetItemIndex(3)`.
    EXPECT_EQ(tabStops(), (std::vector<QWidget*>{form.SelectFolder, form.RadioGroup2->Item(1), form.Button3}));
    form.RadioGroup2->SetItemIndex(3);
    EXPECT_EQ(tabStops(), (std::vector<QWidget*>{form.SelectFolder, form.RadioGroup2->Item(3), form.Button3}));
    EXPECT_EQ(form.focusWidget(), form.SelectFolder);
}

TEST(Picture, IsStretchedByPlainSamplingWithoutSmoothing)
{
    // A 2 × 2 checkerboard stretched to 7 × 5 would show grey pixels if it were smoothed. Every
    // shown pixel must instead be pure black or pure white.
    QImage checker(2, 2, QImage::Format_RGB32);
    checker.setPixel(0, 0, qRgb(0, 0, 0));
    checker.setPixel(1, 0, qRgb(255, 255, 255));
    checker.setPixel(0, 1, qRgb(255, 255, 255));
    checker.setPixel(1, 1, qRgb(0, 0, 0));
    ui::Picture picture;
    picture.resize(7, 5);
    picture.SetPicture(checker);
    const QImage shown = picture.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(7, 5));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const QRgb pixel = shown.pixel(x, y);
            EXPECT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255)) << x << "," << y;
        }
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0));
    // Sampled by integer scaling, x = 6 maps to source column 6 · 2 / 7 = 1, and y = 4 maps to
    // source row 4 · 2 / 5 = 1. That gives white at (6, 0) and black at (6, 4).
    EXPECT_EQ(shown.pixel(6, 0), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(6, 4), qRgb(0, 0, 0));
}

// The frame header of a JPEG file: its size and each component's sampling factors, and
// whether it has restart markers and a JFIF or Exif header.
struct JpegKind {
    QSize size;
    std::vector<int> sampling; // h << 4 | v per component
    bool jfif = false;
    bool exif = false;
    bool restarts = false;
    bool baseline = false;
};

// Starts at offset 2 to step over the two-byte start-of-image marker. It then walks the segments,
// each being 0xFF, a marker byte and a big-endian length that counts the two length bytes
// themselves. The payload is therefore `length - 2` bytes from `at + 4`, and the next segment
// starts at `at + 2 + length`. The walk ends on a byte that is not 0xFF or when fewer than four
// bytes remain.
JpegKind ReadJpegKind(const QByteArray& data)
{
    JpegKind kind;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    qsizetype at = 2;
    while (at + 4 <= data.size() && bytes[at] == 0xFF) {
        const uchar marker = bytes[at + 1];
        const int length = qFromBigEndian<quint16>(bytes + at + 2);
        const QByteArray segment = data.mid(at + 4, length - 2);
        // APP0 carrying "JFIF" marks a JFIF file, and APP1 carrying "Exif" followed by two zero
        // bytes marks an Exif file.
        if (marker == 0xE0 && segment.startsWith("JFIF"))
            kind.jfif = true;
        if (marker == 0xE1 && segment.startsWith(QByteArray("Exif\0\0", 6)))
            kind.exif = true;
        // DRI holds the restart interval, and any non-zero interval means restart markers are
        // present in the scan.
        if (marker == 0xDD)
            kind.restarts = qFromBigEndian<quint16>(segment.constData()) > 0;
        // SOF0 is baseline, SOF1 extended sequential and SOF2 progressive. Height is at frame
        // offset 1 and width at 3, both 16-bit, and the component count is at 5. Then come three
        // bytes per component, the second holding the sampling factors: 0x22 is 2 × 2 and 0x21 is
        // 2 × 1.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            kind.baseline = marker == 0xC0;
            const auto* frame = reinterpret_cast<const uchar*>(segment.constData());
            kind.size = QSize(qFromBigEndian<quint16>(frame + 3), qFromBigEndian<quint16>(frame + 1));
            for (int c = 0; c < frame[5]; ++c)
                kind.sampling.push_back(frame[6 + 3 * c + 1]);
        }
        // The start-of-scan segment is followed by entropy-coded data rather than segments, so the
        // walk must stop there.
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return kind;
}

TEST(BuiltInPictures, HaveTheSizesAndKindsOfTheLayout)
{
    struct Expected {
        QSize size;
        std::vector<int> sampling;
        bool exifWithRestarts;
    };
    const Expected expected[] = {
        {{459, 398}, {0x22, 0x11, 0x11}, false},
        {{640, 480}, {0x21, 0x11, 0x11}, true},
        {{640, 480}, {0x21, 0x11, 0x11}, true},
        {{480, 408}, {0x22, 0x11, 0x11}, false},
    };
    for (int i = 0; i < assets::kSizePictureCount; ++i) {
        SCOPED_TRACE(i);
        const JpegKind kind = ReadJpegKind(assets::SizePictureData(i));
        EXPECT_TRUE(kind.baseline);
        EXPECT_EQ(kind.size, expected[i].size);
        EXPECT_EQ(kind.sampling, expected[i].sampling);
        // The pictures are of two kinds: JFIF without restarts, or Exif with restarts. JFIF must
        // be present exactly when Exif is not.
        EXPECT_EQ(kind.jfif, !expected[i].exifWithRestarts);
        EXPECT_EQ(kind.exif, expected[i].exifWithRestarts);
        EXPECT_EQ(kind.restarts, expected[i].exifWithRestarts);
        // The decoded image must have the size the frame header claims.
        EXPECT_EQ(assets::SizePicture(i).size(), expected[i].size);
    }
    const QList<QSize> iconSizes = assets::ProgramIcon().availableSizes();
    EXPECT_TRUE(iconSizes.contains(QSize(16, 16)));
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32)));
}

TEST_F(LayoutTest, SizePicturesFillTheirControls)
{
    // `Shown()` is the image as displayed, so equal sizes mean each size picture is stretched to
    // its whole control rather than drawn at its own size.
    for (const ui::Picture* picture : {form.Image2, form.Image3, form.Image4, form.Image5})
        EXPECT_EQ(picture->Shown().size(), picture->size()) << picture->objectName().toStdString();
}

TEST_F(LayoutTest, FinishedTextIsInViewWhereGroupBox10HasNoCaption)
{
    ASSERT_TRUE(RunToEnd()); // the program's own folder holds no photo: the run only finishes
    ASSERT_TRUE(form.Label5->isVisible());
    EXPECT_EQ(form.Label5->text(), QStringLiteral("サイズ変更が終了しました。"));
    // Its size follows its text: as wide as the text, one 16-pixel line high.
    EXPECT_EQ(form.Label5->size(), QSize(form.Label5->fontMetrics().horizontalAdvance(form.Label5->text()), 16));
    // Label5's geometry is relative to its parent, so its top-left corner is mapped into form
    // coordinates before being compared with the form and with GroupBox10.
    const QRect place(form.Label5->mapTo(&form, QPoint(0, 0)), form.Label5->size());
    EXPECT_TRUE(form.rect().contains(place));
    // In GroupBox10's caption band, which is empty whenever Label5 is shown: above Label2
    // and above the progress bar, which stays shown in the failed-later state.
    EXPECT_EQ(form.GroupBox10->title(), QString());
    EXPECT_TRUE(form.GroupBox10->geometry().contains(place));
    EXPECT_FALSE(form.Label2->geometry().intersects(form.Label5->geometry()));
    // ProgressBar1 is a direct child of the form, so its geometry is compared with the mapped
    // place.
    EXPECT_FALSE(form.ProgressBar1->geometry().intersects(place));
}

} // namespace
} // namespace tolvane::test
