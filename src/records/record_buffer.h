#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace records {

// Walks a text line by line. Lines end at LF, with the CR before it dropped; a final line without
// a break still counts, and an empty text has no lines.
class LineCursor
{
public:
    explicit LineCursor(std::string_view text) : text(text) { }

    // False once every line has been read.
    [[nodiscard]] bool next(std::string_view &line);

private:
    std::string_view text;
    std::size_t pos = 0;
};

// The record file's text between a load and a save, kept byte for byte, with CR LF line breaks.
class RecordBuffer
{
public:
    // Replaces the whole text with the file's bytes, every CR, LF or CR LF turned into CR LF.
    // On failure the previous text stays.
    void load(const QString &path);

    // Line i counted from 0, without its line break; empty past the last line.
    [[nodiscard]] std::string_view line(std::size_t i) const;

    // Makes t the new last line, keeping whether the text ended with a line break.
    void append(std::string_view t);

    // Writes the whole text, nothing added, to a new file that then replaces the old one at once,
    // so the old file stays whole whatever goes wrong. A symbolic link keeps pointing at it.
    void save(const QString &path) const;

    [[nodiscard]] const std::string &text() const { return buffer; }
    void setText(std::string text) { buffer = std::move(text); }

private:
    std::string buffer;
};

// Turns every CR, LF and CR LF into CR LF; the text is left alone when it has only CR LF already.
void normaliseLineBreaks(std::string &text);

} // namespace records
