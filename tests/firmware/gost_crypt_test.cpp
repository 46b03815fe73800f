#include "firmware/gost_crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "firmware/firmware_error.h"
#include "firmware/gost_key_material.h"
#include "firmware/support/gost_crypt_fixture.h"

namespace tirlo {
namespace {

using test::Bytes;
using test::GostCryptTest;
using test::RandomBytes;
using test::BlockOf;
using test::PackRows;

TEST_F(GostCryptTest, SetTableUnpacksBoxesAndTableReadsBack) {
  const auto table = PackRows(test::kTestSboxRows);
  EXPECT_EQ(fCrypt.Table(), table);
  for (size_t i = 0; i < 8; ++i)
    for (size_t v = 0; v < 16; ++v) EXPECT_EQ(fCrypt.UnpackedTable()[i][v], test::kTestSboxRows[i][v]);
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
