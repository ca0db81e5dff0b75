#pragma once
// The class of the applet host's document, "Zq410.Document".
#include "platform/com/Com.h"

inline constexpr CLSID CLSID_ZqviewDocument = {0x7A3C1E40, 0x2B6D, 0x4C11, {0x8F, 0x27, 0x5E, 0x90, 0x13, 0xA4, 0x6D, 0x01}};
inline constexpr const char* kZqviewProgId = "Zq410.Document";
inline constexpr const char* kZqviewTypeName = "Zq410 Document";
