/*
 * Builds the window's yes/no message boxes on one shared helper that sets the buttons' words,
 * plain text, Esc as いいえ and application modality. Each public maker only picks the question, its
 * detail line and the default button. The boxes come back unshown, so the caller runs or shows
 * them; AskToStopRun is the one maker that runs its box and reads the answer.
 */
#include "Questions.h"

#include "Texts.h"

#include <QDir>
#include <QPushButton>

namespace tolvane::ui {
namespace {

// The window's questions: Japanese はい/いいえ, Esc answers いいえ, plain text only.
std::unique_ptr<QMessageBox> MakeYesNoQuestion(QWidget* owner, const QString& text, const QString& detail,
                                               QMessageBox::StandardButton byDefault)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, texts::ApplicationTitle.toString(), text,
                                             QMessageBox::Yes | QMessageBox::No, owner);
    box->setInformativeText(detail);
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Yes)->setText(texts::Yes.toString());
    box->button(QMessageBox::No)->setText(texts::No.toString());
    // The default button is the one Enter presses, so each maker's choice decides what a hasty key
    // press answers.
    box->setDefaultButton(byDefault);
    box->setEscapeButton(QMessageBox::No);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

} // namespace

std::unique_ptr<QMessageBox> MakeStopQuestion(QWidget* owner, RunKind kind)
{
    // A gallery build and a resize share the box but not the words, since only a resize touches
    // the photos.
    const bool gallery = kind == RunKind::Gallery;
    return MakeYesNoQuestion(owner, (gallery ? texts::GalleryStopQuestion : texts::StopQuestion).toString(),
                             (gallery ? texts::GalleryStopQuestionDetail : texts::StopQuestionDetail).toString(),
                             QMessageBox::No);
}

bool AskToStopRun(QWidget* owner, RunKind kind)
{
    // The box lives only for this call; any answer but はい, Esc included, lets the run go on.
    return MakeStopQuestion(owner, kind)->exec() == QMessageBox::Yes;
}

std::unique_ptr<QMessageBox> MakeOpenGalleryQuestion(QWidget* owner, const QString& indexPath)
{
    // The page's path is shown with the system's separators, as the window spells folders.
    return MakeYesNoQuestion(owner, texts::GalleryOpenQuestion.toString(), QDir::toNativeSeparators(indexPath),
                             QMessageBox::Yes);
}

std::unique_ptr<QMessageBox> MakeNoTrashQuestion(QWidget* owner)
{
    // No detail line: the question says it all.
    return MakeYesNoQuestion(owner, texts::NoTrashQuestion.toString(), QString(), QMessageBox::No);
}

} // namespace tolvane::ui
