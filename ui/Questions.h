// The window's questions: Japanese はい/いいえ, Esc answers いいえ, plain text only, each
// modal over the whole application.
#pragma once

#include "RunJob.h"

#include <QMessageBox>
#include <QString>

#include <memory>

class QWidget;

namespace tolvane::ui {

// The question asked when the window is closed during a run: はい stops the run.
std::unique_ptr<QMessageBox> MakeStopQuestion(QWidget* owner, RunKind kind = RunKind::Resize);
bool AskToStopRun(QWidget* owner, RunKind kind = RunKind::Resize);

// Asked once a gallery has been built: はい opens its first page.
std::unique_ptr<QMessageBox> MakeOpenGalleryQuestion(QWidget* owner, const QString& indexPath);

// Asked before a run in a folder whose originals no trash can hold: はい runs without
// keeping them, いいえ (the default) writes nothing.
std::unique_ptr<QMessageBox> MakeNoTrashQuestion(QWidget* owner);

} // namespace tolvane::ui
