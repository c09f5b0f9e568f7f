// The Windows file layer where it differs from POSIX: attributes decide what is listed
// and what may be rewritten, and another program's open handle can refuse the replace.
#include "Errors.h"
#include "TestJpeg.h"
#include "files/PhotoList.h"
#include "run/RescalePhoto.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

namespace tolvane {
namespace {

constexpr wchar_t kHoldVariable[] = L"TOLVANE_TEST_HOLD";

// Started again as a helper process with TOLVANE_TEST_HOLD set ("path|held event|
// release event"): holds the file open for reading, sharing reads and writes but not
// deletion, until told to let go. Runs before the tests, and instead of them.
const bool kHolder = [] {
    wchar_t value[4096] = {};
    const DWORD length = ::GetEnvironmentVariableW(kHoldVariable, value, static_cast<DWORD>(std::size(value)));
    if (length == 0 || length >= std::size(value))
        return false;
    const QStringList parts = QString::fromWCharArray(value, length).split(u'|');
    if (parts.size() != 3)
        ::ExitProcess(2);
    const HANDLE file = ::CreateFileW(parts[0].toStdWString().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE held = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, parts[1].toStdWString().c_str());
    const HANDLE release = ::OpenEventW(SYNCHRONIZE, FALSE, parts[2].toStdWString().c_str());
    if (file == INVALID_HANDLE_VALUE || held == nullptr || release == nullptr)
        ::ExitProcess(3);
    ::SetEvent(held);
    ::WaitForSingleObject(release, 60000);
    ::ExitProcess(0);
}();

// Another process holding a file without delete sharing, for as long as it lives.
class Holder {
public:
    explicit Holder(const QString& path)
    {
        const QString tag = QStringLiteral("Local\\tolvane-test-%1-").arg(::GetCurrentProcessId());
        held_ = ::CreateEventW(nullptr, TRUE, FALSE, (tag + QStringLiteral("held")).toStdWString().c_str());
        release_ = ::CreateEventW(nullptr, TRUE, FALSE, (tag + QStringLiteral("release")).toStdWString().c_str());
        const QString value =
            QDir::toNativeSeparators(path) + u'|' + tag + QStringLiteral("held|") + tag + QStringLiteral("release");
        wchar_t program[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, program, MAX_PATH);
        ::SetEnvironmentVariableW(kHoldVariable, value.toStdWString().c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring commandLine = L"\"" + std::wstring(program) + L"\"";
        started_ = ::CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                    &process_) != 0;
        ::SetEnvironmentVariableW(kHoldVariable, nullptr);
        if (started_) {
            const HANDLE either[] = {held_, process_.hProcess};
            holding_ = ::WaitForMultipleObjects(2, either, FALSE, 30000) == WAIT_OBJECT_0;
        }
    }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool holding() const { return holding_; }

    void Release()
    {
        if (started_) {
            ::SetEvent(release_);
            ::WaitForSingleObject(process_.hProcess, 30000);
            ::CloseHandle(process_.hProcess);
            ::CloseHandle(process_.hThread);
            started_ = false;
        }
        holding_ = false;
    }

private:
    HANDLE held_ = nullptr;
    HANDLE release_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
    bool holding_ = false;
};

class WindowsFileTest : public testing::Test {
protected:
    void TearDown() override
    {
        // A read-only file would stay behind QTemporaryDir's clean-up.
        for (const QString& name : Entries())
            ::SetFileAttributesW(Wide(name).c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    QString Folder() const { return dir_.path() + u'/'; }
    std::wstring Wide(const QString& name) const { return QDir::toNativeSeparators(Folder() + name).toStdWString(); }

    void Put(const QString& name, const Bytes& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) const
    {
        ::SetFileAttributesW(Wide(name).c_str(), FILE_ATTRIBUTE_NORMAL); // a hidden file cannot be written over
        test::WriteFile(EncodeName(Folder() + name), bytes);
        ASSERT_TRUE(::SetFileAttributesW(Wide(name).c_str(), attributes));
    }
    Bytes Get(const QString& name) const { return test::ReadFile(EncodeName(Folder() + name)); }
    DWORD Attributes(const QString& name) const { return ::GetFileAttributesW(Wide(name).c_str()); }

    // Every entry, hidden and system ones included: temporary files show here.
    QStringList Entries() const
    {
        return QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // "Kind path: message", or "no failure".
    std::string Rescale(const QString& name, int longSide) const
    {
        try {
            RescalePhoto(Folder(), {AsciiLower(name), EncodeName(name)}, longSide);
        } catch (const Exception& e) {
            return (e.Value().kind == FailureKind::FileCreate ? "create " : "other ") + e.Message().toStdString();
        }
        return "no failure";
    }

    std::string CreateFailure(const QString& name, DWORD code) const
    {
        return "create " + QStringLiteral("ファイル \"%1\". %2 を作成できません")
                               .arg(QDir::toNativeSeparators(Folder() + name), SystemErrorText(static_cast<int>(code)))
                               .toStdString();
    }

    QTemporaryDir dir_;
};

TEST_F(WindowsFileTest, ListingSkipsHiddenSystemAndFolderEntries)
{
    const Bytes photo = test::MakeJpeg({.width = 8, .height = 8});
    const struct {
        const char* name;
        DWORD attributes;
    } files[] = {
        {"plain.jpg", FILE_ATTRIBUTE_NORMAL},      {"archived.jpg", FILE_ATTRIBUTE_ARCHIVE},
        {"readonly.jpg", FILE_ATTRIBUTE_READONLY}, {"hidden.jpg", FILE_ATTRIBUTE_HIDDEN},
        {"system.jpg", FILE_ATTRIBUTE_SYSTEM},     {"both.jpg", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    };
    for (const auto& file : files)
        Put(QString::fromUtf8(file.name), photo, file.attributes);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.jpg"));

    QStringList listed;
    for (const PhotoEntry& entry : ListPhotos(Folder()).photos)
        listed << DecodeName(entry.diskName);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"archived.jpg", "plain.jpg", "readonly.jpg"}));
}

TEST_F(WindowsFileTest, ReadOnlyAttributeRefusesThePhotoAndLeavesItAsItWas)
{
    const Bytes photo = test::MakeJpeg({.width = 64, .height = 48});
    Put("y.jpg", photo, FILE_ATTRIBUTE_READONLY);

    EXPECT_EQ(Rescale("y.jpg", 320), CreateFailure("y.jpg", ERROR_ACCESS_DENIED));

    EXPECT_EQ(Get("y.jpg"), photo);
    EXPECT_NE(Attributes("y.jpg") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(Entries(), QStringList{"y.jpg"});
}

// The replace keeps what the user set on the photo and leaves no hidden temporary
// file; a hidden photo stays hidden.
TEST_F(WindowsFileTest, RewriteKeepsTheAttributesAndLeavesNothingBeside)
{
    // Not "not content indexed": wine cannot keep it.
    const DWORD kept[] = {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
    for (const DWORD attributes : kept) {
        SCOPED_TRACE(attributes);
        Put("写真.JPG", test::MakeJpeg({.width = 64, .height = 48}), attributes);
        constexpr DWORD kUsers = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_READONLY;
        const DWORD before = Attributes("写真.JPG") & kUsers; // the system may add the archive bit
        ASSERT_EQ(before & attributes, attributes);

        EXPECT_EQ(Rescale("写真.JPG", 160), "no failure");

        EXPECT_EQ(test::DecodeRgb(Get("写真.JPG")).size, (PixelSize{160, 120}));
        EXPECT_EQ(Attributes("写真.JPG") & kUsers, before);
        EXPECT_EQ(Entries(), QStringList{"写真.JPG"});
    }
}

// Another program reading the photo without letting it be deleted: the replace is
// refused, the photo keeps its bytes, and once that program lets go it can be
// rewritten.
TEST_F(WindowsFileTest, PhotoHeldWithoutDeleteSharingFailsToBeCreatedAndStaysAsItWas)
{
    const Bytes photo = test::MakeJpeg({.width = 64, .height = 48});
    Put("held.jpg", photo);
    Holder holder(Folder() + QStringLiteral("held.jpg"));
    ASSERT_TRUE(holder.holding());

    const std::string outcome = Rescale("held.jpg", 160);
    const std::string prefix = "create " + QStringLiteral("ファイル \"%1\". ")
                                               .arg(QDir::toNativeSeparators(Folder() + QStringLiteral("held.jpg")))
                                               .toStdString();
    EXPECT_EQ(outcome.substr(0, prefix.size()), prefix) << outcome;
    EXPECT_EQ(Get("held.jpg"), photo);
    EXPECT_EQ(Entries(), QStringList{"held.jpg"});

    holder.Release();
    EXPECT_EQ(Rescale("held.jpg", 160), "no failure");
    EXPECT_EQ(test::DecodeRgb(Get("held.jpg")).size, (PixelSize{160, 120}));
}

// The folder as a user or wine may spell it, resolved against the current drive or
// folder; the engine must reach the photo in each, not refuse the name.
TEST_F(WindowsFileTest, FolderSpelledAgainstTheCurrentDriveOrFolderReachesThePhoto)
{
    Put("x.jpg", test::MakeJpeg({.width = 64, .height = 48}));
    const QString native = QDir::toNativeSeparators(dir_.path());
    const QString name = QFileInfo(dir_.path()).fileName();
    ASSERT_EQ(native.at(1), u':') << native.toStdString();

    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFileInfo(dir_.path()).path()));
    const struct {
        const char* what;
        QString folder;
    } spellings[] = {
        {"rooted without a drive", native.mid(2) + u'\\'},
        {"relative", name + u'\\'},
        {"drive and relative", native.left(2) + name + u'\\'},
        {"with dot segments", QStringLiteral(".\\%1\\..\\%1\\").arg(name)},
        {"forward slashes", QDir::fromNativeSeparators(native.mid(2)) + u'/'},
    };
    int longSide = 60;
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.what);
        const PhotoListing listing = ListPhotos(spelling.folder + QStringLiteral("x.jpg"));
        EXPECT_FALSE(listing.failure.has_value());
        ASSERT_EQ(listing.photos.size(), 1u);
        EXPECT_EQ(DecodeName(listing.photos.front().diskName), QStringLiteral("x.jpg"));

        longSide -= 4;
        EXPECT_NO_THROW(RescalePhoto(listing.folder, listing.photos.front(), longSide));
        EXPECT_EQ(test::DecodeRgb(Get("x.jpg")).size.width, longSide);
    }
    QDir::setCurrent(previous);
    EXPECT_EQ(Entries(), QStringList{"x.jpg"});
}

} // namespace
} // namespace tolvane
