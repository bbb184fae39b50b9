#pragma once
// The self-updater and the feedback sender. The program reads a small JSON manifest on its update
// server (`check_update`, always in a background job, never raising), fetches the file it names
// for the running platform into "updates" in the data folder, proving it by size and SHA-256
// before it gets its final name (`download`), and starts the installation the platform needs
// (`install`: the Windows installer, the macOS disk image, or on Linux an unpacked program folder
// that a shell script swaps in once the program has quit). `send_feedback` posts a short message
// to the same server.
//
// Every process the installation starts goes through `set_launcher`, which tests replace.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/util.h"

namespace updater {

// The updater's error; what() is the finished Ukrainian message for the user.
class UpdateError : public util::Error
{
public:
    using util::Error::Error;
};

// The built-in manifest address: the update server ("update" base address) and
// "/downloads/manifest.json".
std::string default_update_url();

struct UpdateAsset
{
    std::string file;      // a plain file name
    std::string sha256;    // 64 lower-case hexadecimal digits
    std::int64_t size = 0; // bytes; 0 when unknown (then not compared)
    std::string url;       // the file's absolute address, beside the manifest
};

struct ChangelogEntry
{
    std::string version;
    std::string date;               // at most 20 characters, empty when absent
    std::vector<std::string> items; // at most 40 texts of at most 400 characters
};

struct UpdateInfo
{
    std::string status; // "new", "latest", "off" or "error"
    std::string message;
    // Only for "new" and "latest":
    std::string latest;
    std::string current;
    std::string key; // the platform key the asset was chosen for
    std::optional<UpdateAsset> asset;
    std::vector<ChangelogEntry> changelog; // newest first, at most 10
    std::string changelog_text;
    std::string notes;        // at most 500 characters
    std::string download_url; // empty when not a safe address
};

// A version: the first four runs of decimal digits of its text, each without its leading zeros
// ("0" for a run of zeros); ("0") when the text has none. Runs compare as the whole numbers they
// write, however long (by their count of digits, then digit by digit), and versions as sequences
// of runs: 6.2 > 6.1.9, 6.1.0 > 6.1, 6.1.2.3.4 == 6.1.2.3.
struct Version
{
    std::vector<std::string> runs;

    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const = default;
};
Version ver(const Json& value);
// True when version `a` is newer than `b`.
bool newer(const std::string& a, const std::string& b);
// "windows", "macos-arm64", "macos-x86_64" or "linux"; without arguments for the running system.
std::string platform_key(std::optional<std::string> system = std::nullopt,
                         std::optional<std::string> machine = std::nullopt);
// https, or plain http to 127.0.0.1, localhost or ::1. Every request to the update server (the
// manifest, the file, feedback) follows a redirect only to such an address.
bool safe_url(const std::string& url);
// A file name taken from outside (the last path component of a manifest item's `file`) that may
// be written into the download folder on every platform the manifest serves: not empty, not "."
// or "..", no drive (":"), no control characters, not a reserved device name such as CON or NUL.
bool safe_file_name(const std::string& name);

std::vector<ChangelogEntry> changelog_since(const Json& manifest, const std::string& current);
std::string changelog_text(const std::vector<ChangelogEntry>& entries);

// Reads a manifest into an UpdateInfo without message; `key` defaults to platform_key().
UpdateInfo parse_manifest(const Json& manifest, const std::string& manifest_url,
                          const std::string& current = config::APP_VERSION, const std::string& key = {});
// The longest manifest answer read; a longer one is refused before it is read whole.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 1048576;
// GET and parse the manifest; raises UpdateError or the transport's failures.
UpdateInfo fetch_manifest(const std::string& url, const std::string& current = config::APP_VERSION,
                          double timeout = 10, const std::string& key = {});
// The manifest address in force; empty when checking is off. Reads section `maintenance` when
// no section is given.
std::string effective_update_url(const std::optional<Json>& section = std::nullopt);
// Whether the window checks at start: an address in force and `update_check_on_start`.
bool check_on_start();
// The check as the user sees it: every failure becomes a result with status "error"; writes
// `last_update_check` unless checking is off. `url` given (even empty) replaces the one in force.
UpdateInfo check_update(const std::optional<std::string>& url = std::nullopt,
                        const std::string& current = config::APP_VERSION, double timeout = 10);

// The last new-version result the program found (the start-up check's or a check the user ran),
// which the update dialog presents; a result of another status drops it. Any thread.
void hold_update(const UpdateInfo& info);
std::optional<UpdateInfo> held_update();
// Calls `listener` after every hold_update (in the thread that called it), until the returned
// number is passed to forget_held_listener.
int listen_held(std::function<void()> listener);
void forget_held_listener(int id);

// ---- Download and installation

inline constexpr std::int64_t CHUNK = 262144;

// The "updates" folder of the data folder.
std::string updates_dir();
// The file's SHA-256 in lower-case hex, read in CHUNK pieces; throws util::Error when unreadable.
std::string sha256_file(const std::string& path);
// Fetches the asset into `dest` (default updates_dir()) and returns the verified file's path.
// Raises UpdateError (a cancel is "Завантаження скасовано.") or the transport's failures; a
// partial ".part" file never outlives a failure and nothing is written outside `dest`.
std::string download(const UpdateAsset& asset, const std::string& dest = {},
                     const std::function<void(int, const std::string&)>& progress = {},
                     const std::function<bool()>& cancelled = {}, double timeout = 30);

struct InstallResult
{
    bool quit = false; // the program must now close
    std::string message;
};

struct LinuxSwapPlan
{
    std::string script;  // the swap script in the staging folder
    std::string stage;   // the staging folder beside the install folder
    std::string target;  // the install folder
    std::string new_dir; // the unpacked program folder inside the staging folder
};

// A process the installation starts: detached, without the program's open handles, its output
// discarded.
struct Launch
{
    std::string program;
    std::vector<std::string> args;
};
// Starts a Launch; throws util::Error when the process cannot be started.
using Launcher = std::function<void(const Launch&)>;
// Replaces the process starter (tests); returns the previous one. An empty one restores the
// system's.
Launcher set_launcher(Launcher launcher);

// The running program's folder: the executable's in a packaged build, else the started one's.
std::string install_dir();
// A text quoted for the POSIX shell: 'it'\''s'.
std::string shell_quote(const std::string& text);
// The swap script of a plan: waits for `pid` to end (at most 120 s), renames the install folder
// aside, renames the new folder in, removes the staging folder, starts `exe_name` from the install
// folder. When the install folder cannot be moved aside, it removes the staging folder, leaves a
// note in swap_failure_file() and ends with status 1, starting nothing.
std::string swap_script(const LinuxSwapPlan& plan, long long pid, const std::string& old_dir,
                        const std::string& exe_name);
// The note a swap script that could not move the install folder aside leaves for the next start.
std::string swap_failure_file();
// At start: what a failed swap left to say (removing its note, the rest of its staging folder, and
// writing mv's own words to the journal), or nothing.
std::optional<std::string> take_swap_failure();
// Unpacks the archive beside the install folder and writes the swap script; raises UpdateError
// (also when the install folder could not be moved aside now) or the extraction's refusals.
LinuxSwapPlan prepare_linux(const std::string& archive, const std::string& install_folder = {},
                            std::optional<long long> pid = std::nullopt);
// The process that installs the file on a platform: the Windows installer with its switches, or
// "open" of the macOS disk image.
Launch installer_launch(const std::string& path, const std::string& key);
// Starts the installation for the platform `key` (default platform_key()); `install_folder` is
// the Linux install folder (default install_dir()).
InstallResult install(const std::string& path, const std::string& key = {},
                      const std::string& install_folder = {});

// ---- Feedback

struct FeedbackKind
{
    const char* kind;
    const char* label;
};
// "idea", "bug", "question", "other", with their labels, in that order.
extern const std::vector<FeedbackKind> KINDS;

// The feedback endpoint of an update address: its scheme and host with port when it is safe,
// else the default server's, and the path "/api/feedback".
std::string feedback_url(const std::optional<std::string>& update_url = std::nullopt);
// The body sent: the message trimmed and cut to 5,000 characters, the kind, the e-mail trimmed and
// cut to 200, the version and the system (cut to 120).
Json feedback_body(const std::string& message, const std::string& kind, const std::string& email);
// Posts the feedback; raises UpdateError (too short, unsafe endpoint, refused) or the transport's
// failures.
void send_feedback(const std::string& message, const std::string& kind = "other",
                   const std::string& email = {}, const std::string& endpoint = {}, double timeout = 15);

} // namespace updater
