/*
 * Folds host names to their DOS form, picks among them by DOS name, and matches DOS names against
 * search patterns. foldHostName does the folding once for a name, and chooseHostName then compares
 * only the stored forms. No state is kept and no disk is touched: callers supply the names.
 * Comparisons are byte for byte, so DOS names and patterns must arrive in upper case.
 */
#include "platform/HostNames.h"

#include <algorithm>

#include "platform/DosNameBytes.h"

namespace queldar::platform {

namespace {

// A host name holding such a byte has no DOS form: separators and wildcards
// would be read as parts of a path or a pattern.
bool dosCannotHold(unsigned char c) {
  return isForbiddenInDosName(c) || c == '\\' || c == '/' || c == '*' || c == '?';
}

std::string_view withoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// The eleven characters of a name as a directory entry holds it: name and
// extension, each padded with blanks.
std::string entryForm(std::string_view name) {
  std::string result(11, ' ');
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  auto fill = [&](std::string_view part, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        std::fill(result.begin() + static_cast<std::ptrdiff_t>(at + i),
                  result.begin() + static_cast<std::ptrdiff_t>(at + width), '?');
        return;
      }
      result[at + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(extension, 8, 3);
  return result;
}

}  // namespace

std::optional<std::string> dosFormOf(std::string_view hostName) {
  for (char c : hostName) {
    if (dosCannotHold(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return eightDotThreeOf(hostName);
}

bool sameDosName(std::string_view a, std::string_view b) {
  return withoutTrailingDot(a) == withoutTrailingDot(b);
}

std::string hostNameForNew(std::string_view dosName) {
  return std::string(withoutTrailingDot(dosName));
}

FoldedName foldHostName(std::string hostName) {
  auto form = dosFormOf(hostName);
  // Worked out before the moves below empty both strings. "readme.txt" is its own form;
  // "report.text" folds to "REPORT.TEX" and is not.
  const bool own = form && sameDosName(dosUpper(hostName), *form);
  return FoldedName{std::move(hostName), std::move(form), own};
}

std::optional<std::string> chooseHostName(std::span<const FoldedName> names,
                                          std::string_view dosName) {
  const FoldedName* best = nullptr;
  for (const FoldedName& name : names) {
    if (!name.dosForm || !sameDosName(*name.dosForm, dosName)) continue;
    // The result does not depend on the order of the listing: with "readme.txt" and "README.TXT"
    // both present, the capitals win by byte order.
    if (!best || (name.own && !best->own) ||
        (name.own == best->own && name.hostName < best->hostName))
      best = &name;
  }
  if (!best) return std::nullopt;
  return best->hostName;
}

std::optional<std::string> chooseHostName(const std::vector<std::string>& hostNames,
                                          std::string_view dosName) {
  std::vector<FoldedName> names;
  names.reserve(hostNames.size());
  for (const std::string& name : hostNames) names.push_back(foldHostName(name));
  return chooseHostName(names, dosName);
}

bool matchesDosPattern(std::string_view pattern, std::string_view dosName) {
  const std::string want = entryForm(pattern);
  const std::string have = entryForm(dosName);
  for (std::size_t i = 0; i < want.size(); ++i) {
    // A question mark also matches the padding blank, so "A?" finds "A" as well as "AB".
    if (want[i] != '?' && want[i] != have[i]) return false;
  }
  return true;
}

}  // namespace queldar::platform
