// The [ice_firn] section for glacier tests.
#pragma once

#include <cstdio>
#include <string>

#include "test_support.h"

namespace snowtest {

// Builds the text of an [ice_firn] section from fields that a test changes one at a time before
// calling Text(), the defaults giving the short form of method 1.
struct GlacierSection {
    int method = 1;
    double DDFice = 7, DDFfirn = 5, DDFsnow = 4, MF = 1.8;
    double AiceMin = 0.0008, AiceMax = 0.0008, AsnowMin = 0.0005, AsnowMax = 0.0005;
    double kIce = 10, kFirn = 20, kSnow = 5, Qice = 0, Qfirn = 0, Qsnow = 0;
    int statcode = 1001;
    std::string qglacName = "qglac.stat";
    int readGrids = 0;
    // Kept as raw text, not numbers, so that a test can also write a malformed item, such as "30
    // Sep" for item26.
    std::string item25 = "2 500 0.5", item26 = "30 9", item27 = "28.5 1.375 3 0";
    double debrisScaling = 1.0;
    std::string item53 = "1000 0.25";  // empty: left out
    std::string Text() const {
        const auto num = &testsupport::Digits17;
        const std::string code = " " + std::to_string(statcode) + "\n";
        std::string t = "[ice_firn]\n" + std::to_string(method) + "  # method\n";
        // These lines carry no labels, so each value is known only by its place in this order.
        for (double v : {DDFice, DDFfirn, DDFsnow, MF, AiceMin, AiceMax, AsnowMin, AsnowMax, kIce, kFirn, kSnow, Qice,
                         Qfirn, Qsnow})
            t += num(v) + "\n";
        t += "firnmelt.asc\n0\nqfirn.stat" + code + "icemelt.asc\n0\nqice.stat" + code + qglacName + code;
        // Methods below 10 end after the qglac line; 11, for example, goes on with the items
        // below.
        if (method < 10) return t;
        t += "qsgl.stat" + code + std::to_string(readGrids) + "\n" + item25 + "\n" + item26 + "\n" + item27 + "\n";
        t += "firn.stack\n0\nwefirn.stat" + code + "gmb.asc\n0\ngmbold.asc\n0\ngmb1.stat" + code + "gmb2.stat" + code;
        t += num(debrisScaling) + "\nnoglac.stat" + code;
        for (const char* g : {"sg.asc", "lg.asc", "tg.asc", "smg.asc", "stg.asc", "sttg.asc", "seg.asc"})
            t += std::string(g) + "\n0\n";
        // An empty item53 adds no line at all, not a blank one.
        if (!item53.empty()) t += item53 + "\n";
        return t;
    }
};

}  // namespace snowtest
