// SHA-1 (FIPS 180-1) of a byte string, for the login's password proof.
// Pure function; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The five 32-bit digest words of the bytes.
std::array<uint32_t, 5> Sha1Digest(std::string_view a_szBytes);

// The digest as 40 upper-case hexadecimal digits, most significant first.
std::string Sha1Hex(std::string_view a_szBytes);
