#pragma once

#include <cstddef>
#include <memory>

namespace records {

// Memory for a text: a large one starts on a huge-page boundary, so that its pages can be huge.
class TextMemory
{
public:
    [[nodiscard]] char *data() const { return storage.get(); }
    [[nodiscard]] std::size_t capacity() const { return allocated; }

    // Room for at least size bytes, the first kept bytes copied over.
    void reserve(std::size_t size, std::size_t kept);
    // Exactly size bytes, grown where they lie where the system can (a large block is remapped,
    // not copied), so that a text is never held twice; keeps everything.
    void resize(std::size_t size);
    // Asks for huge pages where the first size bytes lie: a load of a million persons then
    // faults in a few dozen pages instead of ten thousand.
    void adviseHugePages(std::size_t size);
    void release();

private:
    struct Free
    {
        void operator()(char *text) const;
    };
    std::unique_ptr<char[], Free> storage;
    std::size_t allocated = 0;
};

} // namespace records
