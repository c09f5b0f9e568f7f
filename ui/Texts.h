// Every text the window shows, in one place. The window is Japanese only.
#pragma once

#include <QStringView>

namespace tolvane::texts {

inline constexpr QStringView ApplicationTitle = u"Tolvane";
inline constexpr QStringView WindowCaption = u"TolvaneVer1.00";

// Guidance: Label1, the window's own hint and the finished text change with the window's state.
// Both prompts begin with an ideographic space (U+3000).
inline constexpr QStringView FolderPrompt = u"　写真のあるフォルダを指定してください";
inline constexpr QStringView FolderPromptWithArrow = u"　写真のあるフォルダを指定してください→";
inline constexpr QStringView FirstStepHint = u"まずフォルダの選択ボタンをクリックしてください。";
inline constexpr QStringView SecondStepHint = u"サイズを指定して、サイズ変更上書き保存のボタンをクリックしてください。";
inline constexpr QStringView ChosenFolderCaption = u"選んだフォルダ";
inline constexpr QStringView FinishedText = u"サイズ変更が終了しました。";

// On the bar during a run: photos done of all.
inline constexpr QStringView ProgressText = u"%1 / %2";
// While a gallery is built, in Label1's place: the folder button is hidden then.
inline constexpr QStringView GalleryBuildingText = u"　ギャラリーを作成しています…";

// After a resize that wrote photos, in the bar's line: how many, the sizes before and
// after, and where the photos as they were went.
inline constexpr QStringView SummaryText = u"%1 枚を上書き保存しました（%2 → %3）";
inline constexpr QStringView OriginalsInTrashText = u"上書き前の写真は、ごみ箱を空にするまでごみ箱にあります。";
inline constexpr QStringView OriginalsNotKeptText = u"上書き前の写真は残っていません。";
// Sizes in the summary, in decimal units as file managers show them.
inline constexpr QStringView BytesText = u"%1 バイト";
inline constexpr QStringView KilobytesText = u"%1 KB";
inline constexpr QStringView MegabytesText = u"%1 MB";
inline constexpr QStringView GigabytesText = u"%1 GB";

// Below a failure's message in the error box: the photo, when the message does not name
// it, then where the run stands.
inline constexpr QStringView FailedPhotoText = u"写真：%1";
inline constexpr QStringView NothingWrittenText = u"写真はどれも変更していません。";
inline constexpr QStringView SomeWrittenText = u"%1 枚のうち %2 枚を上書き保存しました。\n残りの %3 枚はそのままです。";
inline constexpr QStringView UndoFromTrashText = u"上書き前の写真はごみ箱にあり、「元に戻す」で戻せます。";
inline constexpr QStringView PhotosUnchangedText = u"写真はそのままです。";

// When the question to stop came too late: the run had ended while it was open.
inline constexpr QStringView RunEndedBeforeStopText = u"中止する前に、サイズ変更が終わっていました。";
inline constexpr QStringView GalleryEndedBeforeStopText = u"中止する前に、ギャラリーの作成が終わっていました。";

// A name typed into the dialog that is no JPEG file.
inline constexpr QStringView ChooseJpegText = u"JPEG ファイルを選んでください。";
// A drop of something that is neither a JPEG file nor a folder.
inline constexpr QStringView DropRefusedText = u"JPEG ファイルかフォルダをドロップしてください。";

// What screen readers say: each size choice (its picture and frame too) by its size in
// words, described as its tooltip says; the bar by what it shows.
inline constexpr QStringView SizeNames[] = {u"160 ピクセル", u"320 ピクセル", u"512 ピクセル", u"800 ピクセル"};
inline constexpr QStringView ProgressName = u"進み具合";
inline constexpr QStringView SummaryName = u"結果";

// Asked when the window is closed during a run.
inline constexpr QStringView StopQuestion = u"サイズ変更を中止しますか？";
inline constexpr QStringView StopQuestionDetail = u"中止しても、すでに上書き保存した写真は元に戻りません。";
inline constexpr QStringView Yes = u"はい";
inline constexpr QStringView No = u"いいえ";

// Controls.
inline constexpr QStringView SelectFolderText = u"フォルダの選択";
inline constexpr QStringView ResizeButtonText = u"サイズ変更上書き保存";
inline constexpr QStringView Label2LayoutText = u"Label2";
inline constexpr QStringView SizeQuestion = u"どのくらいの大きさにしますか？";
inline constexpr QStringView SizeItems[] = {u"160x***", u"320x***", u"512x***", u"800x***"};

// Tooltips of the size picker.
inline constexpr QStringView SizeHint = u"大きさをえらびます。";
inline constexpr QStringView CutSizeHint = u"カットのようなサイズです。";
inline constexpr QStringView IllustrationSizeHint = u"さし絵のようなサイズです。";
inline constexpr QStringView PageWidthSizeHint = u"A４縦だと横幅いっぱいぐらいのサイズです。";
inline constexpr QStringView LargeSizeHint = u"小さな画像を800x***にすると画質は悪くなります。";

// The file-open dialog's one filter: its description, and the patterns (matched without regard to case).
inline constexpr QStringView JpegFilterName = u"JPEGﾌｧｲﾙ";
inline constexpr QStringView JpegFilterPatterns = u"*.jpg *.jpeg";

// The gallery builder, reached from the window's context menu.
inline constexpr QStringView GalleryMenuText = u"ギャラリーを作成…";
inline constexpr QStringView GalleryDialogTitle = u"ギャラリーを作成";
inline constexpr QStringView GalleryOutputLabel = u"出力先のフォルダ：";
inline constexpr QStringView BrowseText = u"参照…";
inline constexpr QStringView GalleryOutputChooserTitle = u"ギャラリーの出力先のフォルダ";
inline constexpr QStringView GalleryThumbLabel = u"サムネイルの大きさ：";
inline constexpr QStringView GalleryCopyLabel = u"写真の大きさ：";
inline constexpr QStringView GalleryIntervalLabel = u"スライドショーの間隔：";
inline constexpr QStringView GalleryOrderLabel = u"写真の並べ方：";
inline constexpr QStringView GalleryOrderByName = u"名前順";
inline constexpr QStringView GalleryOrderByDate = u"撮影日時順";
inline constexpr QStringView SecondsSuffix = u" 秒";
inline constexpr QStringView GalleryNote = u"写真はそのままで、縮小した写真とページを出力先に作ります。";
inline constexpr QStringView Ok = u"OK";
inline constexpr QStringView Cancel = u"キャンセル";
// Gallery folder suggested beside the photo folder: its name followed by this.
inline constexpr QStringView GalleryFolderSuffix = u"-gallery";

// Why the dialog refuses an output folder; it stays open.
inline constexpr QStringView OutputMissing = u"出力先のフォルダを指定してください。";
#ifdef _WIN32
inline constexpr QStringView OutputNotAbsolute =
    u"出力先のフォルダは C:\\ や \\\\ で始まるフルパスで指定してください。";
#else
inline constexpr QStringView OutputNotAbsolute = u"出力先のフォルダは / で始まるフルパスで指定してください。";
#endif
inline constexpr QStringView OutputIsPhotoFolder =
    u"写真のフォルダには作成できません。別のフォルダを指定してください。";
inline constexpr QStringView OutputInsidePhotoFolder =
    u"写真のフォルダの中には作成できません。写真のフォルダの外のフォルダを指定してください。";
inline constexpr QStringView OutputHoldsPhotoFolder =
    u"写真のフォルダを含むフォルダには作成できません。別のフォルダを指定してください。";

// Closing the window during a gallery build.
inline constexpr QStringView GalleryStopQuestion = u"ギャラリーの作成を中止しますか？";
inline constexpr QStringView GalleryStopQuestionDetail =
    u"写真はそのままです。作成途中のギャラリーは、もう一度作成すると続きから作られます。";

// After a gallery was built without some photos: the error box's first line, a line for
// each photo left out (at most ten), then how many more.
inline constexpr QStringView GallerySkippedText = u"次の写真は読み込めないため、ギャラリーに入れませんでした。";
inline constexpr QStringView GallerySkippedMore = u"ほか %1 枚";

// After a gallery was built: Label5, then the question.
inline constexpr QStringView GalleryFinishedText = u"ギャラリーの作成が終了しました。";
inline constexpr QStringView GalleryOpenQuestion = u"ギャラリーを作成しました。ブラウザで開きますか？";
inline constexpr QStringView BrowserFailed = u"ブラウザを開けませんでした。次のファイルを開いてください：";

// Undo of the folder's last run, from the context menu: the entry (with how many photos
// it would put back), then its result; the photos it left as they are go to the error box.
inline constexpr QStringView UndoMenuText = u"元に戻す";
inline constexpr QStringView UndoMenuCountText = u"元に戻す（%1 枚）";
inline constexpr QStringView UndoneText = u"%1 枚の写真を元に戻しました。";
inline constexpr QStringView UndoLeftAloneText = u"次の写真は元に戻しませんでした。元の写真はごみ箱にあります。";

// Asked before a run in a folder whose originals no trash can hold: いいえ writes nothing.
inline constexpr QStringView NoTrashQuestion =
    u"このフォルダではごみ箱が使えないため、元の写真は残りません。サイズ変更を続けますか？";

} // namespace tolvane::texts
