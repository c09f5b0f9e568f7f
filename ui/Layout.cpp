#include "Layout.h"

#include "Texts.h"

namespace tolvane::ui {
namespace {

using namespace texts;
constexpr Face P = Face::Proportional;

// clang-format off
const ControlRow kLayout[] = {
// name            kind               parent         left  top  width height  shown  tab  text                 face            px  white  hint
{u"Label1",       Kind::Label,       u"",           {  4,   8, 349,  25},  true,  -1, FolderPrompt,        P,              15, true,  {}},
{u"Image1",       Kind::Picture,     u"",           {296, 257,  87, 119},  true,  -1, {},                  P,               0, false, {}},
{u"GroupBox9",    Kind::Frame,       u"",           {288, 200,  65,  16},  true,  17, {},                  P,               0, false, {}},
{u"SelectFolder", Kind::Button,      u"",           {256,   6, 113,  27},  true,   0, SelectFolderText,    P,              16, false, {}},
{u"Button3",      Kind::Button,      u"",           {192,   6, 182,  27},  true,  12, ResizeButtonText,    P,              16, false, {}},
{u"GroupBox10",   Kind::Frame,       u"",           { 12,  32, 357,  49},  true,  18, {},                  P,              16, true,  {}},
{u"Label2",       Kind::Label,       u"GroupBox10", {  6,  19, 339,  22},  false, -1, Label2LayoutText,    P,              15, true,  {}},
// Label5 shows the finished text where GroupBox10's caption goes: that caption is empty
// whenever Label5 is shown, and no other place of the window holds a 16-pixel line.
{u"Label5",       Kind::Label,       u"GroupBox10", {  8,   0,   0,   0},  false, -1, {},                  P,              16, true,  {}, true},
{u"RadioGroup2",  Kind::RadioGroup,  u"",           { 12,  84, 357,  53},  true,   5, SizeQuestion,        Face::Fixed,    16, true,  SizeHint},
{u"GroupBox1",    Kind::Frame,       u"",           { 16, 128,  73,  89},  true,  13, {},                  P,               0, false, CutSizeHint},
{u"GroupBox5",    Kind::Frame,       u"GroupBox1",  {  8,   8,  23,  23},  true,   0, {},                  P,               0, false, {}},
{u"Image2",       Kind::Picture,     u"GroupBox5",  {  1,   6,  20,  15},  true,  -1, {},                  P,               0, false, CutSizeHint, false, 0},
{u"GroupBox2",    Kind::Frame,       u"",           {104, 128,  73,  89},  true,  14, {},                  P,               0, false, IllustrationSizeHint},
{u"GroupBox6",    Kind::Frame,       u"GroupBox2",  {  8,   8,  34,  33},  true,   0, {},                  P,               0, false, {}},
{u"Image3",       Kind::Picture,     u"GroupBox6",  {  1,   6,  32,  25},  true,  -1, {},                  P,               0, false, IllustrationSizeHint, false, 1},
{u"GroupBox3",    Kind::Frame,       u"",           {192, 128,  73,  89},  true,  15, {},                  P,               0, false, PageWidthSizeHint},
{u"GroupBox7",    Kind::Frame,       u"GroupBox3",  { 10,   8,  54,  48},  true,   0, {},                  P,               0, false, {}},
{u"Image4",       Kind::Picture,     u"GroupBox7",  {  1,   6,  51,  41},  true,  -1, {},                  P,               0, false, PageWidthSizeHint, false, 2},
{u"GroupBox4",    Kind::Frame,       u"",           {280, 128,  81,  73},  true,  16, {},                  P,               0, false, {}},
{u"GroupBox8",    Kind::Frame,       u"GroupBox4",  {  8,   8,  65,  57},  true,   0, {},                  P,               0, false, {}},
{u"Image5",       Kind::Picture,     u"GroupBox8",  {  1,   6,  63,  50},  true,  -1, {},                  P,               0, false, LargeSizeHint, false, 3},
{u"ProgressBar1", Kind::ProgressBar, u"",           { 16,  48, 345,  26},  false, 19, {},                  P,               0, false, {}},
};
// clang-format on

} // namespace

std::span<const ControlRow> LayoutTable()
{
    return kLayout;
}

} // namespace tolvane::ui
