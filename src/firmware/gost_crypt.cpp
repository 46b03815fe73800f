/*
 * Implements the GOST block cipher with a replaceable substitution table, a chained mode for byte
 * buffers, the imito checksum and random generation of key material. SetTable expands the packed
 * table into lookup tables, which F reads in every round. Rounds is the shared core: the
 * encrypting, decrypting and imito transforms differ in key order, number of rounds and the final
 * exchange. The lane templates run independent blocks side by side without changing the result.
 */
#include "firmware/gost_crypt.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <stdexcept>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace tirlo {
namespace {

// n must be 1 to 8. With n = 3, only three bytes are read from p and the other five stay 0xFF.
TGOSTDataBlock LoadBlock(const uint8_t* p, size_t n) {
  std::array<uint8_t, 8> bytes;
  bytes.fill(0xFF);  // a short last block is filled up with 0xFF
  std::copy_n(p, n, bytes.begin());
  return GOSTBlockFromBytes(bytes);
}

void StoreBlock(const TGOSTDataBlock& block, uint8_t* p, size_t n) { std::copy_n(GOSTBlockBytes(block).begin(), n, p); }

TGOSTDataBlock Xor(const TGOSTDataBlock& x, const TGOSTDataBlock& y) {
  return {x.a ^ y.a, x.b ^ y.b};
}

// The loops index dest with positions taken from source, so unequal sizes would run past the
// shorter buffer.
void CheckSizes(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  if (dest.size() != source.size())
    throw std::invalid_argument("GOST: source and destination sizes differ");
}

}  // namespace

std::array<uint8_t, 8> GOSTBlockBytes(const TGOSTDataBlock& block) {
  std::array<uint8_t, 8> bytes{};
  TByteWriter writer(bytes);
  writer.WriteLong(block.a);
  writer.WriteLong(block.b);
  return bytes;
}

TGOSTDataBlock GOSTBlockFromBytes(std::span<const uint8_t, 8> bytes) {
  TByteReader reader(bytes);
  uint32_t a = 0, b = 0;
  reader.ReadLong(a);
  reader.ReadLong(b);
  return {a, b};
}

// Expands the table H starts with, so that F has its lookups before anyone calls SetTable. The
// argument aliases H, which is harmless because it is assigned to itself.
TGOSTCrypt::TGOSTCrypt() { SetTable(H); }

void TGOSTCrypt::SetTable(const TGOSTTable& value) {
  H = value;
  // Each byte of H packs two entries, the low nibble first: 0x4A in H[0] gives H1[0][0] = 0xA and
  // H1[0][1] = 4.
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < 16; ++j)
      H1[i][j] = static_cast<uint8_t>((H[8 * i + j / 2] >> ((j % 2) * 4)) & 0x0F);
  BuildRoundTables();
}

void TGOSTCrypt::BuildRoundTables() {
  for (uint32_t t = 0; t < 4; ++t)
    for (uint32_t x = 0; x < 256; ++x) {
      // Byte t of the word uses boxes 2t and 2t + 1. For t = 1 and x = 0x3C, box 2 replaces the C
      // and box 3 the 3, and the pair moves to bits 8-15 before the rotation. The four tables fill
      // separate bits, so F can join them with xor.
      uint32_t v = (uint32_t{H1[2 * t + 1][x >> 4]} << 4 | H1[2 * t][x & 0x0F]) << (8 * t);
      fRound[t][x] = std::rotl(v, 11);
    }
}

// Substitution of the eight nibbles and the rotation by 11, one lookup per byte.
inline uint32_t TGOSTCrypt::F(uint32_t s) const {
  return fRound[0][s & 0xFF] ^ fRound[1][(s >> 8) & 0xFF] ^ fRound[2][(s >> 16) & 0xFF] ^
         fRound[3][s >> 24];
}

// Two rounds on every lane: new a = F(a + k) xor b, new b = a, kept in place
// by alternating which word takes the result.
template <size_t N>
inline void TGOSTCrypt::Rounds(uint32_t (&n1)[N], uint32_t (&n2)[N], uint32_t ka,
                               uint32_t kb) const {
  // The second loop must follow the first, since it reads the n2 values just changed. The key
  // addition wraps modulo 2^32.
  for (size_t j = 0; j < N; ++j) n2[j] ^= F(n1[j] + ka);
  for (size_t j = 0; j < N; ++j) n1[j] ^= F(n2[j] + kb);
}

// K0..K7 three times, then K7..K0; the caller does the final exchange.
template <size_t N>
inline void TGOSTCrypt::EncryptLanes(uint32_t (&n1)[N], uint32_t (&n2)[N]) const {
  for (int pass = 0; pass < 3; ++pass) {
    Rounds(n1, n2, K[0], K[1]);
    Rounds(n1, n2, K[2], K[3]);
    Rounds(n1, n2, K[4], K[5]);
    Rounds(n1, n2, K[6], K[7]);
  }
  Rounds(n1, n2, K[7], K[6]);
  Rounds(n1, n2, K[5], K[4]);
  Rounds(n1, n2, K[3], K[2]);
  Rounds(n1, n2, K[1], K[0]);
}

// K0..K7 once, then K7..K0 three times.
template <size_t N>
inline void TGOSTCrypt::DecryptLanes(uint32_t (&n1)[N], uint32_t (&n2)[N]) const {
  // The exact reverse of the key order in EncryptLanes; together with the exchange in DecryptBlock
  // this undoes the 32 rounds one by one.
  Rounds(n1, n2, K[0], K[1]);
  Rounds(n1, n2, K[2], K[3]);
  Rounds(n1, n2, K[4], K[5]);
  Rounds(n1, n2, K[6], K[7]);
  for (int pass = 0; pass < 3; ++pass) {
    Rounds(n1, n2, K[7], K[6]);
    Rounds(n1, n2, K[5], K[4]);
    Rounds(n1, n2, K[3], K[2]);
    Rounds(n1, n2, K[1], K[0]);
  }
}

TGOSTDataBlock TGOSTCrypt::EncryptBlock(TGOSTDataBlock block) const {
  uint32_t n1[1] = {block.a}, n2[1] = {block.b};
  EncryptLanes(n1, n2);
  // The swapped words are the final exchange that EncryptLanes leaves to its caller; DecryptBlock
  // relies on it.
  return {n2[0], n1[0]};
}

TGOSTDataBlock TGOSTCrypt::DecryptBlock(TGOSTDataBlock block) const {
  uint32_t n1[1] = {block.a}, n2[1] = {block.b};
  DecryptLanes(n1, n2);
  return {n2[0], n1[0]};
}

void TGOSTCrypt::EncryptBlocks(std::span<TGOSTDataBlock> blocks) const {
  constexpr size_t kLanes = 4;
  size_t i = 0;
  // Ten blocks make two groups of four and two single blocks. Each block is enciphered on its own,
  // without chaining, so the grouping does not affect the result.
  for (; i + kLanes <= blocks.size(); i += kLanes) {
    uint32_t n1[kLanes], n2[kLanes];
    for (size_t j = 0; j < kLanes; ++j) n1[j] = blocks[i + j].a, n2[j] = blocks[i + j].b;
    EncryptLanes(n1, n2);
    for (size_t j = 0; j < kLanes; ++j) blocks[i + j] = {n2[j], n1[j]};
  }
  for (; i < blocks.size(); ++i) blocks[i] = EncryptBlock(blocks[i]);
}

TGOSTDataBlock TGOSTCrypt::ImitoBlock(TGOSTDataBlock block) const {
  uint32_t n1[1] = {block.a}, n2[1] = {block.b};
  for (int pass = 0; pass < 2; ++pass) {
    Rounds(n1, n2, K[0], K[1]);
    Rounds(n1, n2, K[2], K[3]);
    Rounds(n1, n2, K[4], K[5]);
    Rounds(n1, n2, K[6], K[7]);
  }
  // Sixteen rounds with K0..K7 twice, and no exchange: the words are returned in place, unlike in
  // EncryptBlock.
  return {n1[0], n2[0]};
}

void TGOSTCrypt::Encrypt(std::span<const uint8_t> source, std::span<uint8_t> dest,
                         TGOSTDataBlock* sync) const {
  CheckSizes(source, dest);
  // Without sync the chain starts from SY, which stays unchanged. With it, the last ciphertext
  // block is handed back, so a further call can continue the chain if the length so far is a
  // multiple of 8.
  TGOSTDataBlock r = sync ? *sync : SY;
  for (size_t pos = 0; pos < source.size(); pos += kBlockSize) {
    const size_t n = std::min(kBlockSize, source.size() - pos);
    const TGOSTDataBlock p = LoadBlock(source.data() + pos, n);
    // E(P) and the keystream block E(R) side by side.
    uint32_t n1[2] = {p.a, r.a}, n2[2] = {p.b, r.b};
    EncryptLanes(n1, n2);
    // The ciphertext block is E(P) xor E(R), and it becomes the R of the next block. That
    // dependence is why only these two transforms can be paired here.
    r = {n2[0] ^ n2[1], n1[0] ^ n1[1]};
    StoreBlock(r, dest.data() + pos, n);
  }
  if (sync) *sync = r;
}

void TGOSTCrypt::Decrypt(std::span<const uint8_t> source, std::span<uint8_t> dest,
                         TGOSTDataBlock* sync) const {
  CheckSizes(source, dest);
  TGOSTDataBlock r = sync ? *sync : SY;
  size_t pos = 0;
  // Two blocks at a time: their keystream blocks E(R) come from ciphertext
  // known in advance, so both transforms of each kind run side by side.
  for (; pos + 2 * kBlockSize <= source.size(); pos += 2 * kBlockSize) {
    const TGOSTDataBlock c0 = LoadBlock(source.data() + pos, kBlockSize);
    const TGOSTDataBlock c1 = LoadBlock(source.data() + pos + kBlockSize, kBlockSize);
    // Lane 0 makes the keystream for c0 from r, lane 1 the one for c1 from c0. The results are
    // used with g1 and g2 exchanged, as in EncryptBlock.
    uint32_t g1[2] = {r.a, c0.a}, g2[2] = {r.b, c0.b};
    EncryptLanes(g1, g2);
    uint32_t x1[2] = {c0.a ^ g2[0], c1.a ^ g2[1]}, x2[2] = {c0.b ^ g1[0], c1.b ^ g1[1]};
    DecryptLanes(x1, x2);
    // Both ciphertext blocks were loaded before this store, so source and dest may be the same
    // buffer.
    StoreBlock({x2[0], x1[0]}, dest.data() + pos, kBlockSize);
    StoreBlock({x2[1], x1[1]}, dest.data() + pos + kBlockSize, kBlockSize);
    r = c1;
  }
  // Takes what the pairs leave: for 24 bytes, the pair loop handles 16 and this one the last 8.
  for (; pos < source.size(); pos += kBlockSize) {
    const size_t n = std::min(kBlockSize, source.size() - pos);
    const TGOSTDataBlock c = LoadBlock(source.data() + pos, n);
    const TGOSTDataBlock x = Xor(c, EncryptBlock(r));
    r = c;
    StoreBlock(DecryptBlock(x), dest.data() + pos, n);
  }
  if (sync) *sync = r;
}

TGOSTDataBlock TGOSTCrypt::Imito(std::span<const uint8_t> source,
                                 const TGOSTDataBlock& start) const {
  // Every block is mixed into the running value before the next transform, so block order matters.
  // An empty source returns start unchanged.
  TGOSTDataBlock s = start;
  for (size_t pos = 0; pos < source.size(); pos += kBlockSize) {
    size_t n = std::min(kBlockSize, source.size() - pos);
    s = ImitoBlock(Xor(s, LoadBlock(source.data() + pos, n)));
  }
  return s;
}

bool TGOSTCrypt::GenerateKey(const TRandomSource& random) {
  std::array<uint8_t, sizeof(TGOSTKey)> bytes{};
  // The bytes go to a local buffer first, so a failing source leaves K as it was.
  if (!random(bytes)) return false;
  TByteReader reader(bytes);
  for (uint32_t& word : K) reader.ReadLong(word);
  return true;
}

bool TGOSTCrypt::GenerateSynchro(const TRandomSource& random) {
  std::array<uint8_t, sizeof(TGOSTDataBlock)> bytes{};
  if (!random(bytes)) return false;
  SY = GOSTBlockFromBytes(bytes);
  return true;
}

namespace {

// A uniform value below bound (at most 16) from random bytes, without bias:
// bytes at or above the largest multiple of bound are drawn again.
bool RandomBelow(const TRandomSource& random, unsigned bound, unsigned& value) {
  // For bound 10 the limit is 250, so bytes 250-255 are redrawn and each remainder has 25 source
  // bytes. For bound 16 it is 256 and nothing is redrawn.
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
  // Built aside and installed by one SetTable at the end, so a failure midway leaves the current
  // table and its lookups matching.
  TGOSTTable table{};
  for (size_t box = 0; box < 8; ++box) {
    std::array<uint8_t, 16> perm;
    std::iota(perm.begin(), perm.end(), uint8_t{0});
    // Swapping within 0..15 keeps each box a permutation, so no two nibbles are replaced by the
    // same value.
    for (unsigned i = 15; i > 0; --i) {  // Fisher-Yates
      unsigned j = 0;
      if (!RandomBelow(random, i + 1, j)) return false;
      std::swap(perm[i], perm[j]);
    }
    // Packs the low nibble first, as SetTable unpacks it: entries 5 and 12 become 0xC5.
    for (size_t j = 0; j < 8; ++j)
      table[8 * box + j] = static_cast<uint8_t>(perm[2 * j] | perm[2 * j + 1] << 4);
  }
  SetTable(table);
  return true;
}

bool TGOSTCrypt::GenerateAll(const TRandomSource& random) {
  // Works on a copy, so that if the table fails after the key succeeded, this object keeps its old
  // key, synchro block and table together.
  TGOSTCrypt fresh = *this;
  if (!fresh.GenerateKey(random) || !fresh.GenerateSynchro(random) || !fresh.GenerateTable(random))
    return false;
  *this = fresh;
  return true;
}

}  // namespace tirlo
