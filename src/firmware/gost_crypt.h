#pragma once
// The GOST 28147-89 block cipher as firmware images use it: a mode combining
// simple replacement of each block with gamma with feedback, the imito, and
// generators for keys, tables and synchronisation blocks.
#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "common/guid.h"

namespace tirlo {

#pragma pack(push, 1)
// One 64-bit block: `a` is bytes 0-3 (N1), `b` bytes 4-7 (N2), little-endian.
struct TGOSTDataBlock {
  uint32_t a = 0;
  uint32_t b = 0;
  friend bool operator==(const TGOSTDataBlock&, const TGOSTDataBlock&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TGOSTDataBlock) == 8);
using PGOSTDataBlock = TGOSTDataBlock*;

// The 8 bytes of a block as devices and files hold them, and back.
std::array<uint8_t, 8> GOSTBlockBytes(const TGOSTDataBlock& block);
TGOSTDataBlock GOSTBlockFromBytes(std::span<const uint8_t, 8> bytes);

// Eight 32-bit subkeys K0-K7; as bytes, each word little-endian, K0 first.
using TGOSTKey = std::array<uint32_t, 8>;
// The packed substitution table: row i (bytes 8i..8i+7) is box i; byte j of a
// row holds entry 2j in its low and entry 2j+1 in its high four bits.
using TGOSTTable = std::array<uint8_t, 64>;

// Fills the buffer with secure random bytes; false when the source fails.
using TRandomSource = std::function<bool(std::span<uint8_t>)>;

class TGOSTCrypt {
 public:
  static constexpr size_t kBlockSize = 8;

  TGOSTCrypt();

  const TGOSTKey& Key() const { return K; }
  void SetKey(const TGOSTKey& value) { K = value; }
  const TGOSTTable& Table() const { return H; }
  void SetTable(const TGOSTTable& value);
  const TGOSTDataBlock& Synchro() const { return SY; }
  void SetSynchro(const TGOSTDataBlock& value) { SY = value; }

  // Enciphers source into dest (same size; they may be the same buffer). The
  // register starts from *sync, or from Synchro() when sync is null; with a
  // sync block given it receives the final register so a next call continues.
  void Encrypt(std::span<const uint8_t> source, std::span<uint8_t> dest,
               TGOSTDataBlock* sync = nullptr) const;
  void Decrypt(std::span<const uint8_t> source, std::span<uint8_t> dest,
               TGOSTDataBlock* sync = nullptr) const;

  // The 64-bit imito of source, starting from start (all zero by default).
  TGOSTDataBlock Imito(std::span<const uint8_t> source, const TGOSTDataBlock& start = {}) const;

  // Simple replacement of one block (32 rounds and the final exchange).
  TGOSTDataBlock EncryptBlock(TGOSTDataBlock block) const;
  TGOSTDataBlock DecryptBlock(TGOSTDataBlock block) const;
  // Simple replacement of many blocks in place, several at a time.
  void EncryptBlocks(std::span<TGOSTDataBlock> blocks) const;
  // The 16-round transform of the imito, without the final exchange.
  TGOSTDataBlock ImitoBlock(TGOSTDataBlock block) const;

  // Generators; each returns false, changing nothing, when random fails.
  bool GenerateKey(const TRandomSource& random);
  bool GenerateSynchro(const TRandomSource& random);
  bool GenerateTable(const TRandomSource& random);
  bool GenerateAll(const TRandomSource& random);

  // The unpacked table: H1[i][v] is what box i gives for input v.
  const std::array<std::array<uint8_t, 16>, 8>& UnpackedTable() const { return H1; }

 private:
  uint32_t F(uint32_t s) const;
  void BuildRoundTables();
  // The transforms on N independent blocks at once (n1 = a, n2 = b of each),
  // their rounds interleaved so the table lookups of the blocks overlap.
  template <size_t N>
  void Rounds(uint32_t (&n1)[N], uint32_t (&n2)[N], uint32_t ka, uint32_t kb) const;
  template <size_t N>
  void EncryptLanes(uint32_t (&n1)[N], uint32_t (&n2)[N]) const;
  template <size_t N>
  void DecryptLanes(uint32_t (&n1)[N], uint32_t (&n2)[N]) const;

  TGOSTKey K{};
  TGOSTTable H{};
  std::array<std::array<uint8_t, 16>, 8> H1{};
  TGOSTDataBlock SY{};
  // Boxes 2i and 2i+1 for byte i of the round input, rotated left by 11.
  std::array<std::array<uint32_t, 256>, 4> fRound{};
};

}  // namespace tirlo
