/*
 * Builds every person from its index alone, by arithmetic over fixed lists of name parts, so the
 * same index gives the same record in any run and nothing has to be stored. The lists are turned
 * into Windows-1251 once, on first use, and shared by all later calls. A person becomes a line
 * with one fixed birth value, and files are those lines in index order. A caller can therefore
 * work out which person any line of a file holds, or take an index past its end for one that is
 * absent.
 */
#include "record_generator.h"

#include "click/click.h"
#include "records/cp1251.h"
#include "records/record_line.h"

#include <QFile>

#include <array>
#include <stdexcept>
#include <vector>

namespace generator {

namespace {

// The birth picker's designed value, as the click layer makes it.
const double kBirth = click::birthValue(click::kPickerStartDate);

// The encoded result is dereferenced unchecked, so each text must be one that Windows-1251 can
// hold.
std::vector<std::string> encodeAll(const char *const *utf8, std::size_t count)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(*records::encodeCp1251(QString::fromUtf8(utf8[i]).toStdU16String()));
    return out;
}

// The 70 stems and 6 suffixes give 420 surnames; with 50 names and 50 patronymics that makes
// 1,050,000 distinct persons. Adding, removing or reordering entries changes which person an index
// gives, and the list sizes set how far indexes stay unique.
const char *const kStems[] = {
    "Иван",   "Петр",   "Сидор",  "Смирн",   "Поп",   "Волк",   "Козл",    "Лебед",  "Новик",
    "Морозк", "Соловь", "Ворон",  "Голуб",   "Зайц",  "Медвед", "Орл",     "Сокол",  "Журавл",
    "Белк",   "Лис",    "Кузнец", "Мельник", "Пекар", "Гончар", "Плотник", "Рыбак",  "Пастух",
    "Ковал",  "Бондар", "Шевч",   "Громык",  "Тихон", "Быстр",  "Добр",    "Весел",  "Молчан",
    "Смел",   "Храбр",  "Мудр",   "Славн",   "Берёз", "Дубр",   "Клён",    "Липк",   "Осин",
    "Сосн",   "Ельц",   "Рябин",  "Калин",   "Малин", "Зимин",  "Летн",    "Весенн", "Осенн",
    "Утр",    "Вечер",  "Полуд",  "Ночн",    "Светл", "Тёмн",   "Каменск", "Речн",   "Лесн",
    "Полев",  "Горн",   "Озёрн",  "Морск",   "Степн", "Луг",    "Бор",
};
const char *const kSuffixes[] = { "ов", "ев", "ин", "ский", "енко", "ук" };
const char *const kNames[] = {
    "Александр",  "Алексей",  "Андрей",    "Антон",  "Артём",    "Борис",    "Вадим",
    "Валентин",   "Валерий",  "Василий",   "Виктор", "Виталий",  "Владимир", "Владислав",
    "Вячеслав",   "Геннадий", "Георгий",   "Глеб",   "Григорий", "Даниил",   "Денис",
    "Дмитрий",    "Евгений",  "Егор",      "Иван",   "Игорь",    "Илья",     "Кирилл",
    "Константин", "Лев",      "Леонид",    "Максим", "Марк",     "Матвей",   "Михаил",
    "Никита",     "Николай",  "Олег",      "Павел",  "Пётр",     "Роман",    "Руслан",
    "Семён",      "Сергей",   "Станислав", "Степан", "Тимофей",  "Фёдор",    "Юрий",
    "Ярослав",
};
const char *const kPatronymics[] = {
    "Александрович", "Алексеевич",  "Андреевич",      "Антонович",  "Борисович",   "Вадимович",
    "Валентинович",  "Валерьевич",  "Васильевич",     "Викторович", "Витальевич",  "Владимирович",
    "Вячеславович",  "Геннадьевич", "Георгиевич",     "Глебович",   "Григорьевич", "Данилович",
    "Денисович",     "Дмитриевич",  "Евгеньевич",     "Егорович",   "Иванович",    "Игоревич",
    "Ильич",         "Кириллович",  "Константинович", "Львович",    "Леонидович",  "Максимович",
    "Маркович",      "Матвеевич",   "Михайлович",     "Никитич",    "Николаевич",  "Олегович",
    "Павлович",      "Петрович",    "Романович",      "Русланович", "Семёнович",   "Сергеевич",
    "Станиславович", "Степанович",  "Тимофеевич",     "Фёдорович",  "Юрьевич",     "Ярославович",
    "Аркадьевич",    "Эдуардович",
};

struct Tables
{
    std::vector<std::string> surnames, names, patronymics;
};

const Tables &tables()
{
    static const Tables t = [] {
        Tables made;
        for (const auto *stem : kStems)
            for (const auto *suffix : kSuffixes)
                made.surnames.push_back(*records::encodeCp1251(
                    (QString::fromUtf8(stem) + QString::fromUtf8(suffix)).toStdU16String()));
        made.names = encodeAll(kNames, std::size(kNames));
        made.patronymics = encodeAll(kPatronymics, std::size(kPatronymics));
        return made;
    }();
    return t;
}

} // namespace

Person person(std::size_t i)
{
    const Tables &t = tables();
    const std::size_t total = t.surnames.size() * t.names.size() * t.patronymics.size();
    // A prime stride walks every combination once, in a scattered order.
    const std::size_t k = (i * 1'000'003) % total;
    // Reads k as a mixed-radix number, surname first. For i = 1, k is 1,000,003: surname 403, then
    // 2380 % 50 = name 30, and 2380 / 50 = patronymic 47. The percentage is 37; the remainder by
    // 101 keeps it within 0 to 100.
    return { t.surnames[k % t.surnames.size()], t.names[k / t.surnames.size() % t.names.size()],
             t.patronymics[k / t.surnames.size() / t.names.size()],
             static_cast<int>(i * 37 % 101) };
}

std::string line(std::size_t i)
{
    const Person p = person(i);
    return records::FormatRecordLine(p.surname, p.name, p.patronymic, kBirth, p.percent);
}

// Replaces an existing file and throws if it cannot be opened. A count of 0 leaves it empty.
void writeFile(const QString &path, std::size_t count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    std::string chunk;
    for (std::size_t i = 0; i < count; ++i) {
        chunk += line(i);
        chunk += "\r\n";
        // Gathers lines into writes of just over 1 MiB; the second condition flushes the shorter
        // remainder after the last person.
        if (chunk.size() > (1 << 20) || i + 1 == count) {
            file.write(chunk.data(), static_cast<qint64>(chunk.size()));
            chunk.clear();
        }
    }
}

} // namespace generator
