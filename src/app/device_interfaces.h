/*
 * Parses interface class GUIDs from text into named constants. Being inline, each is one object
 * however many sources include the header.
 */
#pragma once
// The device interface classes the updater watches, in registration order.
#include "common/guid.h"

namespace tirlo {

inline const TGUID kTriggerInterface = GuidFromText("{22208D80-EAC3-11D7-AAEC-0090F5067976}");
inline const TGUID kStubInterface = GuidFromText("{F4D2667F-49BB-478D-8B9D-9D83C4AA7A0F}");
inline const TGUID kSensorInterface = GuidFromText("{7D318304-5D35-11D2-9420-00105A075F6B}");
inline const TGUID kPulseInterface = GuidFromText("{448A342C-4663-4C50-AB76-24A45DA27C03}");
inline const TGUID kNetworkControllerInterface = GuidFromText("{8E42B302-E8EA-4AFC-994F-45F9C4F4C718}");
// Shares its last three groups with the trigger's GUID; only the first two tell them apart.
inline const TGUID kTargetControllerInterface = GuidFromText("{14EA0900-B960-11D7-AAEC-0090F5067976}");
inline const TGUID kIgnoredFamilyInterface = GuidFromText("{F5A12869-DDF8-41F2-9021-9B56BFB4A79C}");

}  // namespace tirlo
