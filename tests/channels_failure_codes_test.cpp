// Every refused DOS call, by DOS error, yields the failure code that the
// channels document for it.
#include <gtest/gtest.h>

#include <string>

#include "channels/DosErrorMapping.h"
#include "documented_failure_codes.h"

namespace queldar::channels {
namespace {

using documented::kFailureCodes;

// The first test pairs every table row with each call listed here, so a DosCall value missing from
// this list goes unchecked there.
constexpr DosCall kCalls[] = {DosCall::OpenInput,    DosCall::OpenOutput, DosCall::Create,
                              DosCall::CreateOnDos2, DosCall::Transfer,   DosCall::Seek,
                              DosCall::Search,       DosCall::Remove,     DosCall::Rename};

TEST(DosErrorMapping, EachRefusedCallYieldsItsDocumentedCode) {
  for (const auto& row : kFailureCodes) {
    for (const DosCall call : kCalls) {
      // The call shows only as its number in the trace, which is its place in the enum and not in
      // kCalls.
      SCOPED_TRACE(std::string(row.what) + ", call " + std::to_string(static_cast<int>(call)));
      EXPECT_EQ(static_cast<int>(errorCodeOf(call, row.failure)), documented::codeFor(row, call));
    }
  }
}

TEST(DosErrorMapping, FindNextEndsTheSearchUnlessADeviceFailed) {
  for (const auto& row : kFailureCodes) {
    SCOPED_TRACE(row.what);
    // searchNext holds either the kSearchOver marker or an error code, so it is compared as a code
    // only when the marker is absent.
    const bool over = row.searchNext == documented::kSearchOver;
    EXPECT_EQ(searchIsOver(row.failure), over);
    if (!over) {
      EXPECT_EQ(static_cast<int>(errorCodeOf(DosCall::Search, row.failure)), row.searchNext);
    }
  }
}

}  // namespace
}  // namespace queldar::channels
