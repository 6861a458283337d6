#pragma once
// Ids of the plug-in interfaces that objects of this program answer. Most are
// date-like decimal numbers (year, month, day, serial); the newest are 64-bit
// constants whose hexadecimal digits read as such a date. Interfaces known
// only by number are declared with LARGE_CONST in their classes.
#include <cstdint>

inline constexpr uint64_t EXT_TEXTURE = 2004353026;
inline constexpr uint64_t EXT_TEXTURE_FLOAT = 2005072101;
inline constexpr uint64_t EXT_TEXTURE_VECTOR = 2005072102;
inline constexpr uint64_t EXT_TEXTURE_MATRIX = 2005072103;
inline constexpr uint64_t EXT_TEXTURE_TRANSFORM = 2005072105;
inline constexpr uint64_t EXT_TEXTURE_INT = 2005072106;
inline constexpr uint64_t EXT_PIXEL_BUFFER_INTERFACE = 2005120901;
inline constexpr uint64_t EXT_IMAGE_WRITER_INTERFACE = 2005120902;
inline constexpr uint64_t EXT_EXRSETTINGS = 2007020801;
inline constexpr uint64_t EXT_IMAGE_WRITER_FILENAME_FORMAT = 2007101701;
inline constexpr uint64_t EXT_PNGSETTINGS = 2007111501;
inline constexpr uint64_t EXT_JPEGSETTINGS = 2007111505;
inline constexpr uint64_t EXT_TIFFSETTINGS = 2008012306;
inline constexpr uint64_t EXT_PLUGIN_RENDERER = 2009100802;
inline constexpr uint64_t EXT_SGISETTINGS = 2010050702;
inline constexpr uint64_t EXT_RAW_IMAGE_SETTINGS = 2010081801;
inline constexpr uint64_t EXT_TGASETTINGS = 2010110901;
inline constexpr uint64_t EXT_RTTEX = 2010120102;
inline constexpr uint64_t EXT_CLONEABLE_PARAM = 2011041500;
inline constexpr uint64_t EXT_COLOR_CORRECTION_SETTINGS = 2014100901;
inline constexpr uint64_t EXT_ZORV_INFO = 2015111116;
inline constexpr uint64_t EXT_BMPFLOATBUF_CHECK_PIXELS = 2018010862;
inline constexpr uint64_t EXT_ZORV_GET_CHANNEL_PIXELS_SET_ERR = 2021052801;
inline constexpr uint64_t EXT_SCENE_BASE_PATH_INTERFACE = 2021062574;
inline constexpr uint64_t EXT_IMAGE_WRITER_OPTIONS = 2021101401;
inline constexpr uint64_t EXT_EXRSETTINGS2 = 2021102177;
inline constexpr uint64_t EXT_BMPMAN_LOCK_BUFFER_ACCESS = 2023022318;
inline constexpr uint64_t EXT_TIME_TRACKER_ACCESS_PLUGIN = 2023031557;
inline constexpr uint64_t EXT_SETTABLE_PARAM = 3132808915;
inline constexpr uint64_t EXT_DIST_REND_SET_ACTIVE_INTERFACE = 0x2019021401;
inline constexpr uint64_t EXT_LIVE_LINK_INTERFACE = 0x2019112001;
inline constexpr uint64_t EXT_PROGRESS_CALLBACK_ONCE = 0x2020113014;
