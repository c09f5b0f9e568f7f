// The application: the error box's text, the catch-all around event dispatch, and the
// window's first place on the desktop.

#include "WindowTest.h"

#include "ErrorBox.h"
#include "Errors.h"
#include "Placement.h"
#include "TolvaneApplication.h"

#include <QCoreApplication>

#include <stdexcept>

namespace tolvane::test {
namespace {

// Each row shows that a full stop is appended only when the last character's code is above '.'
// (0x2E), as with '/' (0x2F), letters and any non-ASCII character. A last character at or below
// it, such as '!', '"', ')', '-', a space, a newline or '.' itself, leaves the text as it is, and
// an empty message stays empty.
TEST(ErrorBoxText, AppendsAFullStopAfterCharactersGreaterThanAFullStop)
{
    struct Row {
        QString message;
        QString shown;
    };
    const Row rows[] = {
        {QString(), QString()},
        {QStringLiteral("JPEG エラー #53"), QStringLiteral("JPEG エラー #53.")},
        {QStringLiteral("ゼロによる除算"), QStringLiteral("ゼロによる除算.")},
        {QStringLiteral("disk full"), QStringLiteral("disk full.")},
        {QStringLiteral("path/"), QStringLiteral("path/.")}, // '/' comes after '.'
        {QStringLiteral("done."), QStringLiteral("done.")},
        {QStringLiteral("why!"), QStringLiteral("why!")}, // '!' (0x21) to '-' (0x2D): unchanged
        {QStringLiteral("(note)"), QStringLiteral("(note)")},
        {QStringLiteral("a-"), QStringLiteral("a-")},
        {QStringLiteral("trailing "), QStringLiteral("trailing ")},
        {QStringLiteral("line\n"), QStringLiteral("line\n")},
        {QStringLiteral("\"quoted\""), QStringLiteral("\"quoted\"")},
        {QStringLiteral("。"), QStringLiteral("。.")}, // every non-ASCII character
    };
    // Streaming the message names the failing row, since the loop gives every row the same check.
    for (const Row& row : rows)
        EXPECT_EQ(app::ErrorBoxText(row.message), row.shown) << row.message.toStdString();
}

// FailureOf turns whatever was thrown into a failure. EJPEG keeps its own number in the text, and
// bad_alloc gets its own out-of-memory text. A standard exception with no own value becomes the
// Unexpected kind, and even a thrown int still gets some non-empty text.
TEST(FailureOf, IsTheFailuresOwnValueOrAGenericOne)
{
    EXPECT_EQ(FailureText(FailureOf(std::make_exception_ptr(EJPEG(53)))), QStringLiteral("JPEG エラー #53"));
    EXPECT_EQ(FailureText(FailureOf(std::make_exception_ptr(std::bad_alloc()))), QStringLiteral("メモリが足りません"));
    EXPECT_EQ(FailureOf(std::make_exception_ptr(std::runtime_error("boom"))).kind, FailureKind::Unexpected);
    EXPECT_FALSE(FailureText(FailureOf(std::make_exception_ptr(42))).isEmpty());
}

// Throws from its event handler, as a failing handler does.
class FailingObject : public QObject {
protected:
    // Only QEvent::User throws; every other event goes to QObject as usual, so the object can
    // still be built and destroyed normally.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw EDivByZero();
        return QObject::event(event);
    }
};

TEST(CatchAll, ShowsAFailureEscapingADispatchAndGoesOn)
{
    // ShownErrors holds every error shown so far, so clearing it first leaves only this test's
    // three.
    ShownErrors().clear();
    FailingObject failing;
    QEvent event(QEvent::User);
    // The catch around dispatch swallows the throw, shows it and reports the event as not handled,
    // so sendEvent returns false instead of unwinding into the test.
    EXPECT_FALSE(QCoreApplication::sendEvent(&failing, &event));
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    // Queued events go through the same catch when sendPostedEvents delivers them, which adds the
    // second identical entry.
    QCoreApplication::sendPostedEvents();
    // qobject_cast gives null unless the running application is a TolvaneApplication, and the
    // ASSERT then ends the test before the dereference.
    auto* app = qobject_cast<app::TolvaneApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // Guarded runs the callable under the same catch-all; a runtime_error has no own value, so it
    // shows the generic text.
    app->Guarded([] { throw std::runtime_error("in FormCreate"); });
    EXPECT_EQ(ShownErrors(), (std::vector<QString>{QStringLiteral("ゼロによる除算."), QStringLiteral("ゼロによる除算."),
                                                   QStringLiteral("予期しないエラーが発生しました.")}));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Tolvane"));
}

// Each axis is (screen − window) / 2 with the half truncated and a negative result held at 0. For
// example, 1024 − 391 = 633 gives 316, 3840 − 390 = 3450 gives 1725, and 320 − 390 is negative and
// gives 0. In the last row only x is clamped, while y is (1000 − 260) / 2 = 370.
TEST(CentredPlace, CentresTruncatingAndNeverGoesNegative)
{
    EXPECT_EQ(app::CentredPlace({390, 260}, {1024, 768}), QPoint(317, 254));
    EXPECT_EQ(app::CentredPlace({391, 261}, {1024, 768}), QPoint(316, 253));   // halves truncated
    EXPECT_EQ(app::CentredPlace({390, 260}, {3840, 1080}), QPoint(1725, 410)); // two monitors
    EXPECT_EQ(app::CentredPlace({390, 260}, {320, 240}), QPoint(0, 0));
    EXPECT_EQ(app::CentredPlace({390, 260}, {389, 1000}), QPoint(0, 370));
}

} // namespace
} // namespace tolvane::test
