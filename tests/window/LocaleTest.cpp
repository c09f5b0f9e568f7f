// What a user sees whatever the locale (the suite runs under C.UTF-8 and ja_JP.UTF-8):
// the window's faces, the folder prompt left of the folder button, Qt's own texts in
// Japanese, and a key press hiding a tooltip.

#include "WindowTest.h"

#include "OpenDialog.h"
#include "Questions.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include <clocale>

namespace tolvane::test {
namespace {

// The names a face is known by: the designed one's, and its stand-in's in English and Japanese.
const QStringList kProportional = {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                                   QStringLiteral("IPA Pゴシック")};
const QStringList kFixed = {QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"),
                            QStringLiteral("IPAゴシック")};

std::string Locale()
{
    return std::setlocale(LC_ALL, nullptr);
}

bool HasJapanese(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3000; });
}

using LocaleTest = WindowTest;

TEST_F(LocaleTest, TextsUseTheProportionalFaceAndTheSizeQuestionTheFixedOne)
{
    SCOPED_TRACE(Locale());
    // A locale that is not installed would leave the C locale in force, and this suite
    // would pass without having seen the Japanese desktop.
    if (const QByteArray asked = qgetenv("LC_ALL"); !asked.isEmpty()) {
#ifdef _WIN32
        // Windows takes the user's locale from its settings (wine: from LANG), not from
        // the C library; C.UTF-8 has no Windows counterpart to compare with.
        if (asked.startsWith("ja_JP")) {
            EXPECT_EQ(QLocale::system().name(), QStringLiteral("ja_JP"));
        }
#else
        EXPECT_EQ(QByteArray(std::setlocale(LC_ALL, nullptr)), asked);
#endif
    }
    struct Row {
        QWidget* control;
        const QStringList& names;
        bool proportional;
    };
    const Row rows[] = {
        {&form, kProportional, true},
        {form.Label1, kProportional, true},
        {form.Label2, kProportional, true},
        {form.Label5, kProportional, true},
        {form.SelectFolder, kProportional, true},
        {form.Button3, kProportional, true},
        {form.GroupBox10, kProportional, true},
        {form.RadioGroup2, kFixed, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control->objectName().toStdString());
        const QString family = QFontInfo(row.control->font()).family();
        EXPECT_TRUE(row.names.contains(family)) << family.toStdString();
        const QFontMetrics metrics(row.control->font());
        EXPECT_EQ(metrics.horizontalAdvance(u'i') < metrics.horizontalAdvance(u'W'), row.proportional);
    }
}

TEST_F(LocaleTest, BothFolderPromptsEndLeftOfTheFolderButton)
{
    SCOPED_TRACE(Locale());
    for (const QString& prompt : {QStringLiteral("　写真のあるフォルダを指定してください"),
                                  QStringLiteral("　写真のあるフォルダを指定してください→")}) {
        form.Label1->setText(prompt);
        const int end = form.Label1->x() + form.Label1->fontMetrics().horizontalAdvance(prompt);
        EXPECT_LE(end, form.SelectFolder->x()) << prompt.toStdString();
        // About the room the designed face takes: not squeezed far below it either.
        EXPECT_GE(end, form.SelectFolder->x() - 40) << prompt.toStdString();
    }
}

TEST_F(LocaleTest, QtsOwnDialogsSpeakJapanese)
{
    SCOPED_TRACE(Locale());
    const std::unique_ptr<QFileDialog> files = ui::MakeFileDialog(nullptr, QString());
    const QList<QPushButton*> buttons = files->findChild<QDialogButtonBox*>()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    for (const QPushButton* button : buttons)
        EXPECT_TRUE(HasJapanese(button->text())) << button->text().toStdString();

    const std::unique_ptr<QMessageBox> question = ui::MakeStopQuestion(nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Tolvane"));
    EXPECT_EQ(question->text(), QStringLiteral("サイズ変更を中止しますか？"));
    EXPECT_TRUE(HasJapanese(question->informativeText()));
    EXPECT_EQ(question->button(QMessageBox::Yes)->text(), QStringLiteral("はい"));
    EXPECT_EQ(question->button(QMessageBox::No)->text(), QStringLiteral("いいえ"));
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::No));
    EXPECT_EQ(question->buttons().size(), 2);
}

TEST_F(LocaleTest, AKeyPressHidesAShownTooltip)
{
    const QPoint at(310, 170); // Image5
    QWidget* under = form.childAt(at);
    QHelpEvent help(QEvent::ToolTip, under->mapFrom(&form, at), form.mapToGlobal(at));
    QCoreApplication::sendEvent(under, &help);
    ASSERT_TRUE(QToolTip::isVisible());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(form.focusWidget(), &press);
    EXPECT_FALSE(QToolTip::isVisible());
    QCoreApplication::sendEvent(under, &help); // and the next one shows again
    EXPECT_TRUE(QToolTip::isVisible());
    QToolTip::hideText();
}

} // namespace
} // namespace tolvane::test
