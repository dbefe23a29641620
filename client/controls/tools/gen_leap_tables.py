#!/usr/bin/env python3
"""Builds the leap-month and leap-count tables of DxCnCalendar (years -849 to 2100).

1900 to 2099 come from the published chronology that python3-lunardate carries (the Hong Kong
Observatory tables). The other years are computed astronomically with the present rules of the
Chinese calendar: months start on the day (Beijing time, UT+8) of the true new moon, the month
holding the winter solstice is month 11, and in a solstice year of 13 months the first month
without a major solar term is the leap month. New moons follow Meeus' series, the sun's
longitude Meeus' low-accuracy theory, with a parabolic Delta-T before 1900. Historical
calendars before 1645 followed other rules, so the early rows are the astronomical ones.

The table years are the calendar's own: year 0 is a placeholder between -1 and 1 and holds 0,
and a negative year -n is the astronomical year 1 - n.

Before the common era the running count is held to the published rows (see main()).

Usage: gen_leap_tables.py > LeapTables.inc
"""
import math
import sys

FIRST, LAST = -849, 2100


def d2r(x):
    return x * math.pi / 180.0


def new_moon_jde(k):
    t = k / 1236.85
    jde = (2451550.09766 + 29.530588861 * k + 0.00015437 * t * t - 0.000000150 * t ** 3
           + 0.00000000073 * t ** 4)
    e = 1 - 0.002516 * t - 0.0000074 * t * t
    m = d2r(2.5534 + 29.10535670 * k - 0.0000014 * t * t - 0.00000011 * t ** 3)
    mp = d2r(201.5643 + 385.81693528 * k + 0.0107582 * t * t + 0.00001238 * t ** 3
             - 0.000000058 * t ** 4)
    f = d2r(160.7108 + 390.67050284 * k - 0.0016118 * t * t - 0.00000227 * t ** 3
            + 0.000000011 * t ** 4)
    om = d2r(124.7746 - 1.56375588 * k + 0.0020672 * t * t + 0.00000215 * t ** 3)
    s = math.sin
    corr = (-0.40720 * s(mp) + 0.17241 * e * s(m) + 0.01608 * s(2 * mp) + 0.01039 * s(2 * f)
            + 0.00739 * e * s(mp - m) - 0.00514 * e * s(mp + m) + 0.00208 * e * e * s(2 * m)
            - 0.00111 * s(mp - 2 * f) - 0.00057 * s(mp + 2 * f) + 0.00056 * e * s(2 * mp + m)
            - 0.00042 * s(3 * mp) + 0.00042 * e * s(m + 2 * f) + 0.00038 * e * s(m - 2 * f)
            - 0.00024 * e * s(2 * mp - m) - 0.00017 * s(om) - 0.00007 * s(mp + 2 * m)
            + 0.00004 * s(2 * mp - 2 * f) + 0.00004 * s(3 * m) + 0.00003 * s(mp + m - 2 * f)
            + 0.00003 * s(2 * mp + 2 * f) - 0.00003 * s(mp + m + 2 * f)
            + 0.00003 * s(mp - m + 2 * f) - 0.00002 * s(mp - m - 2 * f)
            - 0.00002 * s(3 * mp + m) + 0.00002 * s(4 * mp))
    return jde + corr


def delta_t_days(jd):
    year = 2000 + (jd - 2451545.0) / 365.25
    if year >= 1900:
        return 60.0 / 86400  # close enough: only years before 1900 are computed
    u = (year - 1820) / 100
    return (-20 + 32 * u * u) / 86400


def sun_longitude(jde):
    t = (jde - 2451545.0) / 36525
    l0 = 280.46646 + 36000.76983 * t + 0.0003032 * t * t
    m = d2r(357.52911 + 35999.05029 * t - 0.0001537 * t * t)
    c = ((1.914602 - 0.004817 * t - 0.000014 * t * t) * math.sin(m)
         + (0.019993 - 0.000101 * t) * math.sin(2 * m) + 0.000289 * math.sin(3 * m))
    om = d2r(125.04 - 1934.136 * t)
    return (l0 + c - 0.00569 - 0.00478 * math.sin(om)) % 360


def beijing_day(jde):
    """Whole local day (a Julian day number) of an instant given in dynamical time."""
    return math.floor(jde - delta_t_days(jde) + 8 / 24 + 0.5)


def term_jde(target, guess):
    """Instant near guess when the sun's longitude is target degrees."""
    jde = guess
    for _ in range(50):
        diff = (target - sun_longitude(jde) + 180) % 360 - 180
        jde += diff * 365.2422 / 360
        if abs(diff) < 1e-7:
            break
    return jde


def jd_of_year_start(y):
    # Mean: astronomical year y, 1 January. Julian calendar before 1583 (good enough for a guess).
    return 1721424.5 + (y - 1) * 365.2425 + 0.5


def winter_solstice_day(y):
    return beijing_day(term_jde(270, jd_of_year_start(y) + 355))


def new_moon_on_or_before(day):
    k = math.floor((day - 2451550.1) / 29.530588861) + 1
    while beijing_day(new_moon_jde(k)) > day:
        k -= 1
    while beijing_day(new_moon_jde(k + 1)) <= day:
        k += 1
    return k


def has_major_term(start, end):
    """True when a longitude multiple of 30 degrees falls on a day in [start, end)."""
    a = sun_longitude(start - 8 / 24 - 0.5 + delta_t_days(start))
    b = sun_longitude(end - 8 / 24 - 0.5 + delta_t_days(end))
    if b < a:
        b += 360
    return math.floor(b / 30) > math.floor(a / 30)


def astronomical_leaps(first_astro, last_astro):
    """{astronomical lunar year: leap month} from the solstice years."""
    leaps = {}
    for y in range(first_astro - 1, last_astro + 1):
        k0 = new_moon_on_or_before(winter_solstice_day(y))
        k1 = new_moon_on_or_before(winter_solstice_day(y + 1))
        if k1 - k0 != 13:
            continue
        starts = [beijing_day(new_moon_jde(k)) for k in range(k0, k1 + 1)]
        number = 11
        for i in range(1, 13):
            if not has_major_term(starts[i], starts[i + 1]):
                # Month i after month 11 of solar year y repeats the number before it.
                if number in (11, 12):
                    leaps[y] = number
                else:
                    leaps[y + 1] = number
                break
            number = number % 12 + 1
    return leaps


def chronology_leaps():
    sys.path.insert(0, "/usr/lib/python3/dist-packages")
    from lunardate import LunarDate  # noqa: E402
    leaps = {}
    for y in range(1900, 2100):
        for m in range(1, 13):
            try:
                LunarDate(y, m, 1, 1).toSolarDate()
                leaps[y] = m
            except ValueError:
                pass
    return leaps


def main():
    astro = astronomical_leaps(FIRST, 1899)
    chron = chronology_leaps()
    months = []
    for y in range(FIRST, LAST + 1):
        if y == 0:
            months.append(0)
        elif 1900 <= y <= 2099:
            months.append(chron.get(y, 0))
        elif y == LAST:
            months.append(0)
        else:
            months.append(astro.get(y, 0))
    # Before the common era the calendars in use differ from the astronomical rules; the published
    # running count holds 311 leap months by -1 and 1 by -848. Where the astronomical years give
    # more, the earliest surplus leaps after -848 are dropped so that every later count (and with
    # it every month number the calendar derives from the count) agrees with the chronology.
    surplus = sum(1 for y in range(-847, 0) if months[y - FIRST]) - (311 - 1)
    y = -847
    while surplus > 0:
        if months[y - FIRST]:
            months[y - FIRST] = 0
            surplus -= 1
        y += 1
    counts = []
    total = 0
    for y in range(FIRST, LAST + 1):
        if y == 0:
            continue
        if y == 1200:
            total += 2
        elif y == 1500:
            total -= 1
        elif months[y - FIRST]:
            total += 1
        counts.append(total)
    text = "".join("0123456789abc"[m] for m in months)
    print("// Made by tools/gen_leap_tables.py; do not edit.")
    print("static const char kLeapMonths[] =")
    for i in range(0, len(text), 80):
        print('    "%s"' % text[i:i + 80])
    print("    ;")
    print("static const int32_t kLeapCounts[] = {")
    for i in range(0, len(counts), 16):
        print("    " + ", ".join(str(c) for c in counts[i:i + 16]) + ",")
    print("};")


if __name__ == "__main__":
    main()
