#include "firmware/gost_crypt.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace tirlo {
namespace {

TGOSTDataBlock LoadBlock(const uint8_t* p, size_t n) {
  uint8_t bytes[8];
  std::memset(bytes, 0xFF, sizeof bytes);  // a short last block is filled up with 0xFF
  std::memcpy(bytes, p, n);
  TGOSTDataBlock block;
  std::memcpy(&block, bytes, sizeof block);
  return block;
}

void StoreBlock(const TGOSTDataBlock& block, uint8_t* p, size_t n) { std::memcpy(p, &block, n); }

TGOSTDataBlock Xor(const TGOSTDataBlock& x, const TGOSTDataBlock& y) {
  return {x.a ^ y.a, x.b ^ y.b};
}

void CheckSizes(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  if (dest.size() != source.size())
    throw std::invalid_argument("GOST: source and destination sizes differ");
}

}  // namespace

TGOSTCrypt::TGOSTCrypt() { SetTable(H); }

void TGOSTCrypt::SetTable(const TGOSTTable& value) {
  H = value;
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < 16; ++j)
      H1[i][j] = static_cast<uint8_t>((H[8 * i + j / 2] >> ((j % 2) * 4)) & 0x0F);
  BuildRoundTables();
}

void TGOSTCrypt::BuildRoundTables() {
  for (uint32_t t = 0; t < 4; ++t)
    for (uint32_t x = 0; x < 256; ++x) {
      uint32_t v = (uint32_t{H1[2 * t + 1][x >> 4]} << 4 | H1[2 * t][x & 0x0F]) << (8 * t);
      fRound[t][x] = std::rotl(v, 11);
    }
}

// Substitution of the eight nibbles and the rotation by 11, one lookup per byte.
inline uint32_t TGOSTCrypt::F(uint32_t s) const {
  return fRound[0][s & 0xFF] ^ fRound[1][(s >> 8) & 0xFF] ^ fRound[2][(s >> 16) & 0xFF] ^
         fRound[3][s >> 24];
}

TGOSTDataBlock TGOSTCrypt::EncryptBlock(TGOSTDataBlock block) const {
  uint32_t n1 = block.a, n2 = block.b;
  for (int pass = 0; pass < 3; ++pass) {
    n2 ^= F(n1 + K[0]); n1 ^= F(n2 + K[1]);
    n2 ^= F(n1 + K[2]); n1 ^= F(n2 + K[3]);
    n2 ^= F(n1 + K[4]); n1 ^= F(n2 + K[5]);
    n2 ^= F(n1 + K[6]); n1 ^= F(n2 + K[7]);
  }
  n2 ^= F(n1 + K[7]); n1 ^= F(n2 + K[6]);
  n2 ^= F(n1 + K[5]); n1 ^= F(n2 + K[4]);
  n2 ^= F(n1 + K[3]); n1 ^= F(n2 + K[2]);
  n2 ^= F(n1 + K[1]); n1 ^= F(n2 + K[0]);
  return {n2, n1};
}

TGOSTDataBlock TGOSTCrypt::DecryptBlock(TGOSTDataBlock block) const {
  uint32_t n1 = block.a, n2 = block.b;
  n2 ^= F(n1 + K[0]); n1 ^= F(n2 + K[1]);
  n2 ^= F(n1 + K[2]); n1 ^= F(n2 + K[3]);
  n2 ^= F(n1 + K[4]); n1 ^= F(n2 + K[5]);
  n2 ^= F(n1 + K[6]); n1 ^= F(n2 + K[7]);
  for (int pass = 0; pass < 3; ++pass) {
    n2 ^= F(n1 + K[7]); n1 ^= F(n2 + K[6]);
    n2 ^= F(n1 + K[5]); n1 ^= F(n2 + K[4]);
    n2 ^= F(n1 + K[3]); n1 ^= F(n2 + K[2]);
    n2 ^= F(n1 + K[1]); n1 ^= F(n2 + K[0]);
  }
  return {n2, n1};
}

TGOSTDataBlock TGOSTCrypt::ImitoBlock(TGOSTDataBlock block) const {
  uint32_t n1 = block.a, n2 = block.b;
  for (int pass = 0; pass < 2; ++pass) {
    n2 ^= F(n1 + K[0]); n1 ^= F(n2 + K[1]);
    n2 ^= F(n1 + K[2]); n1 ^= F(n2 + K[3]);
    n2 ^= F(n1 + K[4]); n1 ^= F(n2 + K[5]);
    n2 ^= F(n1 + K[6]); n1 ^= F(n2 + K[7]);
  }
  return {n1, n2};
}

void TGOSTCrypt::Encrypt(std::span<const uint8_t> source, std::span<uint8_t> dest,
                         TGOSTDataBlock* sync) const {
  CheckSizes(source, dest);
  TGOSTDataBlock r = sync ? *sync : SY;
  for (size_t pos = 0; pos < source.size(); pos += kBlockSize) {
    size_t n = std::min(kBlockSize, source.size() - pos);
    TGOSTDataBlock c = Xor(EncryptBlock(LoadBlock(source.data() + pos, n)), EncryptBlock(r));
    r = c;
    StoreBlock(c, dest.data() + pos, n);
  }
  if (sync) *sync = r;
}

void TGOSTCrypt::Decrypt(std::span<const uint8_t> source, std::span<uint8_t> dest,
                         TGOSTDataBlock* sync) const {
  CheckSizes(source, dest);
  TGOSTDataBlock r = sync ? *sync : SY;
  for (size_t pos = 0; pos < source.size(); pos += kBlockSize) {
    size_t n = std::min(kBlockSize, source.size() - pos);
    TGOSTDataBlock c = LoadBlock(source.data() + pos, n);
    TGOSTDataBlock x = Xor(c, EncryptBlock(r));
    r = c;
    StoreBlock(DecryptBlock(x), dest.data() + pos, n);
  }
  if (sync) *sync = r;
}

TGOSTDataBlock TGOSTCrypt::Imito(std::span<const uint8_t> source,
                                 const TGOSTDataBlock& start) const {
  TGOSTDataBlock s = start;
  for (size_t pos = 0; pos < source.size(); pos += kBlockSize) {
    size_t n = std::min(kBlockSize, source.size() - pos);
    s = ImitoBlock(Xor(s, LoadBlock(source.data() + pos, n)));
  }
  return s;
}

bool TGOSTCrypt::GenerateKey(const TRandomSource& random) {
  std::array<uint8_t, sizeof(TGOSTKey)> bytes{};
  if (!random(bytes)) return false;
  std::memcpy(K.data(), bytes.data(), bytes.size());
  return true;
}

bool TGOSTCrypt::GenerateSynchro(const TRandomSource& random) {
  std::array<uint8_t, sizeof(TGOSTDataBlock)> bytes{};
  if (!random(bytes)) return false;
  std::memcpy(&SY, bytes.data(), bytes.size());
  return true;
}

namespace {

// A uniform value below bound (at most 16) from random bytes, without bias:
// bytes at or above the largest multiple of bound are drawn again.
bool RandomBelow(const TRandomSource& random, unsigned bound, unsigned& value) {
  const unsigned limit = 256 - 256 % bound;
  uint8_t byte = 0;
  do {
    if (!random(std::span<uint8_t>(&byte, 1))) return false;
  } while (byte >= limit);
  value = byte % bound;
  return true;
}

}  // namespace

bool TGOSTCrypt::GenerateTable(const TRandomSource& random) {
  TGOSTTable table{};
  for (size_t box = 0; box < 8; ++box) {
    std::array<uint8_t, 16> perm;
    std::iota(perm.begin(), perm.end(), uint8_t{0});
    for (unsigned i = 15; i > 0; --i) {  // Fisher-Yates
      unsigned j = 0;
      if (!RandomBelow(random, i + 1, j)) return false;
      std::swap(perm[i], perm[j]);
    }
    for (size_t j = 0; j < 8; ++j)
      table[8 * box + j] = static_cast<uint8_t>(perm[2 * j] | perm[2 * j + 1] << 4);
  }
  SetTable(table);
  return true;
}

bool TGOSTCrypt::GenerateAll(const TRandomSource& random) {
  return GenerateKey(random) && GenerateSynchro(random) && GenerateTable(random);
}

}  // namespace tirlo
