// Firmware hot paths: enciphering a main memory, the imito, the image
// checksum, loading the embedded set, and the block transform beside
// libgcrypt's GOST 28147 on the same key and table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "firmware/gost_crypt.h"
#include "firmware/gost_key_material.h"
#include "firmware/support/gcrypt_gost.h"
#include "firmware/tirlo_usb_firmware.h"
#include "firmware/tirlo_usb_firmware_collection.h"
#include "platform/embedded_resource.h"

namespace {

using namespace tirlo;

constexpr size_t kMainSize = sizeof(TMSP430MainMemory);
// A multiple of the 8-byte block: 32768 / 8 = 4096 blocks. EcbOurs and the one-by-one loop both
// rely on this, since neither handles a partial block at the end.
constexpr size_t kEcbBytes = 32 * 1024;

std::array<uint8_t, 32> KeyBytes() {
  std::array<uint8_t, 32> key;
  // The cast keeps the low eight bits, so the sequence wraps: i = 6 gives 233, i = 7 gives 270,
  // stored as 14. The key is the same on each call, which lets MakeCrypt and the libgcrypt object
  // be built separately and still agree.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 37 + 11);
  return key;
}

TGOSTCrypt MakeCrypt() {
  TGOSTTable table{};
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < 8; ++j) {
      const uint8_t* row = test::kTestSboxRows[i];
      // Packs two neighbouring 4-bit entries into one byte, the even column in the low half:
      // entries 4 and 10 become 0xA4. Eight bytes per row put row i at table[8 * i].
      table[8 * i + j] = static_cast<uint8_t>(row[2 * j] | row[2 * j + 1] << 4);
    }
  TGOSTCrypt crypt;
  crypt.SetKey(GOSTKeyFromBytes(KeyBytes()));
  crypt.SetTable(table);
  crypt.SetSynchro({0x12345678, 0x9ABCDEF0});
  return crypt;
}

std::vector<uint8_t> Data(size_t n) {
  // The fixed seed gives the same bytes on each call, so runs work on equal input and results can
  // be compared.
  std::mt19937 rng(1);
  std::vector<uint8_t> data(n);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

void BM_EncryptMainMemory(benchmark::State& state) {
  const TGOSTCrypt crypt = MakeCrypt();
  const auto plain = Data(kMainSize);
  // Sized before the timed loop, so that this buffer's allocation stays out of the figure.
  std::vector<uint8_t> out(kMainSize);
  for (auto _ : state) {
    crypt.Encrypt(plain, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMainSize));
}
BENCHMARK(BM_EncryptMainMemory);

void BM_ImitoMainMemory(benchmark::State& state) {
  const TGOSTCrypt crypt = MakeCrypt();
  // Only kCheckedSize bytes go into the imito, not the kMainSize that the encryption benchmark
  // uses; the rate below follows plain.size().
  const auto plain = Data(TMSP430MainMemory::kCheckedSize);
  for (auto _ : state) benchmark::DoNotOptimize(crypt.Imito(plain));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_ImitoMainMemory);

void BM_ImageChecksum(benchmark::State& state) {
  auto fw = std::make_unique<TMSP430Firmware>();
  const auto bytes = Data(sizeof *fw);
  std::memcpy(fw.get(), bytes.data(), bytes.size());
  for (auto _ : state) benchmark::DoNotOptimize(FirmwareChecksum(*fw));
  // The rate counts the size of the crypted container, although the random fill above covers the
  // whole TMSP430Firmware object.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeof(TMSP430CryptedBinaryContainer)));
}
BENCHMARK(BM_ImageChecksum);

void BM_LoadEmbeddedSet(benchmark::State& state) {
  const auto bytes = FindEmbeddedResource("FWCOLLECTION");
  if (!bytes) {
    state.SkipWithError("no embedded set");
    return;
  }
  for (auto _ : state) {
    // A fresh collection each round, so its construction and destruction are timed along with the
    // load.
    TTirloUsbFirmwareCollection set;
    set.LoadFromResource(*bytes);
    benchmark::DoNotOptimize(set.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes->size()));
}
BENCHMARK(BM_LoadEmbeddedSet)->Unit(benchmark::kMillisecond);

// Simple replacement over a buffer, several blocks at a time.
void EcbOurs(const TGOSTCrypt& crypt, const std::vector<uint8_t>& in, std::vector<TGOSTDataBlock>& out) {
  // EncryptBlocks works in place, so the input is copied first and the copy is part of the
  // measured time. The caller must size `out` to hold in.size() bytes; the copy does not grow it.
  std::memcpy(out.data(), in.data(), in.size());
  crypt.EncryptBlocks(out);
}

void BM_BlockTransformOurs(benchmark::State& state) {
  const TGOSTCrypt crypt = MakeCrypt();
  const auto in = Data(kEcbBytes);
  std::vector<TGOSTDataBlock> out(kEcbBytes / 8);
  for (auto _ : state) {
    EcbOurs(crypt, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEcbBytes));
}
BENCHMARK(BM_BlockTransformOurs);

// The same one block after another, for comparison with the interleaved form.
void BM_BlockTransformOursOneByOne(benchmark::State& state) {
  const TGOSTCrypt crypt = MakeCrypt();
  const auto in = Data(kEcbBytes);
  std::vector<uint8_t> out(kEcbBytes);
  for (auto _ : state) {
    // The last block starts at 32760. Copying through a local block avoids reading the byte buffer
    // through a pointer of another type.
    for (size_t pos = 0; pos < kEcbBytes; pos += 8) {
      TGOSTDataBlock block;
      std::memcpy(&block, &in[pos], 8);
      block = crypt.EncryptBlock(block);
      std::memcpy(&out[pos], &block, 8);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEcbBytes));
}
BENCHMARK(BM_BlockTransformOursOneByOne);

void BM_BlockTransformLibgcrypt(benchmark::State& state) {
  // Takes the same KeyBytes as MakeCrypt; the table is chosen by identifier here instead of being
  // packed from rows. BM_BlockTransformSpeedup compares the two outputs.
  test::TGcryptGost gcrypt(KeyBytes(), test::kTestSboxOid);
  if (!gcrypt.Ok()) {
    state.SkipWithError("libgcrypt GOST 28147 unavailable");
    return;
  }
  const auto in = Data(kEcbBytes);
  std::vector<uint8_t> out(kEcbBytes);
  for (auto _ : state) {
    gcrypt.Encrypt(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEcbBytes));
}
BENCHMARK(BM_BlockTransformLibgcrypt);

// Ours against libgcrypt in alternating rounds of the same run; the run
// fails when ours is not at least 1.2 times as fast.
void BM_BlockTransformSpeedup(benchmark::State& state) {
  test::TGcryptGost gcrypt(KeyBytes(), test::kTestSboxOid);
  if (!gcrypt.Ok()) {
    state.SkipWithError("libgcrypt GOST 28147 unavailable");
    return;
  }
  const TGOSTCrypt crypt = MakeCrypt();
  const auto in = Data(kEcbBytes);
  std::vector<TGOSTDataBlock> a(kEcbBytes / 8);
  std::vector<uint8_t> b(kEcbBytes);
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    // Both sides run within each round, so a change in machine load tends to touch both sums. t1
    // ends our interval and starts libgcrypt's; the DoNotOptimize calls fall outside both.
    auto t0 = Clock::now();
    EcbOurs(crypt, in, a);
    auto t1 = Clock::now();
    gcrypt.Encrypt(in, b);
    auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
  // The input never changes, so comparing the last round's buffers is enough. It comes before the
  // speedup, so differing results report no ratio.
  if (std::memcmp(a.data(), b.data(), kEcbBytes) != 0) {
    state.SkipWithError("ours and libgcrypt disagree");
    return;
  }
  // Their time over ours, so above 1 means ours is faster: 3 s against 2 s gives 1.5.
  const double speedup = std::chrono::duration<double>(theirs).count() /
                         std::chrono::duration<double>(ours).count();
  state.counters["speedup"] = speedup;
  // The counter is set first, then the limit is applied: 1.15 fails, exactly 1.2 passes.
  if (speedup < 1.2) state.SkipWithError("block transform is not 1.2 times as fast as libgcrypt's");
}
BENCHMARK(BM_BlockTransformSpeedup)->MinTime(1.0);

}  // namespace
