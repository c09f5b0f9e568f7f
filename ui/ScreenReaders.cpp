#include "ScreenReaders.h"

#include "Hints.h"
#include "TForm1.h"
#include "Texts.h"

#include <QLabel>
#include <QRadioButton>

#include <array>

namespace tolvane::ui {

void NameForScreenReaders(TForm1& form)
{
    // The frame and the picture of each choice select it too: they are named the same.
    const std::array<std::array<QWidget*, 3>, 4> choices = {{
        {form.GroupBox1, form.GroupBox5, form.Image2},
        {form.GroupBox2, form.GroupBox6, form.Image3},
        {form.GroupBox3, form.GroupBox7, form.Image4},
        {form.GroupBox4, form.GroupBox8, form.Image5},
    }};
    for (int i = 0; i < form.RadioGroup2->ItemCount(); ++i) {
        const QString name = texts::SizeNames[i].toString();
        // The 800 frame has no tooltip of its own: its picture's says what the choice is.
        const QString description = Hint(choices[static_cast<std::size_t>(i)][2]);
        QRadioButton* item = form.RadioGroup2->Item(i);
        item->setAccessibleName(name);
        item->setAccessibleDescription(description);
        for (QWidget* control : choices[static_cast<std::size_t>(i)]) {
            control->setAccessibleName(name);
            control->setAccessibleDescription(description);
        }
    }
    form.RadioGroup2->setAccessibleDescription(Hint(form.RadioGroup2));
    form.GroupBox9->setAccessibleName(texts::SizeNames[3].toString());
    form.ProgressBar1->setAccessibleName(texts::ProgressName.toString());
    form.Label6->setAccessibleName(texts::SummaryName.toString());
    form.setAccessibleName(form.windowTitle());
}

} // namespace tolvane::ui
