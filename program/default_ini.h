// The hostvolume.ini that the first start writes: every key with its
// default and a comment in the user's language. Pure function.
#pragma once

#include <string>

namespace hv {

std::string default_ini_file_text();

}  // namespace hv
