// Clicks: press and release on the same control; double clicks count on frames and
// pictures; a click reaches only the control under the pointer.

#include "WindowTest.h"

#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

namespace tolvane::test {
namespace {

using ClickTest = WindowTest;

// The gestures a row of the size table can perform.
enum class Gesture { Click, DoubleClick, RightClick, DragOut };

// The point is in window coordinates. DragOut presses at it but releases at (200, 100), away from
// the pressed control, so that no click should result.
void Perform(QWindow* window, Gesture gesture, QPoint at)
{
    switch (gesture) {
    case Gesture::Click:
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        break;
    case Gesture::DoubleClick:
        QTest::mouseDClick(window, Qt::LeftButton, {}, at);
        break;
    case Gesture::RightClick:
        QTest::mouseClick(window, Qt::RightButton, {}, at);
        break;
    case Gesture::DragOut:
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(200, 100));
        break;
    }
}

// Clicks on Image2 and GroupBox1 select 0, GroupBox3 and Image4 select 2, and Image5, GroupBox4
// and GroupBox9 select 3. Hits on the GroupBox5, GroupBox7 and GroupBox8 frames beside their
// pictures, a right click and a drag out all leave the index at 1.
TEST_F(ClickTest, SizePicturesAndFramesSelectTheirSize)
{
    struct Row {
        const char* what;
        QPoint at;
        Gesture gesture;
        int expected; // the selected index after the gesture; it starts at 1 ("320x***")
    };
    const Row rows[] = {
        {"Image2", {30, 150}, Gesture::Click, 0},
        {"GroupBox1 outside GroupBox5", {30, 200}, Gesture::Click, 0},
        {"GroupBox5 frame outside Image2", {24, 137}, Gesture::Click, 1},
        {"Image2 double-clicked", {30, 150}, Gesture::DoubleClick, 0},
        {"GroupBox3 double-clicked", {200, 200}, Gesture::DoubleClick, 2},
        {"Image4", {220, 160}, Gesture::Click, 2},
        {"GroupBox7 frame outside Image4", {202, 145}, Gesture::Click, 1},
        {"Image5", {310, 170}, Gesture::Click, 3},
        {"GroupBox4 outside GroupBox8", {300, 197}, Gesture::Click, 3},
        {"GroupBox8 beside Image5", {288, 170}, Gesture::Click, 1},
        {"GroupBox9", {300, 210}, Gesture::Click, 3},
        {"Image3 right-clicked", {120, 160}, Gesture::RightClick, 1},
        {"Image2 pressed, released elsewhere", {30, 150}, Gesture::DragOut, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from index 1, so its expected value shows only what its own gesture did.
        form.RadioGroup2->SetItemIndex(1);
        Perform(form.windowHandle(), row.gesture, row.at);
        EXPECT_EQ(form.RadioGroup2->ItemIndex(), row.expected);
    }
}

// A double click delivers a press-release and then the double click, so Image2 emits clicked
// twice. A click on GroupBox5's frame reaches only GroupBox5 and not the enclosing GroupBox1.
TEST_F(ClickTest, ADoubleClickCountsAsOneMoreClickAndNothingReachesTheParent)
{
    QSignalSpy image(form.Image2, &ui::Picture::clicked);
    QSignalSpy frame(form.GroupBox5, &ui::Frame::clicked);
    QSignalSpy outer(form.GroupBox1, &ui::Frame::clicked);
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(30, 150));
    EXPECT_EQ(image.count(), 2);
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(24, 137));
    EXPECT_EQ(frame.count(), 1);
    EXPECT_EQ(outer.count(), 0);
}

// Both handlers are expected to pick index 1, which is already selected. The item therefore must
// not emit toggled at all, neither off nor on.
TEST_F(ClickTest, SelectingTheSelectedSizeAgainChangesNothing)
{
    QSignalSpy toggles(form.RadioGroup2->Item(1), &QRadioButton::toggled);
    form.GroupBox2Click();
    form.Image3Click();
    EXPECT_EQ(toggles.count(), 0);
    EXPECT_EQ(form.RadioGroup2->ItemIndex(), 1);
}

// The first click hits SelectFolder and consumes the one queued cancel. Button3 then appears over
// the same spot, so the second click at (300, 20) runs Button3, which works through the still
// empty list.
TEST_F(ClickTest, TheResizeButtonTakesClicksOnSelectFolderWhileItCoversIt)
{
    dialog->answers.push_back(std::nullopt);
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(300, 20)); // SelectFolder
    ASSERT_TRUE(form.Button3->isVisible());
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(300, 20)); // now Button3
    EXPECT_TRUE(dialog->answers.empty());
    EXPECT_EQ(StateOf(form), FinishedState(form.Folder())); // a run over an empty list
}

// Each key must open the dialog through the focused SelectFolder, which consumes the queued
// cancel. An unconsumed answer means the key did nothing, and the key is printed on failure.
TEST_F(ClickTest, EnterOrSpaceOnTheFocusedButtonClicksIt)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        dialog->answers.push_back(std::nullopt);
        QTest::keyClick(form.SelectFolder, key);
        EXPECT_TRUE(dialog->answers.empty()) << key;
    }
}

} // namespace
} // namespace tolvane::test
