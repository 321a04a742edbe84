// Solar geometry of the sub-model base: declination, equation of time, sun position,
// incidence on a slope, sunrise and sunset, and the dark part of a time step.
// Simple closed forms on a calendar without leap days. Every operation except
// ComputeDaylightFraction only reads the object, so cell loops may call them in parallel.

#include <algorithm>
#include <cmath>

#include "framework/teilmodellklasse.h"

namespace {

double Clamp1(double x) { return std::clamp(x, -1.0, 1.0); }

// Remainder in [0, m) (fmod keeps the sign of the dividend).
double WrapPositive(double x, double m) {
    double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

long ValidMonth(long month) { return std::clamp(month, 1L, 12L); }

}  // namespace

int teilmodellklasse::DayOfYear(long day, long month) const {
    long j = day;
    for (long m = 1; m < ValidMonth(month); ++m) j += daysPerMonth[m - 1];
    return static_cast<int>(j);
}

double teilmodellklasse::GetSunDeclination(long day, long month) const {
    return -23.4 * std::cos((DayOfYear(day, month) + 10) / 58.09155423);
}

double teilmodellklasse::GetTimeEquation(long day, long month) const {
    const long m = ValidMonth(month);
    const double D = daysPerMonth[m - 1];
    const double d = static_cast<double>(day);
    // Linear from the value of this month's first day to that of the next month's.
    return (D - d + 1) / D * timeEquationTable[m] / 60.0 + (d - 1) / D * timeEquationTable[m + 1] / 60.0;
}

double teilmodellklasse::GetSunElevation(long day, long month, double lat, double lon, double hour) const {
    const double T = hour - (referenceLongitude - lon) / 15.0 + GetTimeEquation(day, month);
    const double phi = lat * pi / 180.0;
    const double delta = GetSunDeclination(day, month) * pi / 180.0;
    const double x = std::sin(phi) * std::sin(delta) +
                     std::cos(phi) * std::cos(delta) * std::cos((12.0 - T) * 15.0 / 180.0 * pi);
    const double zenith = std::acos(Clamp1(x)) * 180.0 / pi;
    // Signed: below the horizon the elevation is negative.
    return 90.0 - zenith;
}

void teilmodellklasse::GetSunAzimuth(long day, long month, double& azimuth, double& elevation, double lat,
                                     double lon, double hour) const {
    lat = std::fmod(lat, 360.0);
    lon = std::fmod(lon, 360.0);
    // Solar time in [0, 24): after noon the sun stands west of the meridian.
    const double T = WrapPositive(GetTimeEquation(day, month) + hour - (referenceLongitude - lon) / 15.0 + 24.0, 24.0);
    const double phi = lat * pi / 180.0;
    const double delta = GetSunDeclination(day, month) * pi / 180.0;
    const double omega = (12.0 - T) / 12.0 * pi;
    const double u = Clamp1(std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(omega));
    const double v = std::sqrt(1.0 - u * u);
    elevation = pi / 2.0 - std::acos(u);
    if (v > 0) {
        // Cosine of the azimuth from north; rounding may carry it just past +-1 when the
        // sun stands on the meridian, which is due north or due south.
        const double x = (std::cos(phi) * std::sin(delta) - std::sin(phi) * std::cos(delta) * std::cos(omega)) / v;
        azimuth = std::isfinite(x) ? std::acos(Clamp1(x)) : 3.14159265359;
    } else {
        azimuth = 3.14159265359;  // sun in the zenith or nadir: no direction
    }
    if (T > 12.0) azimuth = 6.28318530718 - azimuth;
}

double teilmodellklasse::GetIncidenceCosine(double aspect, double slope, double sunAzimuth, double zenith) const {
    return std::cos(slope) * std::cos(zenith) + std::sin(slope) * std::sin(zenith) * std::cos(sunAzimuth - aspect);
}

void teilmodellklasse::GetSunriseSunset(long day, long month, double& sunrise, double& sunset, double lat,
                                        double lon) const {
    lat = std::fmod(lat, 360.0);
    lon = std::fmod(lon, 360.0);
    const double phi = lat * pi / 180.0;
    const double delta = GetSunDeclination(day, month) * pi / 180.0;
    const double x = std::tan(phi) * std::tan(delta);
    if (std::fabs(x) > 1.0) {  // polar day or polar night
        sunrise = 24.0;
        sunset = 0.0;
        return;
    }
    if (x == 0.0) {
        sunrise = 6.0;
        sunset = 18.0;
    } else {
        sunrise = 12.0 / pi * std::acos(x);
        sunset = 24.0 - sunrise;
    }
    const double shift = (referenceLongitude - lon) / 15.0 - GetTimeEquation(day, month);
    sunrise += shift;
    sunset += shift;
}

void teilmodellklasse::ComputeDaylightFraction() {
    const long day = currentDate[1], month = currentDate[2];
    double r = 0, s = 0;
    GetSunriseSunset(day, month, r, s, latitude, longitude);
    r = std::fmod(r + 24.0, 24.0);
    s = std::fmod(s + 24.0, 24.0);
    sunriseHour = r;
    sunsetHour = s;

    const double E = static_cast<double>(currentDate[0]) + hourShift;
    const double L = timeInterval > 1440.0 ? 24.0 : timeInterval / 60.0;
    const double S = E - L;

    // The sun does not rise this day: the whole step is dark (GetSunriseSunset reports
    // polar night like polar day, so tell them apart by the sign).
    const double phi = std::fmod(latitude, 360.0) * pi / 180.0;
    const double delta = GetSunDeclination(day, month) * pi / 180.0;
    if (std::tan(phi) * std::tan(delta) < -1.0) {
        darkBeforeSunrise = 0;
        darkAfterSunset = L;
        nightFraction = 1;
        daylightFraction = 0;
        nightStep = 1;
        return;
    }

    const double b = (S <= r && r < E) ? r - S : 0.0;
    double a;
    if (s > r) {
        // A sunset exactly at the step end leaves the step lit.
        if (r < E && E < s)
            a = 0;
        else if (S < s && s <= E)
            a = E - s;
        else
            a = timeInterval / 60.0;
    } else {
        if (s > E)
            a = 0;
        else if (s > S)
            a = E - s;
        else if (r > E)
            a = timeInterval / 60.0;
        else
            a = 0;
    }
    double w = (a + b) / L;
    if (w > 1) w -= 1;
    darkBeforeSunrise = b;
    darkAfterSunset = a;
    if (w > 0.95) {
        nightFraction = 1;
        daylightFraction = 0;
        nightStep = 1;
    } else {
        nightFraction = w;
        daylightFraction = 1 - w;
        nightStep = daylightFraction < 0.05 ? 1 : 0;
    }
}
