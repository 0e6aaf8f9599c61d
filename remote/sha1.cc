/*
 * Computes SHA-1 over a byte string in one pass: sha1_digest feeds each full 64-byte block to
 * process_block, which mixes it into the five-word state, then pads the leftover bytes into one or
 * two final blocks; sha1_hex formats the resulting words. Calls share no state.
 */
#include "remote/sha1.h"

#include "base/text.h"

namespace hv {

namespace {

// Callers pass counts of 1, 5 and 30 only; the count must stay within 1 to 31 so that neither
// shift reaches 32.
uint32_t rotate_left(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// Reads the block as sixteen big-endian words, so the bytes 01 02 03 04 give w[0] = 0x01020304.
void process_block(const unsigned char* block, std::array<uint32_t, 5>* state_ptr) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = (uint32_t{block[4 * t]} << 24) | (uint32_t{block[4 * t + 1]} << 16) |
           (uint32_t{block[4 * t + 2]} << 8) | uint32_t{block[4 * t + 3]};
  }
  // Each later word is derived from four earlier ones, so all 80 are known before the rounds
  // start.
  for (int t = 16; t < 80; ++t) w[t] = rotate_left(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  std::array<uint32_t, 5>& h = *state_ptr;
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t temp = rotate_left(a, 5) + f + e + w[t] + k;
    e = d;
    d = c;
    c = rotate_left(b, 30);
    b = a;
    a = temp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

std::array<uint32_t, 5> sha1_digest(std::string_view bytes) {
  std::array<uint32_t, 5> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const size_t rest = bytes.size() % 64;
  const size_t full = bytes.size() - rest;
  for (size_t i = 0; i < full; i += 64) {
    process_block(reinterpret_cast<const unsigned char*>(bytes.data() + i), &state);
  }
  // The tail, the 0x80 marker and the 64-bit bit length fill one or two blocks.
  unsigned char tail[128] = {};
  for (size_t i = 0; i < rest; ++i) tail[i] = static_cast<unsigned char>(bytes[full + i]);
  tail[rest] = 0x80;
  // The tail needs rest + 9 bytes: 55 leftover bytes give 64 and fit one block, while 56 give 65
  // and spill into a second.
  size_t tail_length = rest + 1 + 8 <= 64 ? 64 : 128;
  uint64_t bit_count = static_cast<uint64_t>(bytes.size()) * 8;
  // Stores the length in bits big-endian in the last eight bytes, so 3 bytes give a final byte of
  // 24.
  for (int i = 0; i < 8; ++i) tail[tail_length - 1 - i] = static_cast<unsigned char>(bit_count >> (8 * i));
  for (size_t i = 0; i < tail_length; i += 64) process_block(tail + i, &state);
  return state;
}

std::string sha1_hex(std::string_view bytes) {
  std::array<uint32_t, 5> h = sha1_digest(bytes);
  // Upper case, with eight digits per word so that leading zeros are kept and the text is always
  // 40 digits.
  return format("%08X%08X%08X%08X%08X", h[0], h[1], h[2], h[3], h[4]);
}

}  // namespace hv
