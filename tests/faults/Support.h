// What the fault, name and kill tests share: running tolvane-resize as a child process,
// folders and files reached by their raw byte names, and photos with known results.
#pragma once

#include "decode/Jpeg.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane::faults {

// A user the child runs as, through setpriv; the ids need not exist in the user database.
struct Identity {
    uid_t uid = 65534;
    gid_t gid = 65534;
    std::vector<gid_t> groups; // supplementary
};

struct ChildOptions {
    bool unprivileged = false;        // as nobody, through setpriv: the tests run as root
    std::optional<Identity> as;       // as this user instead
    std::vector<std::string> wrapper; // a program, with its arguments, that runs the child
    std::string workingDirectory;
    std::vector<std::string> environment; // NAME=value, replacing what the test has
    int cpuSeconds = 0;                   // a limit on the child's processor time, 0 for none
    int processes = 0;                    // a limit on the processes and threads of its user, 0 for none
};

struct Outcome {
    int exitCode = -1; // -1: ended by a signal
    std::string stderrText;
    long peakRssKiB = 0;
};

// The home the child runs with (HOME, without XDG_DATA_HOME and XDG_STATE_HOME): one
// of the test program's own per user, so the trash and the records of runs are there.
std::string ChildHome(const ChildOptions& options = {});

// Runs tolvane-resize with args (after the program name) to its end, with the
// C locale so that the system's error descriptions are known.
Outcome RunResize(const std::vector<std::string>& args, const ChildOptions& options = {});

// Starts tolvane-resize without waiting; its output goes nowhere.
pid_t StartResize(const std::vector<std::string>& args);

// A fresh folder under a base that every user may pass through, removed with all it
// holds (whatever its modes) when the object goes.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& path() const { return path_; } // absolute, no trailing slash
    std::string operator/(const std::string& name) const { return path_ + '/' + name; }
    std::vector<std::string> Names() const { return NamesIn(path_); }
    static std::vector<std::string> NamesIn(const std::string& path); // raw names, sorted, "." and ".." left out

private:
    std::string base_;
    std::string path_;
};

// Root, with setpriv to act as other users.
bool CanActAsOthers();

// Runs a program to its end, its output dropped; true when it exits 0.
bool RunTool(const std::vector<std::string>& argv);

std::optional<Bytes> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
void RemoveTree(const std::string& path);

// A baseline photo; noisy ones compress badly, which makes big results.
Bytes Photo(int width, int height, int seed, bool noisy = false);

// A photo of 16 × 16 pixels whose frame header then claims width × height.
Bytes ClaimedSize(int width, int height, bool progressive, int components = 3); // 1 or 3

// A progressive gray photo of 16 × 16 pixels whose header claims width × height,
// followed by `scans` more scans that hold no data at all.
Bytes ScanBomb(int width, int height, int scans);

// The whole file decodes without a single warning (nothing cut off, nothing damaged).
struct Decoded {
    bool complete = false;
    int width = 0;
    int height = 0;
};
Decoded StrictDecode(const Bytes& jpeg);

// What tolvane-resize writes for a photo of these bytes.
Bytes Rendered(const Bytes& photo, int longSide);

} // namespace tolvane::faults
