// SHA-1 (FIPS 180-1) of a byte string, for the login's password proof.
// Pure function; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hv {

// The five 32-bit digest words of the bytes.
std::array<uint32_t, 5> sha1_digest(std::string_view bytes);

// The digest as 40 upper-case hexadecimal digits, most significant first.
std::string sha1_hex(std::string_view bytes);

}  // namespace hv
