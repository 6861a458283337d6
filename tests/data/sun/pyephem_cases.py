#!/usr/bin/python3
# Prints the solar-position reference table of sun_position_test.cpp from
# PyEphem (Debian python3-ephem): apparent altitude for an observer at
# elevation 0, 1010 mbar and 10 degrees C, and azimuth from north towards east.
import math

import ephem

CASES = [
    # latitude, longitude east, year, month, day, hour UT
    (51.5, 0.0, 2000, 6, 21, 12.0),
    (0.0, 0.0, 2000, 3, 20, 12.0),
    (48.85, 2.35, 2023, 1, 15, 10.5),
    (40.71, -74.01, 2021, 7, 4, 17.25),
    (-33.87, 151.21, 2019, 12, 25, 1.0),
    (35.68, 139.69, 2024, 4, 1, 3.5),
    (64.15, -21.94, 2010, 6, 1, 23.0),
    (-54.8, -68.3, 2015, 9, 23, 15.0),
    (19.43, -99.13, 2005, 2, 28, 18.75),
    (1.35, 103.82, 2030, 8, 15, 4.0),
    (-1.29, 36.82, 1999, 11, 11, 9.0),
    (55.75, 37.62, 1995, 5, 9, 8.0),
    (-22.91, -43.17, 2012, 10, 31, 14.5),
    (30.04, 31.24, 2001, 1, 1, 9.5),
    (78.22, 15.65, 2020, 6, 20, 11.0),
    (37.77, -122.42, 2016, 3, 13, 20.0),
    (-41.29, 174.78, 2008, 7, 7, 0.5),
    (60.17, 24.94, 1990, 12, 21, 10.25),
    (25.2, 55.27, 2040, 5, 5, 7.0),
    (-34.6, -58.38, 2025, 2, 10, 16.0),
]

for lat, lon, y, mo, d, hour in CASES:
    o = ephem.Observer()
    o.lat, o.lon = str(lat), str(lon)
    o.elevation = 0
    o.pressure = 1010
    o.temp = 10
    o.date = ephem.Date((y, mo, d, 0, 0, 0)) + hour / 24.0
    s = ephem.Sun(o)
    print("    {%.2f, %.2f, %d, %d, %d, %.6f, %.4f, %.4f}," %
          (lat, lon, y, mo, d, hour / 24.0, math.degrees(s.alt), math.degrees(s.az)))
