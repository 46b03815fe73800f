/*
 * Drives the blinker with commands sent through the base class's Command and Query. The settings
 * travel as four words in the same order both ways, and the local copy changes only after an
 * exchange succeeded, so the getters show the last settings read or written.
 */
#include "network/blinker.h"

#include "common/byte_reader.h"
#include "firmware/product_catalog.h"

namespace tirlo {
namespace {

constexpr uint16_t kSettingTimeout = 20000;

void PutWord(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

void TBlinker::Initialize() {
  TLockableTarget::Initialize();
  // Follows the base call, which fills in the generic "CUSTOM" model.
  SetModel(kProductBlinker);
}

bool TBlinker::Blink() {
  const uint8_t cmd[] = {kCommandBlink};
  return Command(0, cmd);
}

bool TBlinker::TurnOff() {
  const uint8_t cmd[] = {kCommandTurnOff};
  return Command(0, cmd);
}

bool TBlinker::GetProperties() {
  const uint8_t cmd[] = {kCommandGetProperties};
  uint8_t answer[8];
  if (!Query(0, cmd, answer)) return false;
  TByteReader r(answer);
  TBlinkerProperties props;
  r.ReadWord(props.nBlinks);
  r.ReadWord(props.msLight);
  r.ReadWord(props.msDark);
  r.ReadWord(props.wDACValue);
  fProps = props;
  return true;
}

bool TBlinker::SetProperties(const TBlinkerProperties& AProps) {
  // One command byte and four words at offsets 1, 3, 5 and 7: a light time of 500 (0x01F4) puts F4
  // 01 at bytes 3 and 4.
  uint8_t cmd[9] = {kCommandSetProperties};
  PutWord(cmd + 1, AProps.nBlinks);
  PutWord(cmd + 3, AProps.msLight);
  PutWord(cmd + 5, AProps.msDark);
  PutWord(cmd + 7, AProps.wDACValue);
  if (!Command(kSettingTimeout, cmd)) return false;
  fProps = AProps;
  return true;
}

}  // namespace tirlo
