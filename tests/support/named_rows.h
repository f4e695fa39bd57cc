// SPDX-License-Identifier: MIT
// Rows of a case table print as their names in test listings and failures: any row type with a
// `name` member, in the unnamed namespace of the test file that includes this.
#pragma once

#include <concepts>
#include <ostream>
#include <string_view>

namespace {

// Found by argument-dependent lookup for the test file's own rows, and preferred over the
// toolkit's byte dump for being the more constrained.
template <typename Row>
requires requires(const Row& row)
{
    {
        row.name
        } -> std::convertible_to<std::string_view>;
}
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

} // namespace
