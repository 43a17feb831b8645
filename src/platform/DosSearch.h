// The matches of one directory search, as find first and find next hand
// them out: every host and the fake keep them so, with the one rule of
// which entries a search shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/DosServices.h"

namespace queldar::platform {

class SearchMatches {
 public:
  // A new search, for entries with these attribute bits. Hidden, system and
  // directory entries are shown only when their bits are asked for;
  // read-only and archive entries always are.
  void begin(std::uint8_t asked) {
    matches_.clear();
    next_ = 0;
    asked_ = asked;
  }
  // Adds the entry unless the search does not show it; in the order given.
  void add(std::string name, std::uint8_t attributes, DosStamp written = {}) {
    constexpr std::uint8_t kSpecial = HiddenAttribute | SystemAttribute | DirectoryAttribute;
    if ((attributes & kSpecial & ~asked_) != 0) return;
    matches_.push_back(FoundFile{std::move(name), attributes, written});
  }
  // The first match of the search: FileNotFound when there is none.
  DosResult<FoundFile> first() {
    if (matches_.empty()) return dosFailure(FileNotFound);
    return next();
  }
  // The next match: NoMoreFiles once all were handed out.
  DosResult<FoundFile> next() {
    if (next_ >= matches_.size()) return dosFailure(NoMoreFiles);
    return matches_[next_++];
  }

 private:
  std::vector<FoundFile> matches_;
  std::size_t next_ = 0;
  std::uint8_t asked_ = 0;
};

}  // namespace queldar::platform
