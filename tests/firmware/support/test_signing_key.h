#pragma once
// TEST ONLY: a P-256 key pair made afresh by the tests, never stored, that
// signs manifests as a maker would (posix/ with libcrypto, win32/ with CNG).
#include <memory>
#include <span>

#include "firmware/signature_crypto.h"

namespace tirlo::test {

class TTestSigningKey {
 public:
  TTestSigningKey();
  ~TTestSigningKey();
  TTestSigningKey(const TTestSigningKey&) = delete;
  TTestSigningKey& operator=(const TTestSigningKey&) = delete;

  const TPublicKey& PublicKey() const { return fPublic; }
  TSignatureValue Sign(std::span<const uint8_t> message) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
  TPublicKey fPublic{};
};

}  // namespace tirlo::test
