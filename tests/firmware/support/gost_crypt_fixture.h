/*
 * Gives a test a ready TGOSTCrypt and two short calls, Enc and Dec, that return their result as a
 * new byte vector of the input's size. SetUp runs before each test, so a synchro changed by one
 * test does not reach the next.
 */
#pragma once
// The cipher tests' fixture: a key drawn from a seeded generator, the test
// substitution table and a fixed synchro, and helpers for byte blocks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "firmware/gost_crypt.h"
#include "firmware/gost_key_material.h"
#include "firmware/support/firmware_fixtures.h"
#include "firmware/support/test_sbox.h"

namespace tirlo::test {

// Packs two table entries to a byte, the even column in the low nibble: row 0 begins 4, 10, so the
// first byte is 0xA4.
inline TGOSTTable PackRows(const uint8_t rows[8][16]) {
  TGOSTTable t{};
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < 8; ++j) t[8 * i + j] = static_cast<uint8_t>(rows[i][2 * j] | rows[i][2 * j + 1] << 4);
  return t;
}

inline Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

inline TGOSTDataBlock BlockOf(const uint8_t* p) {
  TGOSTDataBlock b;
  std::memcpy(&b, p, 8);
  return b;
}

class GostCryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The standard fixes the output of mt19937 for a given seed, so the key is the same on each
    // run.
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

}  // namespace tirlo::test
