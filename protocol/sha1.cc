/*
 * Computes SHA-1. Sha1Digest feeds every full 64-byte block of the input to ProcessBlock, then
 * pads the remaining bytes into one or two more blocks, and Sha1Hex formats the five resulting
 * words. The state array is the only thing carried from one block to the next.
 */
#include "protocol/sha1.h"

#include "startup/text_util.h"

namespace {

// Called only with 1, 5 and 30 bits, so both shifts stay between 1 and 31.
uint32_t RotateLeft(uint32_t a_nValue, int a_nBits) {
  return (a_nValue << a_nBits) | (a_nValue >> (32 - a_nBits));
}

void ProcessBlock(const unsigned char* a_pBlock, std::array<uint32_t, 5>* a_pState) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    // Each word is read big-endian from four consecutive bytes.
    w[t] = (uint32_t{a_pBlock[4 * t]} << 24) | (uint32_t{a_pBlock[4 * t + 1]} << 16) |
           (uint32_t{a_pBlock[4 * t + 2]} << 8) | uint32_t{a_pBlock[4 * t + 3]};
  }
  for (int t = 16; t < 80; ++t) w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  std::array<uint32_t, 5>& h = *a_pState;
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
    uint32_t nTemp = RotateLeft(a, 5) + f + e + w[t] + k;
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = nTemp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

std::array<uint32_t, 5> Sha1Digest(std::string_view a_szBytes) {
  std::array<uint32_t, 5> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const size_t nRest = a_szBytes.size() % 64;
  const size_t nFull = a_szBytes.size() - nRest;
  for (size_t i = 0; i < nFull; i += 64) {
    ProcessBlock(reinterpret_cast<const unsigned char*>(a_szBytes.data() + i), &state);
  }
  // The tail, the 0x80 marker and the 64-bit bit length fill one or two blocks.
  unsigned char tail[128] = {};
  for (size_t i = 0; i < nRest; ++i) tail[i] = static_cast<unsigned char>(a_szBytes[nFull + i]);
  tail[nRest] = 0x80;
  // Example: 55 remaining bytes plus the marker and eight length bytes fill 64 exactly, which is
  // one block; 56 need 65, which makes two. An empty input gives one block holding only the marker
  // and a zero length.
  size_t nTailLen = nRest + 1 + 8 <= 64 ? 64 : 128;
  uint64_t nBits = static_cast<uint64_t>(a_szBytes.size()) * 8;
  // The bit length goes big-endian into the last eight bytes of the padding.
  for (int i = 0; i < 8; ++i) tail[nTailLen - 1 - i] = static_cast<unsigned char>(nBits >> (8 * i));
  for (size_t i = 0; i < nTailLen; i += 64) ProcessBlock(tail + i, &state);
  return state;
}

std::string Sha1Hex(std::string_view a_szBytes) {
  std::array<uint32_t, 5> h = Sha1Digest(a_szBytes);
  return FormatText("%08X%08X%08X%08X%08X", h[0], h[1], h[2], h[3], h[4]);
}
