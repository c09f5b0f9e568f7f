// Tooltips: the control under the pointer, its owner, and the text the owner shows.

#include "WindowTest.h"

#include "Hints.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QRadioButton>
#include <QToolTip>

namespace tolvane::test {
namespace {

// The window's own hint before a folder is chosen, the same literal as the first-step hint that
// the shared fixture's start state expects, so places that take the window's hint show it in a
// freshly started window.
const QString kWindowHint = QStringLiteral("まずフォルダの選択ボタンをクリックしてください。");
// Expected for RadioGroup2's caption and for every one of its items, because the items report the
// group as their owner.
const QString kSizeHint = QStringLiteral("大きさをえらびます。");
const QString kCutHint = QStringLiteral("カットのようなサイズです。");
const QString kIllustrationHint = QStringLiteral("さし絵のようなサイズです。");
const QString kPageWidthHint = QStringLiteral("A４縦だと横幅いっぱいぐらいのサイズです。");
// Expected only at Image5; GroupBox8 around it and GroupBox4 below it fall back to the window's
// hint.
const QString kLargeHint = QStringLiteral("小さな画像を800x***にすると画質は悪くなります。");

using TooltipTest = WindowTest;

// Each row gives a window point and expects two things: the owner that ControlAt then HintOwner
// report, and the text that owner gives. Controls with no hint of their own, such as Label1 or
// SelectFolder, still report themselves as the owner but are expected to give the window's text.
TEST_F(TooltipTest, EachPlaceShowsItsOwnersHintOrTheNearestAncestors)
{
    struct Place {
        const char* what;
        QPoint at; // window coordinates
        const char* owner;
        QString text;
    };
    const Place places[] = {
        {"bare window", {2, 2}, "Form1", kWindowHint},
        {"Label1", {20, 15}, "Label1", kWindowHint},
        {"SelectFolder", {300, 20}, "SelectFolder", kWindowHint},
        {"GroupBox10", {100, 60}, "GroupBox10", kWindowHint},
        {"RadioGroup2 caption", {50, 90}, "RadioGroup2", kSizeHint},
        {"item 160x***", {30, 115}, "RadioGroup2", kSizeHint},
        {"item 800x***", {300, 115}, "RadioGroup2", kSizeHint},
        {"GroupBox1 outside GroupBox5", {30, 200}, "GroupBox1", kCutHint},
        {"GroupBox5 frame", {24, 137}, "GroupBox5", kCutHint},
        {"Image2", {30, 150}, "Image2", kCutHint},
        {"Image3", {120, 160}, "Image3", kIllustrationHint},
        {"GroupBox7 frame", {202, 145}, "GroupBox7", kPageWidthHint},
        {"Image4", {220, 160}, "Image4", kPageWidthHint},
        {"Image5", {310, 170}, "Image5", kLargeHint},
        {"GroupBox8 beside Image5", {288, 170}, "GroupBox8", kWindowHint},
        {"GroupBox4 below GroupBox8", {300, 197}, "GroupBox4", kWindowHint},
        {"GroupBox9", {300, 210}, "GroupBox9", kWindowHint},
    };
    for (const Place& place : places) {
        // Tags any failure inside the loop with the row's name, since every row runs the same
        // three checks.
        SCOPED_TRACE(place.what);
        QWidget* owner = ui::HintOwner(ui::ControlAt(&form, place.at));
        // ASSERT rather than EXPECT, because the next two checks dereference the owner.
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(owner->objectName(), QLatin1String(place.owner));
        EXPECT_EQ(ui::HintText(owner), place.text);
    }
}

TEST_F(TooltipTest, WindowHintFollowsTheStateAndOnlyItsFirstPartShows)
{
    // The same lookup chain as the table test, reduced to the text at one window point.
    const auto textAt = [&](QPoint at) { return ui::HintText(ui::HintOwner(ui::ControlAt(&form, at))); };
    // A nullopt answer makes the scripted dialog cancel; the fixture's destructor checks that this
    // queued answer was used.
    dialog->answers.push_back(std::nullopt);
    form.SelectFolderClick();
    EXPECT_EQ(textAt({300, 20}),
              QStringLiteral("サイズを指定して、サイズ変更上書き保存のボタンをクリックしてください。"));
    // Image5's own hint does not follow the window's state.
    EXPECT_EQ(textAt({310, 170}), kLargeHint);
    // Only the part before the '|' is expected where the window's hint applies.
    form.SetHint(u"short|long");
    EXPECT_EQ(textAt({100, 60}), QStringLiteral("short"));
    form.SetHint(u"");
    // An empty window hint must give a null QString, the value that means no tooltip.
    EXPECT_EQ(ui::HintText(&form), QString()); // no tooltip at all
}

TEST_F(TooltipTest, TooltipRequestShowsTheOwnersTextAtThePointer)
{
    // Sends the same QHelpEvent the platform would, to the control under the point: its position
    // is mapped into that control, and its global position comes from the form.
    const auto request = [&](QPoint at) {
        QWidget* under = ui::ControlAt(&form, at);
        QHelpEvent help(QEvent::ToolTip, under->mapFrom(&form, at), form.mapToGlobal(at));
        QCoreApplication::sendEvent(under, &help);
        // Gives an empty string when no tooltip is up, so a missing tooltip fails the comparison
        // instead of reading stale text.
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(request({310, 170}), kLargeHint);
    EXPECT_EQ(request({30, 115}), kSizeHint);
    EXPECT_EQ(request({288, 170}), kWindowHint);
    // Hides the tooltip so it cannot stay visible into the next test.
    QToolTip::hideText();
}

} // namespace
} // namespace tolvane::test
