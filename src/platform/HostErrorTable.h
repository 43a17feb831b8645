// The forms a host's error number takes as a DOS failure, for the table of
// error numbers that each host keeps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ranges>

#include "platform/DosServices.h"

namespace queldar::platform::hostErrors {

constexpr DosFailure plain(std::uint16_t code) { return DosFailure{code, code}; }
constexpr DosFailure refused(std::uint16_t extended) { return DosFailure{AccessDenied, extended}; }
// A device error that would have prompted the operator; it is failed instead.
constexpr DosFailure device(std::uint16_t errorClass) {
  return DosFailure{FailOnCritical, errorClass};
}

// What a table of mappings says of a host error; one it does not name is a
// plain refusal.
template <class Table, class HostError>
DosFailure failureInTable(const Table& table, HostError hostError) {
  auto found = std::ranges::find(table, hostError, &std::ranges::range_value_t<Table>::hostError);
  return found == std::ranges::end(table) ? plain(AccessDenied) : found->failure;
}

}  // namespace queldar::platform::hostErrors
