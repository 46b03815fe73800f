/*
 * Gives target objects their starting state, refuses locking and unlocking by default and keeps an
 * optional log.
 */
#include "devices/tirlo_target_object.h"

#include "firmware/product_catalog.h"

namespace tirlo {

TTirloTargetObject::TTirloTargetObject(TCommonTirloUsbDevice* AParent, int AIndex)
    : fIndex(AIndex), fParent(AParent) {
  // A virtual call in a constructor cannot reach a derived override, so a kind with its own
  // defaults runs its Initialize itself.
  TTirloTargetObject::Initialize();
}

void TTirloTargetObject::Initialize() {
  fSerial.Clear();
  fModelDescription.clear();
  fModelType.clear();
  fTargetType = kNoTarget;
  fProductId = 0;
  fFWVersion = 0;
  fHWVersion = 0;
  fLocked = false;
  fLedsDistance = 190;
  fRealDistance = 10;
  fEmulatedDistance = 10;
  LedsX = {0, 0};
  LedsY = {-95, 95};
}

void TTirloTargetObject::SetModel(uint16_t productId) {
  const TProduct& product = ProductOrUnknown(productId);
  fModelDescription = product.ModelDescription;
  fModelType = product.ModelType;
}

bool TTirloTargetObject::Lock(const TDeviceKey&) { return false; }

bool TTirloTargetObject::Unlock(const TDeviceKey&) { return false; }

std::string TTirloTargetObject::Code128() const { return "TC:" + fSerial.Code128(); }

void TTirloTargetObject::Log(const std::string& s) {
  // Text is dropped unless logging is on and a list is set; the list is not owned here.
  if (fLogging && fLog) fLog->push_back(s);
}

}  // namespace tirlo
