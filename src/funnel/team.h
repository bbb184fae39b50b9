#pragma once
// Team mode: colleagues share the funnel and the partners database through a shared folder (a
// network drive or a synchronised cloud folder) instead of a shared database file. Each member
// keeps a local store and writes one snapshot file into the team subfolder; a sync merges every
// colleague's snapshot into the local store (a colleague's row wins only when more than 1 s
// newer, partners are completed through the partners upsert) and then writes the own snapshot.
// Deletes stay local. Roles decide who may assign owners, delete rows and edit them by hand.
//
// Usage: `team::sync()` from a job (it reads and writes a folder that may be slow);
// `team::can("edit")` before a hand edit; `team::assign(key, owner)` for the owner column.
// Every store write is one statement, or one transaction per merged snapshot, under the store's
// write lock, and the own file is replaced in one step, so syncs from several threads may overlap.

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings_table.h"
#include "core/util.h"

namespace team {

// The keys of section `team`, in stored order.
namespace keys {
inline const settings_table::Flag ENABLED{"enabled", false};
inline const settings_table::Text USER{"user", ""};
inline const settings_table::Text ROLE{"role", "менеджер"};
inline const settings_table::Text FOLDER{"folder", ""};
inline const settings_table::Number LAST_SYNC{"last_sync", 0, true};
} // namespace keys

extern const settings_table::Section TEAM_SETTINGS;
extern const Json TEAM_DEFAULTS; // TEAM_SETTINGS.defaults()

inline const std::vector<std::string> ROLES{"керівник", "менеджер", "кошторисник", "спостерігач"};
inline const std::string SUBDIR = "Корвелін-команда";
// The funnel-row fields and the partner fields a snapshot carries.
extern const std::vector<std::string> PIPE_SYNC;
extern const std::vector<std::string> PARTNER_SYNC;
// A colleague's snapshot larger than this is not read.
inline constexpr std::uintmax_t MAX_SNAPSHOT_BYTES = 64ull << 20;
// A time of a colleague's snapshot more than this many seconds past the reader's clock (a clock
// set wrong, a file made by hand) is read as the reader's now, so that it cannot outrank every
// later edit.
inline constexpr double MAX_AHEAD_S = 300;
// A temporary file of a snapshot writer unchanged for this long is one a writer never renamed
// (killed between its write and its rename); a sync removes it.
inline constexpr double STALE_TEMP_S = 600;

// One snapshot file of the team folder: `user` (the snapshot's, else the file name without
// ".json"), `role` ("" when absent), `ts` (0 when absent), `n` (its funnel rows), the file name
// and the snapshot itself.
struct TeamMember
{
    std::string user, role;
    double ts = 0;
    int n = 0;
    std::string file;
    Json data;
};
struct MergeCounts
{
    int added = 0, updated = 0, partners = 0;
};
// A sync: the counts over all colleagues, their names in file-name order, the own file written.
struct TeamSyncStats
{
    int added = 0, updated = 0, partners = 0;
    std::vector<std::string> members;
    std::string file;
};

// Section `team` over TEAM_DEFAULTS.
Json team_cfg();
// The configured user name, trimmed, when team mode is on; "" otherwise.
std::string current_user();
// The configured role ("менеджер" when empty) with team mode on; "керівник" with it off, so a
// single user has every right.
std::string role();
// Whether the role may do the action (`assign`, `delete`, `edit`, `take`); an unknown action or
// role is refused.
bool can(const std::string& action);
bool can(const std::string& action, const std::string& role);
// The team subfolder of the shared folder.
std::string team_dir(const std::string& folder);
// The member's name made safe for a file name (runs of anything but letters, digits, "_" and "-"
// to one "_", "_" trimmed at both ends, 60 characters, "user" for nothing left) plus ".json".
std::string snapshot_file_name(const std::string& user);
// The local funnel (in list order) and partners (in list order) as a snapshot object.
Json snapshot(const std::string& user, const std::string& role);
// Writes the snapshot into the team subfolder (made when missing) under a temporary name and
// renames it over the member's file; the path written. File-system errors are raised as
// util::Error with a Ukrainian message.
std::string export_snapshot(const std::string& folder, const std::string& user, const std::string& role);
// Every readable snapshot of the team folder in file-name order, the own one included; none when
// the subfolder does not exist. A file that cannot be read, is not a JSON object, is nested too
// deep or is larger than MAX_SNAPSHOT_BYTES is left out. The name and role are cut to 100
// characters, and a `ts` more than MAX_AHEAD_S past now reads as now.
std::vector<TeamMember> members(const std::string& folder);
// Merges one colleague's snapshot into the local store by direct statements (no local stamp, the
// local reminder tags untouched); partners get the source "Команда: " and the colleague's name.
// Texts are cut to the lengths the program's own records keep. A row's time more than MAX_AHEAD_S
// past now counts as now the first time it is met (the journal says so) and as that same moment
// while the colleague's file keeps it, so a later local edit of the row still wins.
MergeCounts merge_snapshot(const Json& snapshot);
// Merges every colleague's snapshot, writes the own one and stores `last_sync`; temporary files of
// snapshot writers older than STALE_TEMP_S are removed from the team folder. The local rows and
// partners are read once for all snapshots. A colleague's file that is as the last sync merged it
// (the same size and modification time, or the same content apart from `ts`) is not merged again
// and adds nothing to the counts, though its colleague is named; a local delete of a funnel row
// (note_local_delete) has every file merged again. Throws util::ValueError when folder or name
// is missing or the folder is not there.
TeamSyncStats sync();
// At start, with team mode on: removes every temporary file of the own snapshot's writer from the
// team folder (a write cut off by the program's end), whatever its age; no writer of one's own runs
// before the start, and a synchronised folder would otherwise carry them to every colleague.
void remove_own_temps();
// Called before a funnel row is deleted: the next sync merges every colleague's snapshot again,
// so the row comes back from any colleague who still has it.
void note_local_delete();
// Sets (or, with an empty owner, clears) a funnel row's owner through funnel::pipeline_update.
// util::ValueError for a key not in the funnel; util::PermissionError unless the role may
// assign, or may take and takes a row without an owner for the current user.
void assign(const std::string& key, const std::string& owner);
// The configured name, the members of the team folder and the owners of funnel rows, sorted.
std::vector<std::string> known_people();

} // namespace team
