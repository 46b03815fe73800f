/*
 * Judges by ordered tests in which the first match decides, so the null test must precede those
 * that read the image.
 */
#include "app/update_verdict.h"

#include "firmware/tirlo_usb_firmware.h"

namespace tirlo {

TUpdateVerdict JudgeUpdate(const TUpdateIdentity& identity, const TTirloUsbFirmware* image, TWinVer release) {
  if (!image) return TUpdateVerdict::NoImage;
  if (identity.NeedsValidImage && !image->Valid()) return TUpdateVerdict::InvalidImage;
  if (identity.VersionFW > image->VersionFW()) return TUpdateVerdict::NewerThanImage;
  if (identity.VersionFW == image->VersionFW()) return TUpdateVerdict::UpToDate;
  // Reached only when VersionFW is below the image's; equal firmware gives UpToDate even with
  // Usb30Issue.
  if (identity.Usb30Issue && IsWindows8OrLater(release)) return TUpdateVerdict::Usb30Rule;
  return TUpdateVerdict::Offer;
}

}  // namespace tirlo
