/*
 * Defines the constant table of selectable time zones, sorted by rising UTC offset from -12 to +14
 * hours; the header's extern declaration gives the const array external linkage, so other sources
 * can use it.
 */
#include "zvdx/scene/light_time_zones.h"

namespace zvdx {

// The position of a row is the property's value, so inserting, removing or sorting rows changes
// what an existing number selects. Half-hour zones mean the index cannot be computed from the
// offset: index 3 is -9.5, index 4 is -9.0 and index 15 is 0.0. Fractions are parts of an hour, so
// 5.5 stands for 5 hours 30 minutes. Keys end up in project files and must keep their spelling,
// while the shown text can be reworded. A new row needs kLightTimeZoneCount raised with it: too
// many rows do not compile, but too few leave zero offsets and null strings at the end.
const LightTimeZone kLightTimeZones[kLightTimeZoneCount] = {
    {-12.0, "gmt_minus_1200", "(GMT -12:00) Baker Island, Howland Island"},
    {-11.0, "gmt_minus_1100", "(GMT -11:00) Samoa, Jarvis Island, Midway Islands"},
    {-10.0, "gmt_minus_1000", "(GMT -10:00) Hawaii, Aleutian Islands, Cook Islands"},
    {-9.5, "gmt_minus_0930", "(GMT - 9:30) Marquesas Islands"},
    {-9.0, "gmt_minus_0900", "(GMT - 9:00) Alaska Time (USA), Gambier Islands"},
    {-8.0, "gmt_minus_0800", "(GMT - 8:00) Pacific Time (US & Canada), Baja California"},
    {-7.0, "gmt_minus_0700", "(GMT - 7:00) Mountain Time (US & Canada), Chihuahua"},
    {-6.0, "gmt_minus_0600", "(GMT - 6:00) Central Time (US & Canada), Mexico City"},
    {-5.0, "gmt_minus_0500", "(GMT - 5:00) Eastern Time (US & Canada), Bogota, Lima"},
    {-4.5, "gmt_minus_0430", "(GMT - 4:30) Venezuela"},
    {-4.0, "gmt_minus_0400", "(GMT - 4:00) Atlantic Time/Eastern Caribbean Time"},
    {-3.5, "gmt_minus_0330", "(GMT - 3:30) Newfoundland, Labrador"},
    {-3.0, "gmt_minus_0300", "(GMT - 3:00) Rio De Janeiro, Sao Paulo, Buenos Aires, Georgetown"},
    {-2.0, "gmt_minus_0200", "(GMT - 2:00) Azores Time"},
    {-1.0, "gmt_minus_0100", "(GMT - 1:00) West Africa Time, Azores, Cape Verde"},
    {0.0, "gmt_plus_0000", "(GMT   0:00) Western Europe Time/GMT, London, Lisbon, Casablanca"},
    {1.0, "gmt_plus_0100", "(GMT + 1:00) Central European Time, Brussels, Copenhagen, Madrid, Paris"},
    {2.0, "gmt_plus_0200", "(GMT + 2:00) Eastern European Time, Sofia, Cairo, Istanbul, Johannesburg"},
    {3.0, "gmt_plus_0300", "(GMT + 3:00) Baghdad, Kuwait, Riyadh, Moscow, St. Petersburg"},
    {3.5, "gmt_plus_0330", "(GMT + 3:30) Tehran, Mashhad, Esfahan, Tabriz"},
    {4.0, "gmt_plus_0400", "(GMT + 4:00) Abu Dhabi, Muscat, Baku, Tbilisi, Dubai, Volgograd"},
    {4.5, "gmt_plus_0430", "(GMT + 4:30) Kabul, Herat, Kandahar, Mazar-i Sharif"},
    {5.0, "gmt_plus_0500", "(GMT + 5:00) Ekaterinburg, Islamabad, Karachi, Tashkent"},
    {5.5, "gmt_plus_0530", "(GMT + 5:30) Bangalore, Calcutta, Hyderabad, New Delhi"},
    {6.0, "gmt_plus_0600", "(GMT + 6:00) Dhaka, Novosibirsk, Bishkek, Almaty"},
    {6.5, "gmt_plus_0630", "(GMT + 6:30) Myanmar, Cocos Islands"},
    {7.0, "gmt_plus_0700", "(GMT + 7:00) Bangkok, Hanoi, Jakarta, Krasnoyarsk"},
    {8.0, "gmt_plus_0800", "(GMT + 8:00) China Coast Time, Australian Western Time, Singapore"},
    {9.0, "gmt_plus_0900", "(GMT + 9:00) Japan Standard Time, Seoul, Melekeok, Yakutsk"},
    {9.5, "gmt_plus_0930", "(GMT + 9:30) Australian Central Standard Time"},
    {10.0, "gmt_plus_1000", "(GMT +10:00) Australian Eastern Time, Guam Standard Time, Vladivostok"},
    {11.0, "gmt_plus_1100", "(GMT +11:00) Magadan, Solomon Islands, New Caledonia, Vanuatu"},
    {12.0, "gmt_plus_1200", "(GMT +12:00) New Zealand Standard Time, Fiji, Chukotka, Kamchatka"},
    {13.0, "gmt_plus_1300", "(GMT +13:00) Phoenix Islands, Tonga"},
    {14.0, "gmt_plus_1400", "(GMT +14:00) Line Islands"},
};

}  // namespace zvdx
