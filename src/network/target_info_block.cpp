/*
 * Decodes the info answer into a local block and hands it over only when every read succeeded.
 */
#include "network/target_info_block.h"

#include "common/byte_reader.h"

namespace tirlo {

bool ReadTargetInfoBlock(std::span<const uint8_t> answer, TTargetInfoBlock& TIB) {
  if (answer.size() != TTargetInfoBlock::kSize) return false;
  TByteReader r(answer);
  TTargetInfoBlock read;
  // Wire order: 1 + 1 + 2 + 2 + 2 + 8 + 1 = 17 bytes.
  r.ReadByte(read.bIndex);
  r.ReadByte(read.bTarget);
  r.ReadWord(read.wProductId);
  r.ReadWord(read.wFWVersion);
  r.ReadWord(read.wHWVersion);
  r.ReadBytes(read.SerialNum.b);
  r.ReadByte(read.bLocked);
  if (r.Failed()) return false;
  TIB = read;
  return true;
}

}  // namespace tirlo
