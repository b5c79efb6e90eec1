#pragma once

// The kind of the record error a piece of work raises, for tests that expect one.
#include "records/errors.h"

#include <optional>

template<typename Work>
[[nodiscard]] std::optional<records::ErrorKind> kindRaisedBy(Work &&work)
{
    try {
        work();
    } catch (const records::RecordError &error) {
        return error.kind();
    }
    return std::nullopt;
}
