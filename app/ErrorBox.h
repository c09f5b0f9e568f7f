// The error box: how a failure that escaped a handler is shown.
#pragma once

#include <QString>

namespace tolvane::app {

// The box's text: the message, with "." appended when its last character comes after
// "." (letters, digits, every non-ASCII character); unchanged when it ends in ".", white
// space, a control character or "!" to "-"; empty stays empty.
QString ErrorBoxText(const QString& message);

// The box itself: stop icon, caption "Tolvane", one OK button, modal to the application;
// the detail, when there is one, below the text.
void ShowErrorBox(const QString& text, const QString& detail);

} // namespace tolvane::app
