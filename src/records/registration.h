#pragma once

// One press on the record file: the lookup, and for a new person the registration, the same
// for every copy on every system. The steps are written once, in registration.cpp, over the
// primitives each system's back-end of RecordFile offers (record_file_backend.h).
//
// Calling sequence, and what every copy may assume once a step is done:
//
// 1. Open and read (Step::Opened, Step::Read). dat.tsx is opened by name, a link followed once,
//    and read whole without any lock. The read counts only where the open file stayed steady
//    across it (the same size and change time before and after). A last line without a break
//    counts at once where it cannot be the person's line; where it may be, or a new person is
//    about to be drawn, only once the file has held still a while longer than a writer pauses
//    (30 ms; before a draw, which a busy machine's stalled writer must not cause, until it has
//    stood unchanged 300 ms by its own change time). So does an empty file before a draw: a
//    writer that has just truncated it leaves one.
//    After: the text is one whole version of the file, or the click says another program keeps
//    writing it (ErrorKind::BeingWritten). A known person's figure is shown from here.
// 2. Lock (Step::Locked). An exclusive byte-range lock on byte 0 of dat.tsx.lock, waited for
//    within the timeout (ErrorKind::LockBusy); taken, the name must still hold the very file locked
//    (else it was removed or replaced by hand, and the lock is taken on what stands there
//    now). Where the system can make a file without a name (Linux), a lock file appears at its
//    name whole, with its final owner and access.
//    After: no other copy that holds a lock at that name is between its steps 3 and 6.
// 3. Read again (Step::ReadLocked). dat.tsx is opened afresh and read as in 1; the person is
//    looked up again, since another copy may have registered them meanwhile. A new person is
//    drawn only from this text.
//    After: the text is what every copy's last save left.
// 4. Write (Step::Written, Step::Synced). Leftovers of copies that ended while saving are
//    judged by their own contents: a live copy's (its temporary file locked, or on Windows open
//    without sharing) is left alone; one whose lines stand in the new text, but for a last
//    record line (its own registration, never finished, never shown), goes; any other is kept as
//    dat.tsx.conflict-<time>[-n]. The new text goes to a temporary file made with the old file's
//    access, is synced, and only then given a name: "dat.tsx.saving" where that is free, else
//    "dat.tsx.saving.XXXXXX" (where the system cannot make a file without a name, it stands under
//    that name from the start). The copy holds a lock on it until it stands at the record file's
//    name. After: a temporary file under the saving name is complete and on the disk.
// 5. Replace (Step::Renamed). The lock must still be at its name, and dat.tsx still the file
//    read in 3 (same file, size and times), else another copy or program may have written it and
//    the press starts again at 1 (ErrorKind::Replaced); so it does where the temporary name no
//    longer holds this copy's file, and where a wait to replace the file (Windows: another
//    program has it open) finds either changed. Where the system can exchange two names in one
//    step, the two are exchanged, and then dat.tsx must be this copy's own file, and the file
//    displaced the one read (or gone: another copy removed it as covered); else the exchange is
//    undone and the press starts again. Elsewhere the temporary file is renamed over dat.tsx in
//    one step. A file removed by hand is made anew, never over one put there since.
//    After: dat.tsx holds the new text; it never stood empty or missing.
// 6. Sync the folder (Step::Saved) and let go of the lock when the RecordFile goes.
//    After: the verdict shown is on the disk.
//
// Errors: every failure is a RecordError (errors.h); a failure in 4 or 5 leaves dat.tsx as it
// was and removes this copy's temporary file.
#include "records/percent.h"
#include "records/record_buffer.h"
#include "records/record_file.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace records {

// The person looked up: the four keys of a record line, the birth as its date-time value.
struct PersonKeys
{
    std::string_view surname;
    std::string_view name;
    std::string_view patronymic;
    double birth = 0;
};

struct PressSettings
{
    std::filesystem::path recordFile = kRecordFile;
    // How long a registration waits for another program's lock on the record file.
    std::chrono::milliseconds lockTimeout = std::chrono::seconds(5);
    // A new person's percentage, 0 to 100.
    std::function<std::int32_t()> draw;
    // Called every few milliseconds while the press waits: a window repaints.
    std::function<void()> whileWaiting;
    // Told after each step; tests stop or end a copy there.
    std::function<void(Step)> step;
    // For tests: saves as on a file system that cannot exchange two names.
    bool noExchange = false;
};

// The stored genius percentage of the person: read from the file, or for a new person drawn
// and registered. The buffer holds the file's text afterwards. Throws RecordError.
[[nodiscard]] std::int32_t LookUpOrRegister(RecordBuffer &memo, const PressSettings &settings,
                                            const PersonKeys &person);

} // namespace records
