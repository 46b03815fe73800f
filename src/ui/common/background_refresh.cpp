/*
 * Runs one firmware check on a worker thread and hands its result to OnChecked through a posted
 * message, so the callback runs in the message loop.
 */
#include "ui/common/background_refresh.h"

#include "platform/platform.h"

namespace tirlo {
namespace {

constexpr uint32_t kMsgChecked = kWmUser + 301;

}  // namespace

TBackgroundRefresh::TBackgroundRefresh(std::string source, std::vector<TPublicKey> keys,
                                       std::filesystem::path userFolder)
    : fSource(std::move(source)), fKeys(std::move(keys)), fUserFolder(std::move(userFolder)) {
  fWindow = Messages().CreateWindow([this](uint32_t msg, uintptr_t, intptr_t lParam) -> intptr_t {
    if (msg == kMsgChecked && OnChecked) OnChecked(*reinterpret_cast<const TRefreshResult*>(lParam));
    return 0;
  });
}

// The worker uses this object's members and posts to fWindow, so it must end before they are
// destroyed.
TBackgroundRefresh::~TBackgroundRefresh() {
  if (fThread.joinable()) fThread.join();
}

bool TBackgroundRefresh::Due(TManifestTime now) const {
  if (fSource.empty() || fKeys.empty()) return false;
  const std::optional<TManifestTime> last = TFirmwareStore(fUserFolder, fKeys).LastCheck();
  // A last check later than now, as after the clock was set back, counts as due; otherwise checks
  // would stop until the clock caught up.
  return !last || now - *last >= kFirmwareCheckInterval || *last > now;
}

bool TBackgroundRefresh::StartIfDue(TManifestTime now, const TDownloadLimits& limits) {
  // A finished thread stays joinable until joined, so each object starts at most one check.
  if (fThread.joinable() || !Due(now)) return false;
  fThread = std::thread([this, now, limits] {
    auto result = std::make_shared<TRefreshResult>(TFirmwareStore(fUserFolder, fKeys).Refresh(fSource, limits, now));
    fWindow->Post(kMsgChecked, 0, std::shared_ptr<const void>(result));
  });
  return true;
}

}  // namespace tirlo
