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

#include "core/settings_table.h"
#include "core/util.h"

namespace maintenance {

// The keys of settings section `maintenance`, in stored order.
namespace keys {
inline const settings_table::Flag AUTO_BACKUP{"auto_backup", true};
inline const settings_table::Whole BACKUP_EVERY_DAYS{"backup_every_days", 7};
inline const settings_table::Whole KEEP_AUTO{"keep_auto", 8};
inline const settings_table::Number LAST_BACKUP_TS{"last_backup_ts", 0.0};
inline const settings_table::Text UPDATE_URL{"update_url", ""};
inline const settings_table::Flag UPDATE_OPT_OUT{"update_opt_out", false};
inline const settings_table::Flag UPDATE_CHECK_ON_START{"update_check_on_start", true};
inline const settings_table::Number LAST_UPDATE_CHECK{"last_update_check", 0.0};
} // namespace keys

extern const settings_table::Section MAINT_SETTINGS;
extern const Json MAINT_DEFAULTS; // MAINT_SETTINGS.defaults()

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
// A restore that failed after the live data were replaced, and whose safety copy could not be put
// back: what the program holds in memory no longer matches the database, so it must close (as
// after a restore) instead of going on.
class RestoreLeftReplaced : public util::Error
{
public:
    using util::Error::Error;
};

// Replaces the live data with the backup (its schema completed as the next start would) and
// returns the path of the safety copy made first. Throws util::Error with the validation message
// when the file is refused, before anything is replaced. A failure after the replacement puts the
// safety copy back and throws util::Error saying so; RestoreLeftReplaced when that fails too.
std::string restore_db(const std::string& path);

// The text with every secret the program knows (the keys it sent, the stored credentials), AI
// keys, bot tokens and secret assignments masked as "***" (secrets::mask).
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
