/*
 * Turns a RecordError into the two Russian texts a front end shows: what happened, and what the
 * person can do about it. Both entry points branch on the error's kind and fill in details from
 * its reason, such as a line number, a lock holder or a second path. Kinds that need a whole
 * sentence of their own get it at once in messageFor; the others get a sentence chosen by the
 * failed operation, with a clause from reasonText in it. The hint is worked out separately, so a
 * new kind needs a place in both, and the two texts must agree on whether the answer was saved.
 */
#include "click/messages.h"

#include <string>
#include <system_error>

namespace click {

namespace {

// The u8string call gives UTF-8 on every platform but in char8_t, so the bytes are copied
// unchanged into the plain string that the messages are joined from.
std::string utf8(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A path as a shell command takes it whole, whatever it holds: in single quotes, each single
// quote in it closed, escaped and reopened.
std::string shellQuoted(const std::string &path)
{
    // A file named it's comes out as 'it'\''s', which a shell reads back as one word; blanks and
    // dollar signs inside the quotes stay literal.
    std::string quoted = "'";
    for (const char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The encoding a byte-order mark names, as an editor's menu has it.
std::string markText(records::Mark mark)
{
    using records::Mark;
    switch (mark) {
    case Mark::Utf16LE:
        return "UTF-16 LE (в Блокноте: «Юникод» или «UTF-16 LE»)";
    case Mark::Utf16BE:
        return "UTF-16 BE (в Блокноте: «Юникод big endian» или «UTF-16 BE»)";
    case Mark::Utf32LE:
        return "UTF-32 LE";
    case Mark::Utf32BE:
        return "UTF-32 BE";
    // These share the closing text. StrayUtf8 does not get here from messageFor, which words that
    // case itself because such a file is really in Windows-1251.
    case Mark::Utf8:
    case Mark::StrayUtf8:
    case Mark::None:
        break;
    }
    return "UTF-8 с меткой порядка байтов (BOM) в начале";
}

std::string kindText(records::FileKind kind)
{
    using records::FileKind;
    switch (kind) {
    case FileKind::Folder:
        return "это папка, а не обычный файл";
    case FileKind::Link:
        return "это символическая ссылка, а не обычный файл";
    case FileKind::Fifo:
        return "это канал (FIFO), а не обычный файл";
    case FileKind::Socket:
        return "это сокет, а не обычный файл";
    case FileKind::Device:
        return "это устройство, а не обычный файл";
    // Leaves the switch for the general wording, which claims no more than that the file is not a
    // regular one.
    case FileKind::Other:
        break;
    }
    return "это не обычный файл";
}

// A user as the system names them, else by number.
std::string userText(const records::Reason &reason)
{
    // An empty name means that only the number is known: user 1005 without a name reads "с номером
    // 1005", which fits after the word "пользователь" in the callers' sentences.
    return reason.user.empty() ? "с номером " + std::to_string(reason.userId) : reason.user;
}

// Why, in a clause, for the kinds told as "Cannot open/create file …" or as an unusable lock:
// the program's own finding, else the system's text for its error.
std::string reasonText(const records::RecordError &error)
{
    const records::Reason &reason = error.reason();
    using records::ErrorKind;
    // There is no default, so a compiler that checks switches over enums can point out a kind
    // added later. Each clause starts in lower case or with a quoted name and has no full stop,
    // unless it ends in a system text, because messageFor sets its own punctuation around it.
    switch (error.kind()) {
    case ErrorKind::NotRegular:
    case ErrorKind::LockNotRegular:
        return kindText(reason.fileKind);
    case ErrorKind::Replaced:
    case ErrorKind::LockReplaced:
        return "файл подменён другим, пока программа с ним работала";
    case ErrorKind::AclNotCarried:
        return "права доступа файла (ACL) нельзя перенести на новый файл, а без них "
               "файл стал бы доступен не тем, кому открыт сейчас";
    case ErrorKind::SecurityNotCarried:
        return "права доступа файла нельзя перенести на новый файл, а без них файл стал бы "
               "доступен не тем, кому открыт сейчас";
    case ErrorKind::HeldOpen:
        return "файл открыт другой программой, которая не даёт его читать (например, "
               "редактором); закройте её и повторите попытку";
    case ErrorKind::HeldOpenForReplace:
        return "файл открыт в другой программе, которая не даёт его заменить; закройте её и "
               "нажмите «Тест» ещё раз";
    // Here the answer is already in the record file and the other program's rows are in the file
    // named by reason.aside. The clause has to name that path, or the person could not find the
    // rows to bring over.
    case ErrorKind::KeptAside:
        return "файл записей заменила другая программа, пока этот ответ сохранялся, и вернуть "
               "её файл на место не удалось: сейчас под этим именем ответ этой копии, а файл "
               "другой программы лежит рядом, «"
            + records::displayPath(reason.aside) + "»; перенесите из него недостающие строки";
    case ErrorKind::LockPlanted:
        return "его создал пользователь " + userText(reason)
            + ", который не может писать в файл записей, и удалить его нельзя";
    case ErrorKind::LockNarrow:
        return "его создал пользователь " + userText(reason)
            + " и не дал открыть его остальным, кто пишет в файл записей, а удалить его нельзя";
    // The reason's text holds the file system's name here; when it is empty, plain "fuse" fills
    // the brackets.
    case ErrorKind::LockStaysHere:
        return "папка подключена через FUSE (" + (reason.text.empty() ? "fuse" : reason.text)
            + "), а такая файловая система держит блокировки только на этом компьютере: копия "
              "программы, открывшая эту папку с другого компьютера или там, откуда она "
              "подключена, записала бы поверх этой";
    case ErrorKind::BeingWritten:
        return "другая программа сейчас записывает этот файл";
    case ErrorKind::Immutable:
    case ErrorKind::AppendOnly: {
        const bool immutable = error.kind() == ErrorKind::Immutable;
        // The aside path is the one that carries the attribute. When it differs from the error's
        // own file, the folder is what blocks the save, and the clause must name the folder, since
        // changing the file's attribute would not help.
        if (reason.aside != error.file())
            return "его папке «" + records::displayPath(reason.aside)
                + (immutable
                       ? "» поставлен атрибут «неизменяемый» (chattr +i): система не даёт никому, "
                         "даже владельцу, создавать и заменять в ней файлы"
                       : "» поставлен атрибут «только добавление» (chattr +a): система не даёт "
                         "заменять в ней файлы, а ответ сохраняется заменой файла целиком");
        return immutable
            ? "файлу записей поставлен атрибут «неизменяемый» (chattr +i): система не даёт менять "
              "его никому, даже владельцу"
            : "файлу записей поставлен атрибут «только добавление» (chattr +a): система не даёт "
              "его заменить, а ответ сохраняется заменой файла целиком";
    }
    // The system's text is added because the cause lies with the disk, while the clause itself
    // says that the answer was written.
    case ErrorKind::Unsynced:
        return "ответ записан в файл, но система не подтвердила, что он сохранён на диске: "
            + systemText(error.code());
    // These kinds have no clause of their own and take the system's text for the code. Five of
    // them, NotANumber, SavedAsUtf8, Marked, TooLarge and LockBusy, are answered by messageFor
    // before it asks for a reason; they are listed to keep the switch complete.
    case ErrorKind::NotANumber:
    case ErrorKind::SavedAsUtf8:
    case ErrorKind::Marked:
    case ErrorKind::TooLarge:
    case ErrorKind::CannotOpen:
    case ErrorKind::Missing:
    case ErrorKind::OtherUsersFile:
    case ErrorKind::CannotCreate:
    case ErrorKind::LockBusy:
    case ErrorKind::LockUnusable:
        break;
    }
    return systemText(error.code());
}

} // namespace

std::string systemText(std::error_code code)
{
    // Some codes have no description. The number is then shown, so code 5 without a text gives
    // "ошибка 5" and the sentence around it does not end in nothing.
    const std::string text = records::describe(code);
    return text.empty() ? "ошибка " + std::to_string(code.value()) : text;
}

std::string messageFor(const records::RecordError &error)
{
    using records::ErrorKind;
    // First come the kinds whose sentence does not depend on the operation that failed. They must
    // return here, as the second switch would wrap them in a "Cannot open file" or lock sentence.
    switch (error.kind()) {
    case ErrorKind::NotANumber:
        return "'" + error.reason().text + "' is not a valid integer value";
    case ErrorKind::SavedAsUtf8:
        return "Строка " + std::to_string(error.reason().line)
            + " файла записей сохранена в кодировке UTF-8, а программа читает этот файл "
              "только в кодировке Windows-1251: записанный в ней человек не был бы узнан.";
    case ErrorKind::Marked:
        // The stray mark is told apart first: the letters of that file are in the right encoding
        // and just its first three bytes are wrong, so calling the file UTF-8 would send the
        // person to convert good text.
        if (error.reason().mark == records::Mark::StrayUtf8)
            return "Файл записей в кодировке Windows-1251, но в его начале стоит метка кодировки "
                   "UTF-8 (байты EF BB BF, в редакторе видны как «п»ї»): с ней первый человек в "
                   "файле не был бы узнан.";
        return "Файл записей сохранён в кодировке " + markText(error.reason().mark)
            + ", а программа читает этот файл только в кодировке Windows-1251: записанные в нём "
              "люди не были бы узнаны.";
    case ErrorKind::TooLarge:
        return "Text exceeds memo capacity";
    case ErrorKind::LockBusy: {
        // Named as the holder wrote itself into the lock file; an older copy tells nothing.
        const records::Reason &holder = error.reason();
        // For lock errors the error's file is the lock, not the record file, so this path names
        // the lock.
        const std::string lock = records::displayPath(error.file());
        // Process number 0 means that the holder is unknown, so the message speaks of another
        // program and names nobody.
        if (holder.process == 0)
            return "Блокировку файла записей держит другая программа: «" + lock
                + "». Новая запись не сохранена. Повторите попытку, когда эта программа "
                  "завершится.";
        // User and host are left out when empty, each with its comma, while the process number
        // always stands. User anna on host pc1 with process 4242 reads "пользователь anna,
        // компьютер pc1, процесс 4242"; without both it is just "процесс 4242".
        return "Блокировку файла записей «" + lock + "» держит другая копия программы: "
            + (holder.user.empty() ? std::string() : "пользователь " + holder.user + ", ")
            + (holder.host.empty() ? std::string() : "компьютер " + holder.host + ", ") + "процесс "
            + std::to_string(holder.process)
            + ". Новая запись не сохранена. Повторите попытку, когда эта копия закончит работу "
              "или будет закрыта.";
    }
    // Every other kind goes on to the sentence chosen by its operation.
    default:
        break;
    }
    const std::string path = records::displayPath(error.file());
    switch (error.operation()) {
    case records::Operation::Open:
        return "Cannot open file \"" + path + "\". " + reasonText(error);
    case records::Operation::Create:
        return "Cannot create file \"" + path + "\". " + reasonText(error);
    // An error with no operation shares the lock sentence below. That sentence promises an
    // unchanged record file, so it suits only errors raised before the save.
    case records::Operation::Lock:
    case records::Operation::None:
        break;
    }
    return "Файл записей нельзя заблокировать от других копий программы: «" + path + "» — "
        + reasonText(error) + ". Новая запись не сохранена, файл записей не изменён.";
}

std::string hintFor(const records::RecordError &error, const std::filesystem::path &recordFile)
{
    // The overload with an error code does not throw for a system error but returns an empty path,
    // and the name as given then stands in. A hint is made while another error is being reported,
    // so a second one here would hide the first.
    std::error_code ignored;
    std::filesystem::path file = std::filesystem::absolute(recordFile, ignored);
    if (file.empty())
        file = recordFile;
    // On Windows this turns forward slashes into backslashes, so the path looks as the person
    // knows it; elsewhere it changes nothing.
    file.make_preferred();
    // Taken from the absolute path, because a bare file name has an empty parent and the hints
    // would then name no folder.
    const std::string folder = utf8(file.parent_path());
    const std::string name = utf8(file.filename());
    // Begins with a space and "и", so it must follow an instruction to the person, and it closes
    // the sentence. Most uses put a comma before it, where a clause or a bracket has to be ended.
    const std::string again = " и нажмите «Тест» ещё раз.";
    // Only for kinds where the save did not take place. Unsynced and KeptAside must not get it,
    // because their answer is already in the record file.
    const std::string notSaved = "Ответ не сохранён, файл записей не изменён. ";
    // Shared by the kinds that are cured by saving the file anew in Windows-1251. The bracket
    // names the menu entry of the platform the program is built for.
    const std::string saveAs1251 = "Откройте файл «" + utf8(file)
        + "» в текстовом редакторе и сохраните его в кодировке Windows-1251 ("
#ifdef _WIN32
          "в Блокноте: «ANSI»"
#else
          "в gedit: «Сохранить как», кодировка «Кириллица (Windows-1251)»"
#endif
          "),"
        + again;

    using records::ErrorKind;
    switch (error.kind()) {
    case ErrorKind::NotANumber: {
        const std::size_t line = error.reason().line;
        return (line ? "Строка " + std::to_string(line) + " файла «"
                     : std::string("Строка файла «"))
            + utf8(file)
            + "» не читается: в её конце должен стоять процент, целое число. Исправьте или "
              "удалите эту строку в текстовом редакторе, сохранив файл в кодировке "
              "Windows-1251,"
            + again;
    }
    case ErrorKind::Marked:
        // Saving in another encoding is the wrong cure here: the mark makes an editor take the
        // Windows-1251 bytes for UTF-8, so the letters are already lost on its screen. The file
        // has to be opened explicitly as Windows-1251, where the bytes EF BB BF show as "п»ї" and
        // can be deleted.
        if (error.reason().mark == records::Mark::StrayUtf8)
            return notSaved
                + "Редактор откроет такой файл как UTF-8 и покажет вместо русских букв знаки «�»: "
                  "так его не сохраняйте, буквы пропадут. Откройте файл «"
                + utf8(file)
                + "», указав кодировку Windows-1251 ("
#ifdef _WIN32
                  "в Блокноте: «Файл» → «Открыть», внизу окна кодировка «ANSI»"
#else
                  "в gedit: «Открыть», внизу окна кодировка «Кириллица (Windows-1251)»"
#endif
                  "), удалите знаки «п»ї» в начале первой строки, сохраните файл в той же "
                  "кодировке"
                + again;
        // With the other marks an editor reads the letters correctly, so saving in Windows-1251 is
        // enough.
        return notSaved + saveAs1251;
    case ErrorKind::SavedAsUtf8:
        return saveAs1251;
    case ErrorKind::Missing: {
        const std::filesystem::path &leftover = error.reason().aside;
        // A new empty file would be saved over the records the leftover may hold; but who made
        // it, and whether it holds what every copy showed since, cannot be told.
        if (!leftover.empty())
            return "Рядом лежит "
#ifdef _WIN32
                   "скрытый "
#endif
                   "файл «"
                + records::displayPath(leftover)
                + "», оставшийся от прерванного сохранения или положенный другим человеком: в "
                  "нём могут быть записи, но программа не может ручаться, что все и что "
                  "верные. Посмотрите его, прежде чем создавать новый пустой файл "
                + name + again;
        // Reached only without a leftover file, so creating an empty record file is the right
        // advice.
        return "Программа хранит ответы в файле " + name
            + " в папке, из которой её запустили, и сама его не создаёт. Создайте в папке «"
            + folder + "» пустой файл " + name + again;
    }
    case ErrorKind::CannotOpen:
        return "Проверьте, что файл «" + utf8(file) + "» доступен вам для чтения," + again;
    // One sentence serves both kinds, and only the verb differs: the other program blocks reading
    // in the first case and replacing in the second.
    case ErrorKind::HeldOpen:
    case ErrorKind::HeldOpenForReplace:
        return "Файл «" + utf8(file) + "» открыт в другой программе, которая не даёт его "
            + (error.kind() == ErrorKind::HeldOpen ? "читать" : "заменить") + ": закройте её"
            + again;
    case ErrorKind::BeingWritten:
        return "Другая программа (например, текстовый редактор) сейчас записывает файл «"
            + utf8(file) + "». Дождитесь, пока она закончит," + again;
    case ErrorKind::LockBusy:
        return "Подождите, пока другая программа закончит работу с файлом записей," + again;
    // No second press is offered, as it would meet the same folder rule; the way out is a
    // different folder or the owner's help.
    case ErrorKind::OtherUsersFile:
        return notSaved + "Файл " + name + " принадлежит другому пользователю, а папка «" + folder
            + "» позволяет заменять файлы только их владельцам. Попросите владельца файла "
              "(или папки) перенести его в папку без такого ограничения либо запускайте "
              "программу в своей папке со своей копией файла.";
    // Here another press is the whole cure, since it starts from the file that is now in place.
    case ErrorKind::Replaced:
        return notSaved + "Пока программа записывала ответ, файл " + name
            + " заменила другая программа. Нажмите «Тест» ещё раз: ответ будет записан в новый "
              "файл.";
    // Addressed to the folder's owner, because the message has already said that the lock file
    // cannot be deleted from here.
    case ErrorKind::LockPlanted:
        return notSaved
            + "Этот файл блокировки создал не тот, кто может писать в файл записей. Попросите "
              "владельца папки «"
            + folder
            + "» удалить его или храните файл записей в папке, куда могут писать только те, кто "
              "пишет в него.";
    // Two ways out: the lock's creator presses the button, which opens the lock file to the other
    // writers, or the folder's owner deletes it. The path is the error's own file, which is the
    // lock.
    case ErrorKind::LockNarrow:
        return notSaved + "Попросите пользователя " + userText(error.reason())
            + " нажать «Тест» (программа сама откроет файл блокировки всем, кто пишет в файл "
              "записей) или владельца папки «"
            + folder + "» удалить файл «" + records::displayPath(error.file()) + "»" + again;
    case ErrorKind::LockNotRegular:
        return notSaved + "Уберите то, что стоит на месте файла блокировки «"
            + records::displayPath(error.file())
            + "» (программа создаст его сама), и нажмите «Тест» ещё раз.";
    case ErrorKind::LockReplaced:
        return notSaved + "Файл блокировки «" + records::displayPath(error.file())
            + "» всё время подменяет другая программа. Закройте её" + again;
    // Only new people are affected, since looking up those already in the file needs no lock. The
    // hint therefore says what still works before it tells where to run the program.
    case ErrorKind::LockStaysHere:
        return notSaved
            + "Люди, которые уже есть в файле, узнаются и здесь. Чтобы записывать новых, "
              "запускайте программу на компьютере, где лежит папка «"
            + folder
            + "», или подключите её средствами системы (NFS или SMB через mount), чьи "
              "блокировки доходят до сервера.";
    // The order of the steps matters: the set-aside file may be deleted only after its rows are
    // copied, as it holds rows that the record file lacks.
    case ErrorKind::KeptAside:
        return "Ответ этой копии уже записан в файл " + name
            + " (нажмите «Тест» ещё раз, чтобы его увидеть). Откройте отложенный файл «"
            + records::displayPath(error.reason().aside)
            + "» в текстовом редакторе, перенесите из него в " + name
            + " строки, которых там нет (сохраняя в кодировке Windows-1251), и удалите его.";
    // The command must name what carries the attribute, which may be the folder, so it takes the
    // aside path and not the record file. It is quoted for the shell: an immutable folder /srv/a b
    // gives sudo chattr -i '/srv/a b', and an append-only one gives -a.
    case ErrorKind::Immutable:
    case ErrorKind::AppendOnly:
        return notSaved
            + "Люди, которые уже есть в файле, узнаются и так. Чтобы записывать "
              "новых, попросите администратора снять атрибут командой «sudo "
              "chattr -"
            + (error.kind() == ErrorKind::Immutable ? "i" : "a") + " "
            + shellQuoted(records::displayPath(error.reason().aside)) + "»" + again;
    // The answer can already be read back, so a new press finds the person instead of drawing
    // again. Only a repeated message points to the disk.
    case ErrorKind::Unsynced:
        return "Ответ уже записан в файл " + name
            + ": нажмите «Тест» ещё раз, чтобы его увидеть. Если это сообщение повторяется, "
              "проверьте диск, на котором лежит папка «"
            + folder + "».";
    case ErrorKind::NotRegular:
        return notSaved + "На месте файла " + name + " в папке «" + folder
            + "» стоит не обычный файл. Уберите его и верните туда файл записей" + again;
    // The file's owner is asked to press because the access rights would be lost in a save made by
    // this user.
    case ErrorKind::SecurityNotCarried:
        return notSaved + "Права доступа к файлу " + name
            + " нельзя в точности перенести на новый файл, а без них записи стали бы "
              "доступны не тем. Попросите владельца файла нажать «Тест» для этого человека.";
    // Joining the file's group is suggested only to someone who is not in it yet; for a member the
    // sentence ends with the full stop.
    case ErrorKind::AclNotCarried:
        return notSaved + "Сохранённый вами, новый файл " + name
            + " принадлежал бы вам, а его права доступа нельзя повторить в точности: кто-то "
              "получил бы или потерял доступ к записям. Попросите владельца файла нажать "
              "«Тест» для этого человека"
            + std::string(error.reason().inGroup ? "." : " или принять вас в группу файла.");
    // Several causes can lie behind these two, so the hint lists what to check: write access to
    // the folder and the file, and free space. It says that the answer was not saved but makes no
    // promise about the file.
    case ErrorKind::LockUnusable:
    case ErrorKind::CannotCreate:
        return "Ответ не сохранён. Проверьте, что папка «" + folder + "» и файл " + name
            + " доступны вам для записи и на диске есть место," + again;
    // Pressing again helps only once the file is smaller, so moving old records out comes first.
    case ErrorKind::TooLarge:
        return "Файл «" + utf8(file)
            + "» больше, чем программа может прочитать. Перенесите старые записи в другой файл"
            + again;
    }
    // A kind without a case gives an empty hint, which a front end takes as nothing to advise.
    return {};
}

} // namespace click
