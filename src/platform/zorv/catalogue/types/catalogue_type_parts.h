#pragma once
// The catalogue's rows by kind of type, and the default texts they share.
#include <span>

#include "platform/zorv/zorv_type_table.h"

namespace zorv::catalogue {

std::span<const TypeRow> settingsTypes();
std::span<const TypeRow> geometryTypes();
std::span<const TypeRow> cameraTypes();
std::span<const TypeRow> lightTypes();
std::span<const TypeRow> materialTypes();
std::span<const TypeRow> textureTypes();

inline constexpr const char* kWhiteAColor = "1 1 1 1";
inline constexpr const char* kBlackAColor = "0 0 0 1";
inline constexpr const char* kWhite = "1 1 1";
inline constexpr const char* kBlack = "0 0 0";
inline constexpr const char* kZeroVector = "0 0 0";

}  // namespace zorv::catalogue
