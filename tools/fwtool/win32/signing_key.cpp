// The Windows build verifies published sets but does not sign them: the
// private key and the signing stay with the Linux build's libcrypto.
#include "signing_key.h"

#include "tool_files.h"

namespace tirlo::fwtool {
namespace {

[[noreturn]] void NotHere() {
  throw TToolError("signing keys are made and used by the Linux build of tirlo-fwtool only");
}

}  // namespace

void MakeSigningKey(const std::string&, const std::string&, bool) { NotHere(); }
TPublicKey SigningPublicKey(const std::string&) { NotHere(); }
TSignatureValue SignWithKeyFile(const std::string&, std::span<const uint8_t>) { NotHere(); }

}  // namespace tirlo::fwtool
