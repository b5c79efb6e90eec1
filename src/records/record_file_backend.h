#pragma once

// What every system's back-end of RecordFile shares; only the back-ends include this. Each
// defines RecordFile::Impl in its own folder, with the members record_file.cpp uses.
#include "records/errors.h"
#include "records/record_file.h"

#include <filesystem>
#include <memory>
#include <string>

namespace records {

// Reasons both back-ends give.
[[nodiscard]] inline Reason notRegularReason(FileKind kind)
{
    Reason reason(Cause::NotRegular);
    reason.fileKind = kind;
    return reason;
}
[[nodiscard]] inline Reason replacedReason()
{
    return Reason(Cause::Replaced);
}
// The rename went half-way: the other file is kept at aside.
[[nodiscard]] inline Reason keptAsideReason(const std::filesystem::path &aside)
{
    Reason reason(Cause::KeptAside);
    reason.aside = aside;
    return reason;
}

} // namespace records
