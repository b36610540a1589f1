// The program's identity: its name, version and application identifier,
// fixed at build time and read by every layer.
#pragma once

namespace orva {

inline constexpr const char kProductName[] = "Orva";
inline constexpr const char kVersion[] = "1.1.97";
inline constexpr const char kIdentifier[] = "com.palvo.workshop";

}  // namespace orva
