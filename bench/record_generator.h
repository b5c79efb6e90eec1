#pragma once

#include <QString>

#include <cstddef>
#include <string>

// Deterministic record files of realistic Windows-1251 persons, for the benchmarks.
namespace generator {

// Person i of any generated file: unique for i below a million or so.
struct Person
{
    std::string surname, name, patronymic;
    int percent;
};
[[nodiscard]] Person person(std::size_t i);

// The record line of person i, without a line break.
[[nodiscard]] std::string line(std::size_t i);

// Writes persons 0 .. count-1 to path, CR LF after each.
void writeFile(const QString &path, std::size_t count);

} // namespace generator
