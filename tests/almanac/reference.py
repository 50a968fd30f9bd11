"""Reference values for the calendar tests, printed one record per line.

  terms FIRST LAST   "term YEAR K TT_JD": the moment the Sun's apparent geocentric ecliptic
                     longitude of date (python3-ephem) reaches 315 + 15K degrees, turned into
                     dynamical time with ephem's own delta T.
  lunar FIRST LAST   "month YEAR MONTH LEAP DAY_NUMBER": the first day of every lunar month
                     (python3-lunardate), leap months marked 1.
  newmoons FROM TO   "newmoon DAY_NUMBER": the China-time (UTC+8) date of every new moon
                     between two Gregorian years (python3-ephem).
"""
import math
import sys
from datetime import date

import ephem
import ephem._libastro as libastro
from lunardate import LunarDate

DUBLIN_TO_JD = 2415020.0  # ephem counts days from 1899-12-31 12:00
sun = ephem.Sun()


def apparent_longitude(d):
    sun.compute(d)
    return math.degrees(libastro.eq_ecl(d, sun.g_ra, sun.g_dec)[0])


def crossing(low, high, target):
    for _ in range(42):
        mid = (low + high) / 2
        if (apparent_longitude(mid) - target + 540) % 360 - 180 >= 0:
            high = mid
        else:
            low = mid
    return (low + high) / 2


def day_number(d):
    return d.toordinal() + 1721425


def terms(first, last):
    for year in range(first, last + 1):
        t = crossing(ephem.Date((year, 2, 1)), ephem.Date((year, 2, 10)), 315.0)
        for k in range(24):
            if k:
                t = crossing(t + 13, t + 18, (315 + 15 * k) % 360)
            tt = t + ephem.delta_t(t) / 86400.0 + DUBLIN_TO_JD
            print("term %d %d %.9f" % (year, k, tt))


def lunar(first, last):
    for year in range(first, last + 1):
        for month in range(1, 13):
            for leap in (False, True):
                try:
                    start = LunarDate(year, month, 1, leap).toSolarDate()
                except ValueError:
                    continue
                print("month %d %d %d %d" % (year, month, int(leap), day_number(start)))


def newmoons(first, last):
    d = ephem.Date((first, 1, 1))
    end = ephem.Date((last + 1, 1, 1))
    while True:
        d = ephem.next_new_moon(d)
        if d >= end:
            break
        local = float(d) + DUBLIN_TO_JD + 8.0 / 24.0
        print("newmoon %d" % math.floor(local + 0.5))
        d = ephem.Date(d + 1)


if __name__ == "__main__":
    mode, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    {"terms": terms, "lunar": lunar, "newmoons": newmoons}[mode](first, last)
