#pragma once
// Keeps the user's data safe and failures reportable: copies of the live database in the
// "backups" folder (on demand, weekly, and before every restore), their check and restore; the
// append-only error journal "error.log" with keys, tokens and passwords masked; and the error
// report, a ZIP of the system information and the end of the journal.
//
// Any thread may call log_error(); backups and restores use the calling thread's connection.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace maintenance {

extern const Json MAINT_DEFAULTS;

// Section `maintenance` over MAINT_DEFAULTS.
Json maint_cfg();

// Folder of the backups and path of the error journal inside the current data folder.
std::string backup_dir();
std::string error_log_path();

struct BackupInfo
{
    std::string path;
    std::string name;
    std::int64_t size = 0;
    double mtime = 0; // seconds since the Unix epoch
    std::string kind; // "manual", "auto" or "before_restore"
};

// Copies the live database into a new backup of the given kind and returns its path.
std::string backup_db(const std::string& kind = "manual");
// The backups, newest first; empty when the folder does not exist.
std::vector<BackupInfo> list_backups();
// Deletes the automatic backups beyond the newest max(1, keep); returns how many were deleted.
int prune_auto(int keep);
// The weekly backup when it is due (then pruned); its path, or nothing when none was due.
std::optional<std::string> auto_backup_if_due();
// (true, "OK"), or false with the reason the file cannot be restored.
std::pair<bool, std::string> validate_backup(const std::string& path);
// Replaces the live data with the backup; returns the path of the safety copy made first.
// Throws util::Error with the validation message when the file is refused.
std::string restore_db(const std::string& path);

// The text with AI keys, bot tokens and secret assignments masked as "***".
std::string sanitize(const std::string& text);
// Appends one masked entry; a journal that cannot be written is skipped silently.
void log_error(const std::string& text, const std::string& where = {});
// The last max_bytes of the journal; empty when there is none.
std::string read_error_log(std::size_t max_bytes = 200000);
void clear_error_log();

std::string system_info();
// Writes the error report ZIP to `path` and returns the path.
std::string make_bug_report(const std::string& path);

} // namespace maintenance
