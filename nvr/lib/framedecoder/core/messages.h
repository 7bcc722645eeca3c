// The decoder core's message texts: a parsing step returns one of these on failure and
// nullptr on success; a text beginning with '?' is a warning that does not fail the frame.
#pragma once

namespace framedecoder::msg {

inline constexpr const char* kBadOption = "SDVisualObject() 許されない　option フラグが指定されました";
inline constexpr const char* kBadProfile =
    "SDVisualObject::PreDecodeにてサポートされない＜profile_and_level_indication＞を検出！";
inline constexpr const char* kNotVideoObject = "Error: The Visual Object is not a VIDEO OBJECT\n";
inline constexpr const char* kBadSourceFormat = "Error: Decoder does not support source_format";
inline constexpr const char* kCantCreateVop = "! Error: Can't Create pDVop";
inline constexpr const char* kCantCreateFilter = "! Error: Can't Create m_BFilter";
inline constexpr const char* kVolMarker = "SDVideoObjectLayer::SDVolHeaderDecode() Error: Marker Bit";
inline constexpr const char* kVolStartCode = "Error: VideoObjectLayer() Start Code out of range....";
inline constexpr const char* kVolObjectType =
    "SDVideoObjectLayer::SDVolHeaderDecodeにてサポートされない＜VideoObjectTypeIndication＞を検出！";
inline constexpr const char* kVolShape =
    "SDVideoObjectLayer::SDVolHeaderDecode() Simple profile supports Rectangular shape only";
inline constexpr const char* kVolInterlaced =
    "SDVideoObjectLayer::SDVolHeaderDecode() Does not support INTERLACED Feature";
inline constexpr const char* kVolSprite = "SDVideoObjectLayer::SDVolHeaderDecode() Can't decode Sprite";
inline constexpr const char* kVolComplexity =
    "SDVideoObjectLayer::SDVolHeaderDecode() Can't Create SDVopComplexityEstHeader";
inline constexpr const char* kVolComplexityMarker = "ERROR";
inline constexpr const char* kVolScalable = "SDVideoObjectLayer::SDVolHeaderDecode() Can't decode scalable objects";
// Our own texts for values that would otherwise divide by zero or size nothing.
inline constexpr const char* kVolTimeResolution =
    "SDVideoObjectLayer::SDVolHeaderDecode() Error: vop_time_increment_resolution";
inline constexpr const char* kVolSize = "SDVideoObjectLayer::SDVolHeaderDecode() Error: Picture Size";
inline constexpr const char* kVolUserData = "SDVideoObjectLayer::SDVolHeaderDecode() Error: User Data";
inline constexpr const char* kGovMarker = "SDGroupOfVOP(): marker bit not found";
inline constexpr const char* kNoPlaneMemory = "! Error: Can't allocate memory for SDVideoPlane";
inline constexpr const char* kNoFilterMemory = "! Error: Can't allocate memory for SDBFilter";

}  // namespace framedecoder::msg
