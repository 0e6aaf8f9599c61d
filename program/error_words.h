// Words for the user about a failure: one table that gives each error
// number a user can meet its meaning and what to try. The login messages
// take their words from it, and the man page's table of error numbers is
// generated from it, so the two never disagree.
//
// Pure functions over a constant table; any thread.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace hv {

// One row: the number as messages show it and what it means. The texts
// are English (marked for the catalogue); "{server}" in a hint stands for
// the server's address with the other scheme.
struct ErrorWords {
  int code;            // as shown: negative, e.g. -12157; HTTP statuses are positive
  const char* reason;  // why, in words
  const char* hint;    // what to try
};

// The rows in the order of the man page.
const std::vector<ErrorWords>& error_table();

// The row of a failed status; a generic row when the table has none.
ErrorWords words_for(const Status& status);

// "Why: reason.\nWhat to try: hint." in the user's language, with {server} replaced by
// other_address (the server's address with the other protocol).
std::string explain(const Status& status, const std::string& other_address);

}  // namespace hv
