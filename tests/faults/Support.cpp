/*
 * Supports the fault tests by starting tolvane-resize as a child process and by making the
 * folders, files and JPEGs those tests check. Spawn builds the child's command line in a fixed
 * order: the wrapper, then prlimit, then setpriv, then the program. It gives the child an
 * environment whose HOME comes from ChildHome. ChildHome keeps one static Homes, which makes one
 * home per uid under a single base folder that is removed when the program ends. RunResize
 * collects stderr until end of file and then reaps the child, while StartResize hands the pid back
 * so that the caller can kill and reap it.
 */
#include "Support.h"

#include "decode/internal/JpegGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolvane::faults {
namespace {

// An entry with no '=' gives npos to find, so the whole entry becomes its key.
std::string KeyOf(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

// The homes of the children, one per user, made on first use and removed with all they
// hold when the test program ends: the originals the children put in the trash never
// reach a real user's trash.
class Homes {
public:
    ~Homes()
    {
        if (!base_.empty())
            RemoveTree(base_);
    }
    // The base is made once, on first use, and every uid's home sits under it. When mkdir fails
    // because the home already exists, that home is returned unchanged and chown is skipped. A
    // failing chown throws only when running as root; otherwise the home stays owned by the test
    // user.
    std::string For(uid_t uid, gid_t gid)
    {
        if (base_.empty()) {
            char pattern[] = "/tmp/tolvane-faults-homes-XXXXXX";
            if (mkdtemp(pattern) == nullptr)
                throw std::runtime_error("mkdtemp");
            base_ = pattern;
            // mkdtemp makes the base with mode 0700; 0755 lets children running under other uids
            // pass through to their own homes.
            chmod(base_.c_str(), 0755);
        }
        const std::string home = base_ + '/' + std::to_string(uid);
        if (mkdir(home.c_str(), 0700) == 0) {
            if (chown(home.c_str(), uid, gid) != 0 && geteuid() == 0)
                throw std::runtime_error("chown " + home);
        }
        return home;
    }

private:
    std::string base_;
};

// An explicit identity in options.as wins over the unprivileged flag. Without either, the current
// effective ids are used, and these only choose which home the child gets.
Identity ChildIdentity(const ChildOptions& options)
{
    if (options.as)
        return *options.as;
    if (options.unprivileged)
        return Identity{};
    return Identity{geteuid(), getegid(), {}};
}

// Any key in added replaces the inherited entries with that key. LANG, LANGUAGE and LC_MESSAGES
// are dropped so that LC_ALL alone picks the language. XDG_DATA_HOME and XDG_STATE_HOME are
// dropped so those locations fall back to their defaults under HOME.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra, const std::string& home)
{
    // English system texts, and a UTF-8 locale so that Qt does not warn on stderr.
    std::vector<std::string> added = extra;
    added.push_back("LC_ALL=C.UTF-8");
    added.push_back("HOME=" + home);
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string key = KeyOf(*entry);
        const bool replaced =
            std::any_of(added.begin(), added.end(), [&](const std::string& item) { return KeyOf(item) == key; });
        if (!replaced && key != "LANG" && key != "LANGUAGE" && key != "LC_MESSAGES" && key != "XDG_DATA_HOME" &&
            key != "XDG_STATE_HOME")
            env.push_back(*entry);
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

// The pointers point into the strings themselves, so the vector must outlive the returned array
// and must not be changed meanwhile. The trailing nullptr ends the array, as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Example: cpuSeconds 5 with options.as {2001, 2001, {2100}} gives "/usr/bin/prlimit --cpu=5 --
// /usr/bin/setpriv --reuid=2001 --regid=2001 --groups=2100 -- TOLVANE_RESIZE args...", so the
// limits are set before the ids change. posix_spawn does not search PATH, so argv.front() must be
// a full path.
pid_t Spawn(const std::vector<std::string>& args, const ChildOptions& options, int stderrFd)
{
    std::vector<std::string> argv = options.wrapper;
    if (options.cpuSeconds > 0 || options.processes > 0) {
        argv.push_back("/usr/bin/prlimit");
        if (options.cpuSeconds > 0)
            argv.push_back("--cpu=" + std::to_string(options.cpuSeconds));
        if (options.processes > 0)
            argv.push_back("--nproc=" + std::to_string(options.processes));
        argv.push_back("--");
    }
    if (options.unprivileged || options.as) {
        // With only the unprivileged flag set, the default Identity is used.
        const Identity who = options.as.value_or(Identity{});
        std::string groups;
        for (const gid_t group : who.groups) {
            if (!groups.empty())
                groups += ',';
            groups += std::to_string(group);
        }
        argv.insert(argv.end(),
                    {"/usr/bin/setpriv", "--reuid=" + std::to_string(who.uid), "--regid=" + std::to_string(who.gid),
                     groups.empty() ? std::string("--clear-groups") : "--groups=" + groups, "--"});
    }
    argv.push_back(TOLVANE_RESIZE);
    argv.insert(argv.end(), args.begin(), args.end());
    // ChildHome is called with the same options, so the home belongs to the uid that setpriv
    // switches to.
    std::vector<std::string> env = ChildEnvironment(options.environment, ChildHome(options));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    pid_t pid = -1;
    // The temporary vectors from Pointers live until the end of this full expression, which covers
    // the whole posix_spawn call.
    const int error =
        posix_spawn(&pid, argv.front().c_str(), &actions, nullptr, Pointers(argv).data(), Pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error(std::string("cannot start tolvane-resize: ") + std::strerror(error));
    return pid;
}

// Runs inside the libjpeg guard.
void DecodeAll(jpeg_decompress_struct& info, const Bytes& jpeg, JSAMPLE* row)
{
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    JSAMPROW rows[1] = {row};
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, rows, 1);
    jpeg_finish_decompress(&info);
}

} // namespace

std::string ChildHome(const ChildOptions& options)
{
    static Homes homes;
    const Identity who = ChildIdentity(options);
    return homes.For(who.uid, who.gid);
}

// All of stderr is read before waiting, so a child that writes more than the pipe holds never
// blocks. End of file arrives only once every copy of the write end is closed, which is why the
// parent closes its own copy first. A child killed by a signal gets exitCode -1.
Outcome RunResize(const std::vector<std::string>& args, const ChildOptions& options)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // The child's end must survive exec: dup2 onto stderr drops O_CLOEXEC.
    const pid_t pid = Spawn(args, options, pipeFds[1]);
    close(pipeFds[1]);
    Outcome outcome;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        outcome.stderrText.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    // wait4 is retried when a signal interrupts it. Its rusage gives the child's peak resident
    // size, which Linux reports in kilobytes.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.peakRssKiB = usage.ru_maxrss;
    return outcome;
}

bool CanActAsOthers()
{
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

// posix_spawnp searches PATH, and stdout and stderr are discarded. The result is true only for a
// normal exit with status 0; a failed spawn or a failed wait gives false.
bool RunTool(const std::vector<std::string>& argv)
{
    std::vector<std::string> args = argv;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args.front().c_str(), &actions, nullptr, Pointers(args).data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (error != 0 || waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Default options with stderr sent to /dev/null; the caller must reap the returned pid with
// waitpid.
pid_t StartResize(const std::vector<std::string>& args)
{
    return Spawn(args, {}, -1);
}

Folder::Folder()
{
    // mkdtemp creates the folder with mode 0700; the chmod below widens it so that children under
    // other uids can enter.
    char pattern[] = "/tmp/tolvane-faults-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp");
    path_ = pattern;
    chmod(path_.c_str(), 0755); // nobody must be able to reach what lies inside
}

Folder::~Folder()
{
    RemoveTree(path_);
}

// A missing or unreadable folder gives an empty list, which TrashIn relies on before any trash
// exists. The names are sorted, so the lists compare equal regardless of readdir order.
std::vector<std::string> Folder::NamesIn(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name(entry->d_name);
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// nullopt means the open or a read failed, while an empty file gives an empty Bytes, so the two
// cases stay distinct.
std::optional<Bytes> ReadFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    Bytes bytes;
    std::uint8_t buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    close(fd);
    if (got < 0)
        return std::nullopt;
    return bytes;
}

// An ASSERT here returns only from this function on failure. An existing file is truncated and
// keeps its mode, because 0644 applies only when the file is created.
void WriteFile(const std::string& path, const Bytes& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
    close(fd);
}

// The second pass is depth-first, so each folder is emptied before it is removed. FTW_PHYS stops
// symlinks from being followed out of the tree, and failures are ignored.
void RemoveTree(const std::string& path)
{
    // First make every folder writable (a test may have taken that away), then remove.
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int type, FTW*) {
            if (type == FTW_D)
                chmod(p, 0700);
            return 0;
        },
        16, FTW_PHYS);
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, FTW*) {
            std::remove(p);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

// Noisy pixels come from a linear congruential sequence seeded by seed. Smooth pixels are a
// gradient along x: for width 30 and seed 1, byte 4 (x 1, channel 1) is 1*3 + 70 + 40 = 113,
// wrapping modulo 256.
Bytes Photo(int width, int height, int seed, bool noisy)
{
    RgbImage image;
    image.size = {width, height};
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        if (noisy) {
            state = state * 1664525u + 1013904223u;
            image.pixels[i] = static_cast<std::uint8_t>(state >> 24);
        } else {
            image.pixels[i] = static_cast<std::uint8_t>((i / 3 % static_cast<std::size_t>(width)) * 3 + i % 3 * 70 +
                                                        static_cast<std::size_t>(seed) * 40);
        }
    }
    return EncodeJpeg(image);
}

namespace {

// Encodes an all-zero 16x16 image, grey or RGB. libjpeg allocates buffer; it is freed with free
// after the compressor is destroyed, on success and on failure alike, before any throw.
Bytes Encode16(int components, bool progressive)
{
    jpeg_compress_struct info{};
    JpegError error{};
    InitJpegError(error);
    info.err = &error.pub;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool done = JpegGuarded(error, [&] {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = 16;
        info.image_height = 16;
        info.input_components = components;
        info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&info);
        if (progressive)
            jpeg_simple_progression(&info);
        jpeg_start_compress(&info, TRUE);
        JSAMPLE row[16 * 3] = {};
        JSAMPROW rows[1] = {row};
        while (info.next_scanline < info.image_height)
            jpeg_write_scanlines(&info, rows, 1);
        jpeg_finish_compress(&info);
    });
    Bytes jpeg;
    if (done)
        jpeg.assign(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    if (!done)
        throw std::runtime_error("libjpeg refused the photo");
    return jpeg;
}

// SOF: marker, length, precision, then height and width.
Bytes WithClaimedSize(Bytes jpeg, int width, int height)
{
    // Only the first SOF0 or SOF2 header is patched, with height and then width stored big-endian.
    // A width of 1000 becomes 0x03 0xE8, and values above 65535 keep only their low 16 bits. The
    // bound i + 9 keeps the four written bytes inside the data.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header");
}

} // namespace

Bytes ClaimedSize(int width, int height, bool progressive, int components)
{
    return WithClaimedSize(Encode16(components, progressive), width, height);
}

Bytes ScanBomb(int width, int height, int scans)
{
    Bytes jpeg = WithClaimedSize(Encode16(1, true), width, height);
    // These two bytes are the end-of-image marker at the end of libjpeg's output, and they are put
    // back after the extra scans.
    jpeg.pop_back(); // the end-of-image marker comes after the extra scans
    jpeg.pop_back();
    // Start of scan: component 1 with tables 0, coefficients 1 to 63, no approximation.
    const std::uint8_t scan[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x00};
    // Each repeat adds a scan header with no coded data after it.
    for (int i = 0; i < scans; ++i)
        jpeg.insert(jpeg.end(), std::begin(scan), std::end(scan));
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    return jpeg;
}

Decoded StrictDecode(const Bytes& jpeg)
{
    jpeg_decompress_struct info{};
    JpegError error{};
    InitJpegError(error);
    info.err = &error.pub;
    // 65536 pixels times up to 4 components covers the widest row a JPEG's 16-bit width allows.
    std::vector<JSAMPLE> row(65536 * 4); // the widest row libjpeg can give
    Decoded result;
    if (JpegGuarded(error, [&] {
            jpeg_create_decompress(&info);
            DecodeAll(info, jpeg, row.data());
        })) {
        // A file counts as complete only with no libjpeg warnings, every line read and a height
        // above zero.
        result.complete = error.warnings == 0 && info.output_scanline == info.output_height && info.output_height > 0;
        result.width = static_cast<int>(info.output_width);
        result.height = static_cast<int>(info.output_height);
    }
    jpeg_destroy_decompress(&info);
    return result;
}

// Gives the bytes the tests expect a photo to hold once it has been rewritten at this long side.
Bytes Rendered(const Bytes& photo, int longSide)
{
    return RenderPhoto(photo, longSide);
}

} // namespace tolvane::faults
