// What screen readers say about the window's controls, through Qt's accessibility.
#pragma once

class QWidget;

namespace tolvane::ui {

class TForm1;

// Names each control of the window as the user knows it: each size choice (its radio
// item, its frame and its picture) by its size in words, described as its tooltip says;
// the bar and the summary line by what they show. The window is named by its title.
void NameForScreenReaders(TForm1& form);

} // namespace tolvane::ui
