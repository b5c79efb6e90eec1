// The steps of a press, written once for every system (registration.h has the sequence); the
// back-ends give the primitives.
#include "records/registration.h"

#ifdef _WIN32
#include "records/win32/impl.h"
#else
#include "records/posix/impl.h"
#endif

#include "records/errors.h"
#include "records/leftovers.h"
#include "records/percent.h"
#include "records/record_line.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace records {

namespace {

using Clock = std::chrono::steady_clock;

// Whether a last line without a break could be the person's line, whole or torn.
bool mayBePersonsLine(std::string_view last, std::string_view key)
{
    return last.starts_with(key) || key.starts_with(last);
}

// The person looked up in the file as it stands, read again until it holds still: another
// program writing it in place (an editor) must not make a person look new, nor give a known one
// the figure of a torn line. beforeDraw: a new person will be drawn where none is found.
LookupResult lookUpSteadily(RecordBuffer &memo, RecordFile &file, const PressSettings &settings,
                            const PersonKeys &person, bool beforeDraw)
{
    const std::string key = std::string(person.surname) + ' ' + std::string(person.name) + ' '
        + std::string(person.patronymic) + ' ' + TimeToStr(person.birth) + ' ';
    const Clock::time_point deadline = Clock::now() + settings.lockTimeout;
    for (;;) {
        LookupResult found;
        std::exception_ptr unreadable; // a line torn by the writer reads as a broken one
        try {
            found = FindPercent(memo, file, person.surname, person.name, person.patronymic,
                                person.birth);
        } catch (const RecordError &error) {
            if (error.kind() != ErrorKind::NotANumber && error.kind() != ErrorKind::SavedAsUtf8
                && error.kind() != ErrorKind::Marked)
                throw;
            unreadable = std::current_exception();
        }
        bool steady = file.steady();
        if (steady) {
            const std::string_view text = memo.text();
            const std::string_view last = text.substr(text.find_last_of('\n') + 1);
            // A file a person saved without a final break is read as it stands, but a writer
            // caught between two pieces leaves one too: where it matters, the file must hold
            // still a while, longer than a writer pauses between its pieces; before a draw,
            // which a torn text would give a known person for good, far longer than a busy
            // machine keeps a writer from running (a draw is rare, a lookup is not). An empty
            // file before a draw too: a writer that has just truncated it leaves one.
            const bool torn =
                !last.empty() && (beforeDraw || unreadable || mayBePersonsLine(last, key));
            if (torn || (beforeDraw && text.empty())) {
                // Before a draw, until the file has stood unchanged 300 ms by its own change
                // time: one saved long ago (by a person, say) costs no more than any.
                for (int pause = 0; steady && pause < 10; ++pause) {
                    if (beforeDraw ? file.unchangedFor() >= std::chrono::milliseconds(300)
                                   : pause > 0)
                        break;
                    if (settings.whileWaiting)
                        settings.whileWaiting();
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    steady = file.steady();
                }
            }
        }
        if (steady) {
            if (unreadable)
                std::rethrow_exception(unreadable);
            return found;
        }
        if (Clock::now() >= deadline)
            throw openError(file.path(), ErrorKind::BeingWritten);
        if (settings.whileWaiting)
            settings.whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!file.reopen())
            throw missingFile(file.path(),
                              std::make_error_code(std::errc::no_such_file_or_directory), {});
    }
}

// The record file, opened for the press. A file system that replaces a file by removing it first
// (NTFS through FUSE) leaves the name empty while another copy saves: a missing file is looked
// for again once no copy holds the lock, and called missing only then.
std::unique_ptr<RecordFile> openRecordFile(const PressSettings &settings)
{
    // Held while the name is looked at again, so that no copy's save empties it meanwhile.
    std::shared_ptr<void> noSaver;
    for (int attempt = 1;; ++attempt) {
        try {
            return std::make_unique<RecordFile>(settings.recordFile, settings.lockTimeout);
        } catch (const RecordError &error) {
            noSaver.reset();
            if (error.kind() != ErrorKind::Missing || attempt == 3)
                throw;
            noSaver = RecordFile::awaitSaver(settings.recordFile, settings.lockTimeout,
                                             settings.whileWaiting);
            if (!noSaver)
                throw;
        }
    }
}

// Moves a leftover to a free "<name>.conflict-<time>[-n]", where a person finds it: its new name,
// empty where it cannot be moved.
std::filesystem::path keepAside(const RecordFile::Impl &impl, const std::filesystem::path &entry,
                                const FileStamp &stamp)
{
    if (!holds(impl, entry, stamp))
        return {};
    const auto now = std::chrono::system_clock::now();
    const std::string name = impl.entry("").string();
    for (int n = 0; n < 1'000'000; ++n) {
        const std::filesystem::path aside(conflictName(name, now, n));
        switch (impl.moveAside(entry, aside)) {
        case MoveOutcome::Done:
            impl.openToWriters(aside, stamp);
            return aside;
        case MoveOutcome::NameTaken:
            continue;
        case MoveOutcome::Failed:
            return {};
        }
    }
    return {};
}

} // namespace

std::int32_t LookUpOrRegister(RecordBuffer &memo, const PressSettings &settings,
                              const PersonKeys &person)
{
    // Another program writing the file meanwhile makes a save refuse: the registration is made
    // again on what it wrote, for as long as a lock is waited for.
    const Clock::time_point deadline = Clock::now() + settings.lockTimeout;
    for (int attempt = 1;; ++attempt) {
        try {
            const std::unique_ptr<RecordFile> opened = openRecordFile(settings);
            RecordFile &file = *opened;
            file.setStepHook(settings.step);
            if (settings.noExchange)
                file.setNoExchange();
            file.step(Step::Opened);
            LookupResult found;
            // A line that does not read may be another copy's save caught half-way by a file
            // system that does not replace a file in one step (FAT through FUSE beside a
            // Windows copy): it counts only once read again under the lock, where no copy saves.
            std::exception_ptr unreadable;
            try {
                found = lookUpSteadily(memo, file, settings, person, false);
            } catch (const RecordError &error) {
                if (error.kind() != ErrorKind::NotANumber)
                    throw;
                unreadable = std::current_exception();
            }
            file.step(Step::Read);
            if (found.found)
                return found.percent;
            // Read without the lock: another copy may have registered the person since. A new
            // person is drawn only from the file as it stands under the lock, read again.
            LockOutcome locked = LockOutcome::Removed;
            try {
                locked = file.lock(settings.whileWaiting);
            } catch (const RecordError &) {
                if (unreadable)
                    std::rethrow_exception(unreadable); // the line, not the lock, is in the way
                throw;
            }
            if (locked == LockOutcome::Reopened)
                found = lookUpSteadily(memo, file, settings, person, true);
            else if (unreadable)
                std::rethrow_exception(unreadable);
            file.step(Step::ReadLocked);
            if (found.found)
                return found.percent;
            found.percent = settings.draw();
            memo.appendRecord(FormatRecordLine(person.surname, person.name, person.patronymic,
                                               person.birth, found.percent));
            memo.save(file);
            return found.percent;
        } catch (const RecordError &error) {
            // Nothing was written over what the other program wrote.
            if (!isReplacedFile(error) || (attempt >= 3 && Clock::now() >= deadline))
                throw;
        }
    }
}

void RecordFile::takeLock()
{
    const std::filesystem::path lockPath = impl->lockPath();
    const Clock::time_point deadline = Clock::now() + impl->lockTimeout;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A lock file removed or replaced while this copy waited for it locks nobody out: the
        // lock counts only on the file that still stands at the name, and is taken again there.
        if (impl->lockOnce(deadline) && impl->lockAtName()) {
            impl->tellHolder();
            return;
        }
        impl->unlock();
    }
    throw lockError(lockPath, ErrorKind::LockReplaced);
}

void RecordFile::clearLeftovers(std::string_view records) const
{
    const std::filesystem::path vouched = impl->entry(".saving");
    for (const std::filesystem::path &entry : impl->leftoverEntries()) {
        // A live copy's own temporary file (it holds a lock on it) is not a leftover.
        const std::optional<Leftover> leftover = impl->openLeftover(entry);
        if (!leftover)
            continue;
        // The saving name is given only after the sync: its last line is never torn.
        const bool covered =
            leftover->whole && everyLineIn(leftover->text, records, entry != vouched);
        if (!covered)
            (void)keepAside(*impl, entry, leftover->stamp);
        else if (holds(*impl, entry, leftover->stamp))
            impl->remove(entry);
    }
}

void RecordFile::replace(std::string_view bytes, std::size_t unchangedPrefix)
{
    // A file the program could not read back would stop every later click.
    if (bytes.size() > kMaxRecordFileSize)
        throw tooLarge();
    if (!locked())
        takeLock();
    assert(locked());
    unchangedPrefix = std::min(unchangedPrefix, bytes.size());

    // Leftovers only beside a record file that stands: where it was removed by hand, a leftover
    // may be all that is left of its records, and is left for a person to look at.
    const bool standing = impl->stillOpenedFile();
    if (standing) {
        impl->checkWritable();
        clearLeftovers(bytes);
    }

    Temporary temp = impl->createTemporary(standing);
    // Whatever goes wrong from here, this copy's own temporary file goes and nothing else.
    struct Discard
    {
        RecordFile::Impl &impl;
        Temporary &temp;
        bool armed = true;
        ~Discard()
        {
            if (armed)
                impl.discard(temp);
        }
    } discard { *impl, temp };

    impl->writeTemporary(temp, bytes, unchangedPrefix);
    step(Step::Written);
    impl->syncTemporary(temp);
    // Complete and on the disk: only now is it given a name a person can see. The saving name
    // where it is free (one standing there is a person's, or a live copy's), else one of its own.
    if (!impl->nameTemporary(temp, impl->entry(".saving"))) {
        bool named = false;
        for (int attempt = 0; !named && attempt < 100; ++attempt)
            named = impl->nameTemporary(temp, impl->entry(".saving." + randomLetters(6)));
        if (!named)
            throw saveError(path(), std::make_error_code(std::errc::file_exists));
    }
    step(Step::Synced);

    // The write may have taken a while: look again right before the replacement. A lock file
    // removed or replaced by hand meanwhile no longer keeps other copies out, and one of them may
    // be saving now: the registration is made again from the start, letting go of everything
    // (waiting here for the new lock with the record file open would keep that copy's
    // replacement out on Windows, each copy waiting for the other). And the record file must
    // still be the one read, unwritten since.
    if (!impl->lockAtName())
        throw replacedFile(path());
    const bool exists = impl->stillOpenedFile();
    if (beforeRename)
        beforeRename();
    const FileStamp read = impl->openedStamp();
    // Not open while it is replaced: some file systems (FUSE, file servers) will not replace a
    // file its own process has open.
    impl->closeRecordFile();

    // The name of this copy's file is its own only while it holds it: one that was moved (a
    // broken lock let another copy judge it) is never put in place.
    if (!holds(*impl, temp.name, impl->stampOf(temp)))
        throw replacedFile(path());
    const bool exchanged = exists && !noExchange && impl->exchange(temp);
    if (exchanged) {
        if (afterExchange)
            afterExchange();
        // What now stands at the record file's name must be this copy's file, and what it
        // displaced the very file read (or nothing: another copy removed it as covered); else
        // another copy got in between, and its text goes back where it was.
        const std::optional<FileStamp> here = impl->stampAt(impl->entry(""));
        const std::optional<FileStamp> displaced = impl->stampAt(temp.name);
        const bool ours = here && here->sameFile(impl->stampOf(temp));
        const bool displacedRead = !displaced
            || (displaced->sameFile(read) && displaced->size == read.size
                && displaced->modified == read.modified);
        if (!ours || !displacedRead) {
            if (const std::error_code error = ours ? impl->exchangeBack(temp) : std::error_code();
                error) {
                // This copy's text at the name, the other text beside it under a name no save
                // touches: both kept, and said so.
                const std::filesystem::path aside = keepAside(*impl, temp.name, *displaced);
                discard.armed = false;
                throw saveError(path(), ErrorKind::KeptAside,
                                { .aside = impl->inFolder(aside.empty() ? temp.name : aside) },
                                error);
            }
            throw replacedFile(path());
        }
        if (displaced && holds(*impl, temp.name, *displaced))
            impl->remove(temp.name);
    } else {
        // In one step: the name holds the old text or the new one, never nothing; a file
        // removed by hand is made anew, but never over one that someone has put there since.
        impl->renameOver(temp, exists);
    }
    discard.armed = false;
    step(Step::Renamed);
    // The rename lives in the folder: until the folder is synced, a power cut may bring back the
    // old file.
    impl->syncFolder();
    // What now stands at the name is ours: a second save from here replaces it in turn.
    impl->adopt(std::move(temp));
    step(Step::Saved);
}

} // namespace records
