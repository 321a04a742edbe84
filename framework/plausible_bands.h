// Plausible bands of values whose allowed range is wide enough for a value in the wrong
// unit to pass: a heat capacity in kJ where J is asked, a density in g/cm3, a
// threshold in degrees Fahrenheit, a percentage where a factor is asked, a layer in
// centimetres where metres are asked. A value outside its band is taken as it is (the
// allowed range refuses what nature excludes), but a WARNING names the file, line,
// section, key and value, the band and the unit likely meant. The reference page of
// the control file prints this table.
//
// A band is found by its section (with the brackets) and key, as the allowed ranges
// are (control_ranges.h): values read one per line are checked by the value reader,
// the others by their section's reader through WarnOutsidePlausibleBand.
#pragma once

#include <string>
#include <vector>

#include "framework/value_ranges.h"

class messagestream;

struct plausibleband {
    const char* section;  // "[heat_transfer]"
    const char* key;      // the key, or the item text of a value read one per line
    double low, high;     // inclusive: a value on an edge is plausible
    const char* unit;     // of the band, as the value is asked for
    const char* meaning;  // what the value is, for the manual
    const char* likely;   // the slip a value outside most likely is: "kJ/(kg K) given for J/(kg K) (...)"
};

// Every band, in the order of the manual's table.
const std::vector<plausibleband>& PlausibleBands();

// The band of key in section; null when it has none.
const plausibleband* FindPlausibleBand(const std::string& section, const std::string& key);

// "low..high unit" of a band.
std::string PlausibleBandText(const plausibleband& band);

// The WARNING "<file>, line <line>: <context>: <key> = <value> lies outside its
// plausible band <band>, likely <likely>; the value is taken as given" when value lies outside
// the band (nothing inside it or for a non-finite value, which the allowed range
// refuses). Returns whether it warned; never throws.
bool WarnOutsideBand(messagestream* msg, const valuesource& where, const plausibleband& band, double value);

// The same for the band of key in section; nothing when key has no band.
bool WarnOutsidePlausibleBand(messagestream* msg, const valuesource& where, const std::string& section,
                              const std::string& key, double value);

// The manual's table of the bands: one Markdown row per band.
std::string PlausibleBandsMarkdown();
