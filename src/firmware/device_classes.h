#pragma once
// The device interface classes of the family. An image records the class of
// its product; the updater watches these classes.
#include "common/guid.h"

namespace tirlo {

inline const TGUID kTriggerClass = GuidFromText("{22208D80-EAC3-11D7-AAEC-0090F5067976}");
inline const TGUID kStubClass = GuidFromText("{F4D2667F-49BB-478D-8B9D-9D83C4AA7A0F}");
inline const TGUID kSensorClass = GuidFromText("{7D318304-5D35-11D2-9420-00105A075F6B}");
inline const TGUID kPulseClass = GuidFromText("{448A342C-4663-4C50-AB76-24A45DA27C03}");
inline const TGUID kNetworkControllerClass = GuidFromText("{8E42B302-E8EA-4AFC-994F-45F9C4F4C718}");
inline const TGUID kTargetControllerClass = GuidFromText("{14EA0900-B960-11D7-AAEC-0090F5067976}");
inline const TGUID kIgnoredFamilyClass = GuidFromText("{F5A12869-DDF8-41F2-9021-9B56BFB4A79C}");
// Classes of products that are no USB device of their own.
inline const TGUID kWindClass = GuidFromText("{16E585C9-95BE-42CB-9753-AF6574759CA5}");
inline const TGUID kRmthClass = GuidFromText("{2F60BE07-4F40-4A1A-A03E-2DDD80D0A40A}");
inline const TGUID kWirelessSensorClass = GuidFromText("{6DD29847-8B42-4AB4-AB06-4B9BF751334C}");
inline const TGUID kProduct2017Class = GuidFromText("{BA3DAAB5-94A2-48FA-8D4A-3873BA1FAD65}");

}  // namespace tirlo
