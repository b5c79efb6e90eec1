// The loader apart from any file: a source that gives its bytes in pieces, gives more or fewer
// than expected, or fails half-way, read on this thread and on the second one.
#include "records/text_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using records::kReadAheadFrom;
using records::LoadedText;
using records::TextMemory;

// Lines of CR LF records, about size bytes.
std::string records(std::size_t size)
{
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "Person" + std::to_string(i) + " Ivan Sergeevich 16:26:01 57\r\n";
    return text;
}

// Gives its bytes in pieces of at most 100,000, throwing once when failAt bytes have gone (and
// then seeming to end, so that only the throw tells the failure).
struct Source
{
    std::string bytes;
    std::size_t failAt = std::string::npos;
    std::size_t given = 0;
    bool failed = false;

    std::size_t operator()(char *at, std::size_t n)
    {
        if (failed)
            return 0;
        if (given >= failAt) {
            failed = true;
            throw std::runtime_error("the disk failed");
        }
        n = std::min({ n, std::size_t { 100'000 }, bytes.size() - given, failAt - given });
        std::memcpy(at, bytes.data() + given, n);
        given += n;
        return n;
    }
};

// What a reader was shown: each text must begin with the one before.
struct Shown : records::LoadReader
{
    std::string last;
    int calls = 0;
    bool grewEachTime = true;
    void read(std::string_view text, bool) override
    {
        grewEachTime = grewEachTime && text.starts_with(last) && text.size() > last.size();
        last = text;
        ++calls;
    }
};

// As RecordBuffer starts a load: room for what is expected.
LoadedText load(Source &source, std::size_t expected, TextMemory &memory,
                records::LoadReader *reader)
{
    memory.reserve(expected + 1, 0);
    return records::loadText(
        expected, [&source](char *at, std::size_t n) { return source(at, n); }, memory, reader);
}

TEST(TextLoader, ReadsTheWholeSourceHoweverItsSizeWasExpected)
{
    for (const std::size_t size :
         { std::size_t { 0 }, std::size_t { 1000 }, kReadAheadFrom + 12'345 }) {
        // As expected; the source grew after its size was taken (the memory grows, also after
        // the second thread has filled it); it shrank.
        for (const std::size_t expected : { size, size / 3, kReadAheadFrom, size * 2 + 10 }) {
            for (const bool withReader : { false, true }) {
                SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(expected)
                             + " expected" + (withReader ? ", a reader" : ""));
                Source source { records(size) };
                TextMemory memory;
                Shown shown;
                const LoadedText loaded =
                    load(source, expected, memory, withReader ? &shown : nullptr);
                ASSERT_EQ(loaded.length, source.bytes.size());
                EXPECT_EQ(std::string_view(memory.data(), loaded.length), source.bytes);
                EXPECT_TRUE(loaded.onlyCrLf);
                EXPECT_GE(memory.capacity(), loaded.length);
                if (withReader && size > 0) {
                    EXPECT_TRUE(shown.grewEachTime);
                    EXPECT_EQ(shown.last, source.bytes) << "shown up to the end";
                }
            }
        }
    }
}

// Where a break needs normalising, the reader is shown nothing from there on: the caller shows
// it the normalised text.
TEST(TextLoader, ALoneBreakEndsWhatTheReaderIsShown)
{
    for (const std::size_t size : { std::size_t { 300'000 }, kReadAheadFrom + 12'345 }) {
        SCOPED_TRACE(size);
        Source source { records(size) };
        const std::size_t lone = source.bytes.size() / 2;
        source.bytes = source.bytes.substr(0, lone) + '\n' + source.bytes.substr(lone);
        TextMemory memory;
        Shown shown;
        const LoadedText loaded = load(source, source.bytes.size(), memory, &shown);
        EXPECT_EQ(loaded.length, source.bytes.size());
        EXPECT_FALSE(loaded.onlyCrLf);
        EXPECT_LT(shown.last.size(), lone + 1);
        EXPECT_TRUE(records::hasOnlyCrLf(shown.last));
    }
}

// A read that fails half-way is thrown to the caller, from the second thread as from this one.
TEST(TextLoader, AFailedReadIsThrownOnEitherThread)
{
    for (const std::size_t size : { std::size_t { 300'000 }, kReadAheadFrom + 12'345 }) {
        SCOPED_TRACE(size);
        Source source { records(size), size / 2 };
        TextMemory memory;
        Shown shown;
        EXPECT_THROW((void)load(source, size, memory, &shown), std::runtime_error);
    }
}

TEST(TextMemory, KeepsWhatItIsToldAcrossGrowth)
{
    TextMemory memory;
    memory.reserve(10, 0);
    std::memcpy(memory.data(), "0123456789", 10);
    memory.reserve(5, 10);
    EXPECT_EQ(memory.capacity(), 10u) << "never shrinks on reserve";
    memory.reserve(1 << 20, 4);
    EXPECT_EQ(std::string_view(memory.data(), 4), "0123");
    memory.resize(3 << 20);
    EXPECT_EQ(memory.capacity(), std::size_t { 3 << 20 });
    EXPECT_EQ(std::string_view(memory.data(), 4), "0123");
    memory.release();
    EXPECT_EQ(memory.capacity(), 0u);
}

} // namespace
