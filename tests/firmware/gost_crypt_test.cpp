#include "firmware/gost_crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "firmware/firmware_error.h"
#include "firmware/gost_key_material.h"
#include "firmware/support/gcrypt_gost.h"

namespace tirlo {
namespace {

using Bytes = std::vector<uint8_t>;

TGOSTTable PackRows(const uint8_t rows[8][16]) {
  TGOSTTable t{};
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < 8; ++j) t[8 * i + j] = static_cast<uint8_t>(rows[i][2 * j] | rows[i][2 * j + 1] << 4);
  return t;
}

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TGOSTDataBlock BlockOf(const uint8_t* p) {
  TGOSTDataBlock b;
  std::memcpy(&b, p, 8);
  return b;
}

class GostCryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(1);
    auto keyBytes = RandomBytes(rng, 32);
    std::memcpy(fKeyBytes.data(), keyBytes.data(), 32);
    fCrypt.SetKey(GOSTKeyFromBytes(fKeyBytes));
    fCrypt.SetTable(PackRows(test::kTestSboxRows));
    fCrypt.SetSynchro({0x01234567, 0x89ABCDEF});
  }

  Bytes Enc(const Bytes& in, TGOSTDataBlock* sync = nullptr) {
    Bytes out(in.size());
    fCrypt.Encrypt(in, out, sync);
    return out;
  }
  Bytes Dec(const Bytes& in, TGOSTDataBlock* sync = nullptr) {
    Bytes out(in.size());
    fCrypt.Decrypt(in, out, sync);
    return out;
  }

  std::array<uint8_t, 32> fKeyBytes{};
  TGOSTCrypt fCrypt;
};

TEST_F(GostCryptTest, SetTableUnpacksBoxesAndTableReadsBack) {
  const auto table = PackRows(test::kTestSboxRows);
  EXPECT_EQ(fCrypt.Table(), table);
  for (size_t i = 0; i < 8; ++i)
    for (size_t v = 0; v < 16; ++v) EXPECT_EQ(fCrypt.UnpackedTable()[i][v], test::kTestSboxRows[i][v]);
}

// The block transform and the image mode against libgcrypt's GOST 28147.
TEST_F(GostCryptTest, BlockTransformMatchesLibgcrypt) {
  std::mt19937 rng(7);
  for (int round = 0; round < 8; ++round) {
    auto keyBytes = RandomBytes(rng, 32);
    std::array<uint8_t, 32> key;
    std::memcpy(key.data(), keyBytes.data(), 32);
    fCrypt.SetKey(GOSTKeyFromBytes(key));
    test::TGcryptGost reference(key, test::kTestSboxOid);
    ASSERT_TRUE(reference.Ok());

    const Bytes plain = RandomBytes(rng, 64);
    Bytes expected(plain.size()), back(plain.size());
    ASSERT_TRUE(reference.Encrypt(plain, expected));
    ASSERT_TRUE(reference.Decrypt(expected, back));
    ASSERT_EQ(back, plain);
    std::vector<TGOSTDataBlock> blocks;  // 8 blocks: 4 at a time; 7: the rest one by one
    for (size_t pos = 0; pos < plain.size(); pos += 8) {
      EXPECT_EQ(fCrypt.EncryptBlock(BlockOf(&plain[pos])), BlockOf(&expected[pos]));
      EXPECT_EQ(fCrypt.DecryptBlock(BlockOf(&expected[pos])), BlockOf(&plain[pos]));
      blocks.push_back(BlockOf(&plain[pos]));
    }
    if (round % 2) blocks.pop_back();
    fCrypt.EncryptBlocks(blocks);
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i], BlockOf(&expected[8 * i]));
  }
}

TEST_F(GostCryptTest, ImageModeMatchesOneBuiltFromLibgcryptBlocks) {
  test::TGcryptGost reference(fKeyBytes, test::kTestSboxOid);
  ASSERT_TRUE(reference.Ok());
  std::mt19937 rng(3);
  for (size_t size : {size_t{8}, size_t{64}, size_t{57088}, size_t{13}}) {
    const Bytes plain = RandomBytes(rng, size);
    // C = E(P) xor E(R), R = C; a short last block is filled up with 0xFF.
    Bytes padded = plain;
    padded.resize((size + 7) / 8 * 8, 0xFF);
    Bytes expected(padded.size());
    uint8_t r[8];
    std::memcpy(r, &fCrypt.Synchro(), 8);
    for (size_t pos = 0; pos < padded.size(); pos += 8) {
      uint8_t x[8], g[8];
      ASSERT_TRUE(reference.Encrypt({&padded[pos], 8}, x));
      ASSERT_TRUE(reference.Encrypt(r, g));
      for (int k = 0; k < 8; ++k) expected[pos + k] = r[k] = x[k] ^ g[k];
    }
    expected.resize(size);
    EXPECT_EQ(Enc(plain), expected) << "size " << size;
  }
}

TEST_F(GostCryptTest, DecryptInvertsEncryptForEveryMultipleOfEight) {
  std::mt19937 rng(5);
  const Bytes data = RandomBytes(rng, 57088);
  for (size_t size = 0; size <= 512; size += 8) {
    Bytes plain(data.begin(), data.begin() + static_cast<long>(size));
    EXPECT_EQ(Dec(Enc(plain)), plain) << "size " << size;
  }
  EXPECT_EQ(Dec(Enc(data)), data);
}

TEST_F(GostCryptTest, WorksInPlace) {
  std::mt19937 rng(6);
  const Bytes plain = RandomBytes(rng, 96);
  Bytes buffer = plain;
  fCrypt.Encrypt(buffer, buffer);
  EXPECT_EQ(buffer, Enc(plain));
  fCrypt.Decrypt(buffer, buffer);
  EXPECT_EQ(buffer, plain);
}

TEST_F(GostCryptTest, ChainedCallsEqualOneCallAndSyncReceivesFinalRegister) {
  std::mt19937 rng(8);
  const Bytes plain = RandomBytes(rng, 16);
  const TGOSTDataBlock start{0xDEADBEEF, 0x0BADF00D};

  TGOSTDataBlock whole = start;
  const Bytes once = Enc(plain, &whole);
  TGOSTDataBlock chained = start;
  Bytes first = Enc(Bytes(plain.begin(), plain.begin() + 8), &chained);
  Bytes second = Enc(Bytes(plain.begin() + 8, plain.end()), &chained);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, once);
  EXPECT_EQ(chained, whole);
  EXPECT_EQ(whole, BlockOf(&once[8]));  // the register is the last ciphertext block

  TGOSTDataBlock back = start;
  Bytes p1 = Dec(Bytes(once.begin(), once.begin() + 8), &back);
  Bytes p2 = Dec(Bytes(once.begin() + 8, once.end()), &back);
  p1.insert(p1.end(), p2.begin(), p2.end());
  EXPECT_EQ(p1, plain);
}

TEST_F(GostCryptTest, WithoutSyncStartsFromSynchroAndLeavesItUnchanged) {
  const Bytes plain(24, 0x5A);
  const TGOSTDataBlock synchro = fCrypt.Synchro();
  const Bytes a = Enc(plain);
  EXPECT_EQ(fCrypt.Synchro(), synchro);
  EXPECT_EQ(Enc(plain), a);
  TGOSTDataBlock given = synchro;
  EXPECT_EQ(Enc(plain, &given), a);
}

TEST_F(GostCryptTest, FirstBlockDependsOnDataAndSynchroOneSynchroBitChangesEveryBlock) {
  const Bytes plain(64, 0);
  const Bytes base = Enc(plain);
  Bytes other = plain;
  other[0] ^= 1;
  const Bytes otherCipher = Enc(other);
  EXPECT_NE(BlockOf(&otherCipher[0]), BlockOf(&base[0]));

  TGOSTDataBlock flipped = fCrypt.Synchro();
  flipped.b ^= 0x80000000;
  const Bytes changed = Enc(plain, &flipped);
  for (size_t pos = 0; pos < plain.size(); pos += 8)
    EXPECT_NE(BlockOf(&changed[pos]), BlockOf(&base[pos])) << "block " << pos / 8;
}

TEST_F(GostCryptTest, ShortLastBlockIsFilledWithFF) {
  Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  Bytes padded = plain;
  padded.resize(16, 0xFF);
  const Bytes full = Enc(padded);
  EXPECT_EQ(Enc(plain), Bytes(full.begin(), full.begin() + 11));
}

TEST_F(GostCryptTest, Imito) {
  const Bytes block = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(fCrypt.Imito(block), fCrypt.ImitoBlock(BlockOf(block.data())));
  const TGOSTDataBlock start{11, 22};
  EXPECT_EQ(fCrypt.Imito({}, start), start);

  // Two blocks chain through the exclusive-or; a short block is filled with 0xFF.
  const Bytes three = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  TGOSTDataBlock s = fCrypt.ImitoBlock(BlockOf(three.data()));
  const uint8_t tail[8] = {9, 10, 11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  TGOSTDataBlock t = BlockOf(tail);
  s = fCrypt.ImitoBlock({s.a ^ t.a, s.b ^ t.b});
  EXPECT_EQ(fCrypt.Imito(three), s);

  // Starting from ISrc continues a computation split at a block boundary.
  const Bytes data(40, 0x33);
  const auto head = fCrypt.Imito(std::span(data).first(16));
  EXPECT_EQ(fCrypt.Imito(std::span(data).subspan(16), head), fCrypt.Imito(data));
}

// libgcrypt's imito MAC delivers the low 32 bits of the same value for inputs
// of two or more whole blocks.
TEST_F(GostCryptTest, ImitoMatchesLibgcryptMac) {
  gcry_mac_hd_t mac = nullptr;
  ASSERT_EQ(gcry_mac_open(&mac, GCRY_MAC_GOST28147_IMIT, 0, nullptr), 0u);
  ASSERT_EQ(gcry_mac_ctl(mac, GCRYCTL_SET_SBOX, const_cast<char*>(test::kTestSboxOid), 0), 0u);
  ASSERT_EQ(gcry_mac_setkey(mac, fKeyBytes.data(), fKeyBytes.size()), 0u);
  std::mt19937 rng(9);
  const Bytes data = RandomBytes(rng, 64);
  ASSERT_EQ(gcry_mac_write(mac, data.data(), data.size()), 0u);
  uint8_t out[8] = {};
  size_t len = sizeof out;
  ASSERT_EQ(gcry_mac_read(mac, out, &len), 0u);
  gcry_mac_close(mac);
  const TGOSTDataBlock ours = fCrypt.Imito(data);
  ASSERT_GE(len, 4u);
  uint32_t theirs = 0;
  std::memcpy(&theirs, out, 4);
  EXPECT_EQ(theirs, ours.a);
}

// A deterministic stand-in for the random source.
struct TCountingSource {
  uint8_t next = 0;
  bool operator()(std::span<uint8_t> out) {
    for (auto& b : out) b = next++;
    return true;
  }
};

TEST_F(GostCryptTest, GeneratorsUseTheRandomSource) {
  TGOSTCrypt crypt;
  ASSERT_TRUE(crypt.GenerateKey(TCountingSource{}));
  EXPECT_EQ(crypt.Key()[0], 0x03020100u);
  EXPECT_EQ(crypt.Key()[7], 0x1F1E1D1Cu);
  ASSERT_TRUE(crypt.GenerateSynchro(TCountingSource{8}));
  EXPECT_EQ(crypt.Synchro(), (TGOSTDataBlock{0x0B0A0908, 0x0F0E0D0C}));

  std::mt19937 rng(11);
  auto random = [&](std::span<uint8_t> out) {
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return true;
  };
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(crypt.GenerateTable(random));
    EXPECT_TRUE(IsPermutationTable(crypt.Table()));
    for (const auto& box : crypt.UnpackedTable()) {
      std::array<int, 16> seen{};
      for (uint8_t v : box) ++seen[v];
      EXPECT_EQ(seen, (std::array<int, 16>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    }
  }
}

TEST_F(GostCryptTest, FailingRandomSourceChangesNothing) {
  auto failing = [](std::span<uint8_t>) { return false; };
  const TGOSTCrypt before = fCrypt;
  EXPECT_FALSE(fCrypt.GenerateKey(failing));
  EXPECT_FALSE(fCrypt.GenerateSynchro(failing));
  EXPECT_FALSE(fCrypt.GenerateTable(failing));
  EXPECT_FALSE(fCrypt.GenerateAll(failing));
  int calls = 0;  // fails after the key: GenerateAll still changes nothing
  EXPECT_FALSE(fCrypt.GenerateAll([&](std::span<uint8_t> out) {
    std::fill(out.begin(), out.end(), uint8_t{0xAA});
    return ++calls == 1;
  }));
  EXPECT_EQ(fCrypt.Key(), before.Key());
  EXPECT_EQ(fCrypt.Table(), before.Table());
  EXPECT_EQ(fCrypt.Synchro(), before.Synchro());
}

TEST(GostKeyMaterialTest, KeyAndTableFilesRoundTripAndRejectWrongSizes) {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  const TGOSTKey key = GOSTKeyFromBytes(bytes);
  EXPECT_EQ(key[0], 0x03020100u);
  EXPECT_EQ(GOSTKeyToBytes(key), bytes);
  EXPECT_THROW(GOSTKeyFromBytes(std::span(bytes).first(31)), TFirmwareError);
  EXPECT_THROW(GOSTTableFromBytes(bytes), TFirmwareError);
  const auto table = PackRows(test::kTestSboxRows);
  EXPECT_EQ(GOSTTableFromBytes(table), table);
  EXPECT_TRUE(IsPermutationTable(table));
  EXPECT_FALSE(IsPermutationTable(TGOSTTable{}));
}

}  // namespace
}  // namespace tirlo
