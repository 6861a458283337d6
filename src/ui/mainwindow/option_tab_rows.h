#pragma once
// Rows of the side-panel tabs that the property-link manager generates from
// the core's options: where each row goes and whether it is indented.
#include <QGridLayout>

#include "app/wiring/property_ui_links_manager.h"

namespace option_rows {

enum class Place {
  Auto,   // by the option's type
  Full,   // over both columns
  Left,   // left column; the next row shares the line
  Right,  // right column of the line the previous row started
  Pair,   // check box captioning the next row's slider-spinner
};

// A separator line above a row: plain, or shown and hidden with the row.
enum class Line { None, Plain, Attached };

struct TabRow {
  const char* option;
  Place place;
  bool indented;
  Line lineAbove = Line::None;
};

// A cursor below the grid's rows, making slider-spinners for numbers.
inline PanelGridCursor cursorAt(QGridLayout* grid) {
  PanelGridCursor cursor;
  cursor.grid = grid;
  cursor.row = grid->rowCount();
  cursor.flags = UIData::SliderSpinner;
  return cursor;
}

inline int placementOf(Place place) {
  switch (place) {
    case Place::Full:
      return PlaceAcross;
    case Place::Left:
      return PlaceWidgetOnly;
    case Place::Right:
      return PlaceRightColumn;
    default:
      return PlaceAuto;
  }
}

}  // namespace option_rows
