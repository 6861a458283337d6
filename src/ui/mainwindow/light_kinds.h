#pragma once
// The light kinds the window offers for new lights, in the order of its
// menus and of the place-lights type box: the text (translated in the
// window's context), the icon, the light type and the disc flag (a disc is a
// rectangle light with the flag).
#include <QtGlobal>

struct LightKindEntry {
  const char* text;
  const char* icon;
  int lightType;
  bool disc;
};

inline constexpr LightKindEntry kLightKinds[] = {
    {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Point"), ":/res/icons/light_point_icon.svg", 3, false},
    {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Spot"), ":/res/icons/light_spot_icon.svg", 4, false},
    {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Directional"), ":/res/icons/light_directional_icon.svg", 5, false},
    {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Rectangle"), ":/res/icons/light_rectangle_icon.svg", 7, false},
    {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Disc"), ":/res/icons/light_disc_icon.svg", 7, true},
    {QT_TRANSLATE_NOOP("ToviraQMainWindow", "Sphere"), ":/res/icons/light_sphere_icon.svg", 8, false},
    {QT_TRANSLATE_NOOP("ToviraQMainWindow", "IES"), ":/res/icons/light_IES_icon.svg", 6, false},
};
