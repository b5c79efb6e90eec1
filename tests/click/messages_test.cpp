/*
 * Checks the text shown to a person when reading or saving records fails. Errors come from the
 * records functions or are built directly as RecordError, then go to click::messageFor for the
 * message and to click::hintFor, which also takes the record file's path, for the advice under it.
 * The first test throws each error and compares both strings whole. The second builds a product of
 * kinds and operations and checks phrases that must or must not occur, so it still holds when
 * wording changes elsewhere in a text. The paths serve as names in the texts; no file is created
 * at them here.
 */
#include "click/messages.h"
#include "click_fixture.h"

#include "records/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every kind of failure with the text the box shows and the way out under it: the one place
// where a change to either is seen.
TEST(MessagesTest, EveryFailureHasItsTextAndItsWayOut)
{
    // The path is made absolute because the expected texts quote the full path, so they follow
    // whatever directory the test runs in. fs::absolute does not need the file to exist, and
    // make_preferred turns slashes into backslashes on Windows.
    const fs::path records = fs::absolute("dat.tsx").make_preferred();
    // Handed to lockError and lockBusy in place of the record file: messages about a lock quote
    // this path, while most of their hints still speak of the record file or its folder.
    const fs::path lock = fs::absolute("dat.tsx.lock").make_preferred();
    // One path for two situations: the leftover of an interrupted save in a missingFile row, and
    // another program's file put aside in the KeptAside row.
    const fs::path aside = fs::absolute("dat.tsx.saving").make_preferred();
    const auto utf8 = [](const fs::path &path) {
        // In C++20 u8string returns std::u8string, which does not convert to std::string, so the
        // bytes are copied over. On Windows path.string() would use the narrow code page instead,
        // and a folder name with Cyrillic letters would no longer match the UTF-8 texts.
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    // The folder is taken from the absolute path. From a bare "dat.tsx" parent_path would be
    // empty, and the hints that quote the folder would have nothing between the quotes.
    const std::string file = utf8(records), folder = utf8(records.parent_path());
    const std::string lockFile = utf8(lock);
    // Starts with a space and ends with the full stop, so the text before it must stop without
    // one: "Закройте её" + again gives "Закройте её и нажмите «Тест» ещё раз."
    const std::string again = " и нажмите «Тест» ещё раз.";
    // Ends with a space, ready for the next sentence. It belongs to failures that leave the record
    // file as it was; the KeptAside and Unsynced rows go without it, since there the answer has
    // already reached the file.
    const std::string notSaved = "Ответ не сохранён, файл записей не изменён. ";
    // The general advice, expected where a row gives just a system error code and no more exact
    // cause: ENOSPC on saving and EACCES on locking.
    const std::string cannotWrite = "Ответ не сохранён. Проверьте, что папка «" + folder
        + "» и файл dat.tsx доступны вам для записи и на диске есть место," + again;
    // The numbers are errno values, so they need the generic category. In the system category on
    // Windows the same number is read as a Win32 code: EACCES is 13, which there means invalid
    // data.
    const auto code = [](int error) { return std::error_code(error, std::generic_category()); };
    using records::ErrorKind;
    // Each Reason below fills in just the member its rows need. This one serves both the record
    // file and the lock file with a folder in their place.
    records::Reason folderReason;
    folderReason.fileKind = records::FileKind::Folder;
    records::Reason keptAside;
    keptAside.aside = aside;
    // Shared by the LockPlanted and LockNarrow rows: the same user name must turn up in two
    // different messages.
    records::Reason planted;
    planted.user = "bob";
    // The user name is left unset, so the message has to fall back on the number: "пользователь с
    // номером 4321".
    records::Reason plantedByNobodyKnown;
    plantedByNobodyKnown.userId = 4321;
    // Expected for both LockPlanted rows, whether the creator is known by name or by number. The
    // advice turns to the folder's owner and so does not depend on who the creator is.
    const std::string plantedHint = notSaved
        + "Этот файл блокировки создал не тот, кто может писать в файл записей. Попросите "
          "владельца папки «"
        + folder
        + "» удалить его или храните файл записей в папке, куда могут писать только те, кто "
          "пишет в него.";

    // Rows are filled by position, so the order of these members is the order of values in each
    // row. The lambdas that capture do so by reference, so the paths and Reasons above must
    // outlive the loop below.
    const struct
    {
        // Says which row failed; it is not compared with anything.
        const char *what;
        // Each lambda has a type of its own, and std::function gives them a common one so that
        // they fit in one array. The call must end in a throw of RecordError.
        std::function<void()> raise;
        // System error wording differs between platforms, so rows with a code build that part with
        // records::describe and do not spell it out.
        std::string message;
        std::string hint;
    } rows[] = {
        { "a percentage that is no number",
          [] {
              // notANumber is given the text alone; the line number is added afterwards. It shows
              // in the hint and not in the message, as "Строка 1234": with four digits, a
              // thousands separator would make the row fail.
              records::RecordError error = records::notANumber("5x");
              error.setLine(1234);
              throw error;
          },
          "'5x' is not a valid integer value",
          "Строка 1234 файла «" + file
              + "» не читается: в её конце должен стоять процент, целое число. Исправьте или "
                "удалите эту строку в текстовом редакторе, сохранив файл в кодировке "
                "Windows-1251,"
              + again },
        { "a line saved in UTF-8", [] { throw records::lineInUtf8(7); },
          "Строка 7 файла записей сохранена в кодировке UTF-8, а программа читает этот файл "
          "только в кодировке Windows-1251: записанный в ней человек не был бы узнан.",
          "Откройте файл «" + file
              + "» в текстовом редакторе и сохраните его в кодировке Windows-1251 ("
              + kInWindows1251Editor + ")," + again },
        { "a file saved in UTF-16", [] { throw records::markedText(records::Mark::Utf16LE); },
          "Файл записей сохранён в кодировке UTF-16 LE (в Блокноте: «Юникод» или «UTF-16 LE»), а "
          "программа читает этот файл только в кодировке Windows-1251: записанные в нём люди не "
          "были бы узнаны.",
          "Ответ не сохранён, файл записей не изменён. Откройте файл «" + file
              + "» в текстовом редакторе и сохраните его в кодировке Windows-1251 ("
              + kInWindows1251Editor + ")," + again },
        // An editor takes the mark at its word and shows every Russian letter as unreadable:
        // saved so, they would be gone.
        { "a Windows-1251 file with a stray mark",
          [] { throw records::markedText(records::Mark::StrayUtf8); },
          "Файл записей в кодировке Windows-1251, но в его начале стоит метка кодировки UTF-8 "
          "(байты EF BB BF, в редакторе видны как «п»ї»): с ней первый человек в файле не был "
          "бы узнан.",
          "Ответ не сохранён, файл записей не изменён. Редактор откроет такой файл как UTF-8 и "
          "покажет вместо русских букв знаки «�»: так его не сохраняйте, буквы пропадут. "
          "Откройте файл «"
              + file
              + "», указав кодировку Windows-1251 ("
#ifdef _WIN32
                "в Блокноте: «Файл» → «Открыть», внизу окна кодировка «ANSI»"
#else
                "в gedit: «Открыть», внизу окна кодировка «Кириллица (Windows-1251)»"
#endif
                "), удалите знаки «п»ї» в начале первой строки, сохраните файл в той же "
                "кодировке"
              + again },
        { "a file too large", [] { throw records::tooLarge(); }, "Text exceeds memo capacity",
          "Файл «" + file
              + "» больше, чем программа может прочитать. Перенесите старые записи в другой файл"
              + again },
        { "no record file", [&] { throw records::missingFile(records, code(ENOENT), {}); },
          "Cannot open file \"" + file + "\". " + records::describe(code(ENOENT)),
          "Программа хранит ответы в файле dat.tsx в папке, из которой её запустили, и сама его "
          "не создаёт. Создайте в папке «"
              + folder + "» пустой файл dat.tsx" + again },
        { "no record file, its records in a save's leftover",
          [&] { throw records::missingFile(records, code(ENOENT), aside); },
          "Cannot open file \"" + file + "\". " + records::describe(code(ENOENT)),
          "Рядом лежит "
#ifdef _WIN32
          "скрытый "
#endif
          "файл «"
              + utf8(aside)
              + "», оставшийся от прерванного сохранения или положенный другим человеком: в нём "
                "могут быть записи, но программа не может ручаться, что все и что верные. "
                "Посмотрите его, прежде чем создавать новый пустой файл dat.tsx"
              + again },
        { "a folder at the name",
          [&] { throw records::openError(records, ErrorKind::NotRegular, folderReason); },
          "Cannot open file \"" + file + "\". это папка, а не обычный файл",
          notSaved + "На месте файла dat.tsx в папке «" + folder
              + "» стоит не обычный файл. Уберите его и верните туда файл записей" + again },
        { "a folder at the lock's name",
          [&] { throw records::lockError(lock, ErrorKind::LockNotRegular, folderReason); },
          "Файл записей нельзя заблокировать от других копий программы: «" + lockFile
              + "» — это папка, а не обычный файл. Новая запись не сохранена, файл записей не "
                "изменён.",
          notSaved + "Уберите то, что стоит на месте файла блокировки «" + lockFile
              + "» (программа создаст его сама), и нажмите «Тест» ещё раз." },
        { "a lock file replaced again and again",
          [&] { throw records::lockError(lock, ErrorKind::LockReplaced); },
          "Файл записей нельзя заблокировать от других копий программы: «" + lockFile
              + "» — файл подменён другим, пока программа с ним работала. Новая запись не "
                "сохранена, файл записей не изменён.",
          notSaved + "Файл блокировки «" + lockFile
              + "» всё время подменяет другая программа. Закройте её" + again },
        { "held open against reading",
          [&] { throw records::openError(records, ErrorKind::HeldOpen); },
          "Cannot open file \"" + file
              + "\". файл открыт другой программой, которая не даёт его читать (например, "
                "редактором); закройте её и повторите попытку",
          "Файл «" + file + "» открыт в другой программе, которая не даёт его читать: закройте её"
              + again },
        { "held open against replacing",
          [&] { throw records::saveError(records, ErrorKind::HeldOpenForReplace); },
          "Cannot create file \"" + file
              + "\". файл открыт в другой программе, которая не даёт его заменить; закройте её "
                "и нажмите «Тест» ещё раз",
          "Файл «" + file + "» открыт в другой программе, которая не даёт его заменить: закройте её"
              + again },
        { "replaced during the save", [&] { throw records::replacedFile(records); },
          "Cannot create file \"" + file
              + "\". файл подменён другим, пока программа с ним работала",
          notSaved
              + "Пока программа записывала ответ, файл dat.tsx заменила другая программа. Нажмите "
                "«Тест» ещё раз: ответ будет записан в новый файл." },
        { "another user's file in a sticky folder",
          [&] {
              // The code and the kind are both given, and each shows in a different place: the
              // message describes EPERM, while the hint explains the other owner. The ENOSPC row
              // passes a code alone and gets the general advice.
              throw records::saveError(records, code(EPERM), records::ErrorKind::OtherUsersFile);
          },
          "Cannot create file \"" + file + "\". " + records::describe(code(EPERM)),
          notSaved + "Файл dat.tsx принадлежит другому пользователю, а папка «" + folder
              + "» позволяет заменять файлы только их владельцам. Попросите владельца файла "
                "(или папки) перенести его в папку без такого ограничения либо запускайте "
                "программу в своей папке со своей копией файла." },
        { "an ACL the new file cannot carry",
          [&] { throw records::saveError(records, ErrorKind::AclNotCarried, {}, code(ENOTSUP)); },
          "Cannot create file \"" + file
              + "\". права доступа файла (ACL) нельзя перенести на новый файл, а без них файл "
                "стал бы доступен не тем, кому открыт сейчас",
          notSaved
              + "Сохранённый вами, новый файл dat.tsx принадлежал бы вам, а его права доступа "
                "нельзя повторить в точности: кто-то получил бы или потерял доступ к записям. "
                "Попросите владельца файла нажать «Тест» для этого человека или принять вас в "
                "группу файла." },
        { "Windows security the new file cannot carry",
          [&] { throw records::saveError(records, ErrorKind::SecurityNotCarried); },
          "Cannot create file \"" + file
              + "\". права доступа файла нельзя перенести на новый файл, а без них файл стал бы "
                "доступен не тем, кому открыт сейчас",
          notSaved
              + "Права доступа к файлу dat.tsx нельзя в точности перенести на новый файл, а без "
                "них записи стали бы доступны не тем. Попросите владельца файла нажать «Тест» для "
                "этого человека." },
        { "a failed swap-back",
          [&] { throw records::saveError(records, ErrorKind::KeptAside, keptAside); },
          "Cannot create file \"" + file
              + "\". файл записей заменила другая программа, пока этот ответ сохранялся, и "
                "вернуть её файл на место не удалось: сейчас под этим именем ответ этой копии, а "
                "файл другой программы лежит рядом, «"
              + utf8(aside) + "»; перенесите из него недостающие строки",
          "Ответ этой копии уже записан в файл dat.tsx (нажмите «Тест» ещё раз, чтобы его "
          "увидеть). Откройте отложенный файл «"
              + utf8(aside)
              + "» в текстовом редакторе, перенесите из него в dat.tsx строки, которых там нет "
                "(сохраняя в кодировке Windows-1251), и удалите его." },
        { "the folder not synced after the rename",
          [&] { throw records::saveError(records, ErrorKind::Unsynced, {}, code(EIO)); },
          "Cannot create file \"" + file
              + "\". ответ записан в файл, но система не подтвердила, что он сохранён на диске: "
              + records::describe(code(EIO)),
          "Ответ уже записан в файл dat.tsx: нажмите «Тест» ещё раз, чтобы его увидеть. Если это "
          "сообщение повторяется, проверьте диск, на котором лежит папка «"
              + folder + "»." },
        { "no room on the disk", [&] { throw records::saveError(records, code(ENOSPC)); },
          "Cannot create file \"" + file + "\". " + records::describe(code(ENOSPC)), cannotWrite },
        { "a lock held too long", [&] { throw records::lockBusy(lock); },
          "Блокировку файла записей держит другая программа: «" + lockFile
              + "». Новая запись не сохранена. Повторите попытку, когда эта программа "
                "завершится.",
          "Подождите, пока другая программа закончит работу с файлом записей," + again },
        { "a lock held too long by a copy that said who it is",
          [&] {
              // With the holder's user, host and process filled in, the message names all three.
              // The hint stays the same as in the row above, where nothing is known of the holder.
              records::Reason holder;
              holder.user = "ivan";
              holder.host = "kitchen";
              holder.process = 4321;
              throw records::lockBusy(lock, holder);
          },
          "Блокировку файла записей «" + lockFile
              + "» держит другая копия программы: пользователь ivan, компьютер kitchen, процесс "
                "4321. Новая запись не сохранена. Повторите попытку, когда эта копия закончит "
                "работу или будет закрыта.",
          "Подождите, пока другая программа закончит работу с файлом записей," + again },
        { "a lock that cannot be had", [&] { throw records::lockError(lock, code(EACCES)); },
          "Файл записей нельзя заблокировать от других копий программы: «" + lockFile + "» — "
              + records::describe(code(EACCES))
              + ". Новая запись не сохранена, файл записей не изменён.",
          cannotWrite },
        { "a lock planted by a stranger",
          [&] { throw records::lockError(lock, ErrorKind::LockPlanted, planted); },
          "Файл записей нельзя заблокировать от других копий программы: «" + lockFile
              + "» — его создал пользователь bob, который не может писать в файл записей, и "
                "удалить его нельзя. Новая запись не сохранена, файл записей не изменён.",
          plantedHint },
        { "a lock planted by a user the system has no name for",
          [&] { throw records::lockError(lock, ErrorKind::LockPlanted, plantedByNobodyKnown); },
          "Файл записей нельзя заблокировать от других копий программы: «" + lockFile
              + "» — его создал пользователь с номером 4321, который не может писать в файл "
                "записей, и удалить его нельзя. Новая запись не сохранена, файл записей не "
                "изменён.",
          plantedHint },
        { "a colleague's lock file the other writers may not open",
          [&] { throw records::lockError(lock, ErrorKind::LockNarrow, planted); },
          "Файл записей нельзя заблокировать от других копий программы: «" + lockFile
              + "» — его создал пользователь bob и не дал открыть его остальным, кто пишет в файл "
                "записей, а удалить его нельзя. Новая запись не сохранена, файл записей не "
                "изменён.",
          notSaved
              + "Попросите пользователя bob нажать «Тест» (программа сама откроет файл блокировки "
                "всем, кто пишет в файл записей) или владельца папки «"
              + folder + "» удалить файл «" + lockFile + "»" + again },
        { "a FUSE mount, whose locks stay on this machine",
          [&] {
              // The file system's name is quoted as given, in brackets after FUSE in the message.
              records::Reason sshfs;
              sshfs.text = "fuse.sshfs";
              throw records::lockError(lock, ErrorKind::LockStaysHere, sshfs);
          },
          "Файл записей нельзя заблокировать от других копий программы: «" + lockFile
              + "» — папка подключена через FUSE (fuse.sshfs), а такая файловая система держит "
                "блокировки только на этом компьютере: копия программы, открывшая эту папку с "
                "другого компьютера или там, откуда она подключена, записала бы поверх этой. "
                "Новая запись не сохранена, файл записей не изменён.",
          notSaved
              + "Люди, которые уже есть в файле, узнаются и здесь. Чтобы записывать новых, "
                "запускайте программу на компьютере, где лежит папка «"
              + folder
              + "», или подключите её средствами системы (NFS или SMB через mount), чьи "
                "блокировки доходят до сервера." },
        // The command that lifts the mark takes the folder whole, a quote in its name too.
        { "a folder marked append-only",
          [&] {
              // Here aside holds the folder that carries the attribute. It differs from the record
              // file's folder, so the row also shows that the texts take the folder from the
              // Reason and not from the file's path.
              records::Reason marked;
              // A quote cannot stand inside a single-quoted shell word, so the word is closed, an
              // escaped quote added and a new word opened. The expected command is put together
              // the same way: '/srv/Ivan' followed by \''s records' gives chattr the one path
              // /srv/Ivan's records.
              marked.aside = fs::path("/srv/Ivan's records");
              throw records::saveError(records, ErrorKind::AppendOnly, marked, code(EPERM));
          },
          "Cannot create file \"" + file + "\". его папке «"
              + utf8(fs::absolute("/srv/Ivan's records").make_preferred())
              + "» поставлен атрибут «только добавление» (chattr +a): система не даёт заменять в "
                "ней файлы, а ответ сохраняется заменой файла целиком",
          notSaved
              + "Люди, которые уже есть в файле, узнаются и так. Чтобы записывать новых, "
                "попросите администратора снять атрибут командой «sudo chattr -a '"
              + utf8(fs::absolute("/srv/Ivan").make_preferred()) + "'\\''s records'»" + again },
        { "a file another program keeps writing",
          [&] { throw records::openError(records, ErrorKind::BeingWritten); },
          "Cannot open file \"" + file + "\". другая программа сейчас записывает этот файл",
          "Другая программа (например, текстовый редактор) сейчас записывает файл «" + file
              + "». Дождитесь, пока она закончит," + again },
    };
    // The checks inside are EXPECTs, which let the loop go on, so one run reports each row whose
    // text differs.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        try {
            row.raise();
            // Reached when the row's function returns without throwing. Without it such a row
            // would pass with nothing compared. ADD_FAILURE records the failure and carries on to
            // the next row.
            ADD_FAILURE() << "nothing raised";
        } catch (const records::RecordError &error) {
            // Whole strings are compared, so a changed space or full stop fails the row too.
            EXPECT_EQ(click::messageFor(error), row.message);
            // The record file's path is passed separately because the error may not carry it:
            // lockError is given the lock's path, and lineInUtf8(7) no path at all, yet their
            // hints name the record file or its folder.
            EXPECT_EQ(click::hintFor(error, records), row.hint);
        }
    }
}

// Rules every failure's box keeps, over every kind of failure and every operation: a message and
// a way out (a name that cannot be stored has its field marked instead); never "not saved" where
// the answer is already in the file; never "check your write access" where the program found
// another cause; advice naming this platform's tools only.
TEST(MessagesTest, NoWayOutContradictsItsMessage)
{
    using records::ErrorKind;
    // A relative path is enough here, since the checks look for phrases and not for a full path.
    // The operator puts in the platform's own separator.
    const std::filesystem::path records = std::filesystem::path("folder") / "dat.tsx";
    // The errors are built and kept, not thrown, so that a single loop can put the same rules to
    // them.
    std::vector<std::unique_ptr<records::RecordError>> failures;
    // These first three come from their own factory functions, which the product of kinds and
    // operations below does not call.
    failures.push_back(std::make_unique<records::RecordError>(records::notANumber("5x")));
    failures.push_back(std::make_unique<records::RecordError>(records::lineInUtf8(3)));
    // The last argument is the leftover of a save. Giving it a path, here simply the record
    // file's, asks for the advice about a file lying nearby instead of the advice to create an
    // empty one.
    failures.push_back(std::make_unique<records::RecordError>(records::missingFile(
        records, std::make_error_code(std::errc::no_such_file_or_directory), records)));
    // Each kind is paired with each operation, so the rules also have to hold for pairs that the
    // first test does not show, such as a lock kind with Open.
    const records::Operation operations[] = { records::Operation::Open, records::Operation::Create,
                                              records::Operation::Lock };
    // Walks the enum by number from 0 through LockNarrow. That covers the kinds as long as they
    // are numbered without gaps and LockNarrow is the last; a kind added after it needs this bound
    // moved.
    for (int kind = 0; kind <= static_cast<int>(ErrorKind::LockNarrow); ++kind) {
        for (const records::Operation operation : operations) {
            // The same details go to each pair, so a text that quotes a file put aside or a user
            // has something to quote.
            records::Reason reason;
            reason.aside = "folder/dat.tsx.conflict-20260101-120000";
            reason.user = "bob";
            failures.push_back(std::make_unique<records::RecordError>(
                static_cast<ErrorKind>(kind), operation, records,
                std::make_error_code(std::errc::io_error), reason));
        }
    }
    for (const auto &failure : failures) {
        // There is no row label here, so the error's own what() tells which failure broke a rule.
        SCOPED_TRACE(failure->what());
        const std::string message = click::messageFor(*failure);
        const std::string hint = click::hintFor(*failure, records);
        EXPECT_FALSE(message.empty());
        EXPECT_FALSE(hint.empty());
        const ErrorKind kind = failure->kind();
        // With these two kinds the answer is in the file before the failure is noticed: a
        // swap-back that failed, or a folder not synced after the rename. Telling the person it
        // was not saved would contradict the file.
        if (kind == ErrorKind::KeptAside || kind == ErrorKind::Unsynced) {
            EXPECT_EQ(hint.find("не сохранён"), std::string::npos) << hint;
            // Both wordings in the first test pass: "Ответ этой копии уже записан в файл" and
            // "Ответ уже записан в файл".
            EXPECT_NE(hint.find("уже записан"), std::string::npos) << hint;
        }
        // The phrase comes from the general advice to check write access and disk space. These two
        // kinds may use it but are not required to; for the others, including the errors made by
        // the factories above, it would send the person after the wrong cause.
        if (kind != ErrorKind::CannotCreate && kind != ErrorKind::LockUnusable) {
            EXPECT_EQ(hint.find("доступны вам для записи"), std::string::npos) << hint;
        }
#ifndef _WIN32
        // The stem also matches inflected forms such as "Блокноте". The hint alone is checked,
        // because the message about a UTF-16 file names Блокнот on each platform, to explain what
        // that encoding is called there.
        EXPECT_EQ(hint.find("Блокнот"), std::string::npos) << hint;
        EXPECT_EQ(hint.find("Скрытый"), std::string::npos) << hint;
#endif
    }
}

} // namespace
