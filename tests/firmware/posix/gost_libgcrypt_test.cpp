// Our cipher against libgcrypt's GOST 28147, an independent implementation
// (Debian has libgcrypt only for Linux).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "firmware/support/gcrypt_gost.h"
#include "firmware/support/gost_crypt_fixture.h"

namespace tirlo {
namespace {

using test::BlockOf;
using test::Bytes;
using test::GostCryptTest;
using test::RandomBytes;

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

}  // namespace
}  // namespace tirlo
