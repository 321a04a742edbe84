// Abstractions (AL) and reservoirs (SP) of the routing descriptions: reading them
// from the description text, their rule sections, lakes, the lake and flag maps,
// the connection of internal abstractions to internal inflows and their part of
// the routing step.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include "framework/known_names.h"
#include "framework/number_parse.h"
#include "framework/string_utils.h"
#include "framework/output_files.h"
#include "routing/routing_module.h"

// Turns AL and SP text into element objects held by each routing description, ties them to grids,
// files, rules and one another, and then lets them change the outlet's flow in each routing step.
// ParseElements has to fill the vectors first, because SetUpElements stores pointers to reservoirs
// and ConnectAbstractions matches numbers across descriptions. RouteElements then works on the
// shared flow field: it takes the abstractions first and then passes the rest through the
// reservoirs. Slot 0 of the element vectors is a placeholder, and in value arrays index 0 is water
// and 1 to T are tracers. Rule faults pass through Fault, which adds the description's location
// and throws the plain integer code.
void routingclass::Fault(const rulefault& f) const {
    *msg << f.message << where << "[end-entry]";
    throw f.code;
}

// Looks a grid up by its identifier in the grid table. An index of 0 or less means not registered:
// an optional grid then gives nullptr, which the caller has to test, while a required one ends the
// run with code 17.
gridmatrix abflussmodellklasse::Grid(const char* identifier, bool required) {
    const int i = GetGridIndex(identifier, false);
    if (i <= 0) {
        if (!required) return nullptr;
        *msg << "FATAL: the lake model of " << ModuleName << " needs the grid \"" << identifier
             << "\", which no module registered" << "[end-entry]";
        throw 17;
    }
    return gridTable->entries[i].grid;
}

// Reads the description text in two passes, AL first and SP second, so the order in which the two
// kinds are mixed in the text does not matter. Within each kind the text order is kept, and for
// reservoirs it is the order in which RouteElements passes the water on.
void abflussmodellklasse::ParseElements(routingclass& rc, const std::string& text) {
    const std::array<long, 4> start{startDate[3], startDate[2], startDate[1], startDate[0]};
    // Takes p by reference and leaves it just behind the number, so the caller can cut the
    // element's own text from there. A field that cannot be read becomes 0, which the range test
    // below refuses together with real zeros.
    auto numberAfter = [&](size_t& p, const char* kind) {
        // a whole number up to a blank, '=' or '(' ("AL 1.5" names no element)
        const numberfield f = ReadNumberField(text, p, "=(", false, true);
        const long v = f.status == numberfield::OK ? static_cast<long>(f.value) : 0;
        // The upper bound keeps element numbers to six digits, a limit WarnUnreadRuleSections
        // relies on when it skips longer digit strings.
        if (v < 1 || v > 999999) {
            *msg << "FATAL: error in control file, no valid number after " << kind << rc.where << "[end-entry]";
            throw 17;
        }
        p = f.end;
        return static_cast<int>(v);
    };
    // Keeps the placeholder at index 0 and drops elements of an earlier reading. The loops over
    // elements therefore start at 1, and a size of 1 means there are none.
    rc.abstractions.resize(1);
    rc.reservoirs.resize(1);
    std::vector<std::string> warnings;
    for (size_t p = FindKeyword(text, "AL", 0); p != std::string::npos; p = FindKeyword(text, "AL", p)) {
        p += 2;
        const int number = numberAfter(p, "AL");
        const size_t end = ElementEnd(text, p);
        AL_class al;
        try {
            al.ReadParams(number, text.substr(p, end - p), tracerCount, rc.desc.area, rc.desc.factorTG, net.dt, start,
                          outputDirectory, tracerTable, &warnings);
        } catch (const rulefault& f) {
            rc.Fault(f);
        }
        // The search covers this description only. An internal abstraction whose number also
        // occurs in another description is caught later, in ConnectAbstractions.
        for (size_t k = 1; k < rc.abstractions.size(); ++k)
            if (rc.abstractions[k].number == number) {
                *msg << "FATAL: abstraction AL " << number << " is given twice" << rc.where << "[end-entry]";
                throw 44;
            }
        rc.abstractions.push_back(std::move(al));
        ++abstractionCount;
        // Continuing at the element's end keeps the keyword search from finding an "AL" inside the
        // text that was just handed to ReadParams.
        p = end;
    }
    for (size_t p = FindKeyword(text, "SP", 0); p != std::string::npos; p = FindKeyword(text, "SP", p)) {
        p += 2;
        const int number = numberAfter(p, "SP");
        const size_t end = ElementEnd(text, p);
        SP_class sp;
        try {
            sp.ReadParams(number, text.substr(p, end - p), tracerCount, net.dt, outputDirectory, warnings);
        } catch (const rulefault& f) {
            rc.Fault(f);
        }
        // The element's keys are found as whole words, the first of two: a misspelt one
        // ("dtmin") leaves its default.
        for (const keyslip& s : KeySlips(text.substr(p, end - p), {"file", "V0", "C0", "dTmin"}, "an SP element", false))
            warnings.push_back("WARNING: reservoir SP " + std::to_string(number) + ": " + s.text);
        rc.reservoirs.push_back(std::move(sp));
        p = end;
    }
    for (const auto& w : warnings) *msg << w << rc.where << "[end-entry]";
}

// Runs over the cells that belong to a soil zone and stops at the first one whose lake code
// matches no reservoir, with code 224.
void abflussmodellklasse::RefuseLakeCellsOfNoLake(gridmatrix zones) {
    // The soil treats every cell whose lake code is 0 or more as a lake cell: a code
    // that no SP element carries would be a lake cell of no lake, whose water no lake
    // balance holds.
    std::set<double> numbers;
    // Collects the numbers as text for the message. The insert result is tested so that a number
    // used in several descriptions is listed once.
    std::string list;
    for (int d = 1; d <= Descriptions(); ++d)
        for (size_t r = 1; r < descriptions[d]->reservoirs.size(); ++r) {
            const int n = descriptions[d]->reservoirs[r].number;
            if (numbers.insert(n).second) list += (list.empty() ? "" : ", ") + std::to_string(n);
        }
    for (int r = 1; r <= nrows; ++r) {
        if (!zones[r] || !lakeCodes[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            const double code = lakeCodes[r][c];
            // The test is written as !(code >= 0) so that negative codes and NaN both count as no
            // lake. Codes are compared as doubles, so 2.5 matches no element even when SP 2
            // exists, and the cell is refused.
            if (zones[r][c] == nodata || !(code >= 0) || numbers.count(code)) continue;
            *msg << "FATAL: the grid \"lake_codes\" gives the cell at row " << r << ", column " << c
                 << " the lake code " << code << ", which no SP element of the routing descriptions carries ("
                 << (list.empty() ? std::string("the descriptions hold no SP element") : "their numbers: " + list)
                 << "). A cell with a lake code of 0 or more is a lake cell: give it the number of its lake's SP "
                    "element, or nodata (or a code below 0) when it belongs to no lake"
                 << "[end-entry]";
            throw 224;
        }
    }
}

// The order of the blocks matters: lakes are built before their levels are set, result files are
// compared with the inputs before one is created, and rules are read before the maps that depend
// on them. The initial outflows come last because they use the rules and the connected target
// lakes.
void abflussmodellklasse::SetUpElements() {
    // Lakes: their cells and level/volume tables, then the cells' levels.
    for (int d = 1; d <= Descriptions(); ++d)
        for (size_t r = 1; r < descriptions[d]->reservoirs.size(); ++r)
            descriptions[d]->reservoirs[r].isLake = lakeSwitch != 0 && lakeCodes != nullptr;
    // Without the lake switch or the lake codes the whole block is skipped, and the reservoirs
    // work from their own state alone with isLake false.
    if (lakeSwitch != 0 && lakeCodes) {
        // The soil's ponding grid is looked up under two names. Only the second lookup is
        // required, so the run stops when neither name is registered.
        gridmatrix ponding = Grid("ponding_storage", false);
        if (!ponding) ponding = Grid("ponding_storage_top", true);
        gridmatrix maxPond = Grid("max_ponding_storage", true), zones = Grid("zonegrid_soilmodel", true);
        gridmatrix ground = Grid("[elevation_model]", true);
        char name[64];
        std::snprintf(name, sizeof name, "real_transpiration%d", 0);
        gridmatrix evap = Grid(name, false);
        std::vector<int> zoneIndex(soilZones ? soilZones->codeToIndex : std::vector<int>{0});
        for (int d = 1; d <= Descriptions(); ++d) {
            routingclass& rc = *descriptions[d];
            for (size_t r = 1; r < rc.reservoirs.size(); ++r) {
                SP_class& sp = rc.reservoirs[r];
                if (!sp.isLake) continue;
                try {
                    sp.BuildLakeWVTable(lakeCodes, ground, maxPond, zones, zoneIndex, nrows, ncols, cellsize,
                                        nodata, rc.desc.outlet, rc.desc.outletCode);
                } catch (const rulefault& f) {
                    rc.Fault(f);
                }
                sp.lake.ponding = ponding;
                // The lake's tracer is that of the water on its cells: level 0 of the soil's
                // stacks, a concentration or (tracer staying behind where water
                // evaporates) concentration x mm.
                sp.lake.tracer.assign(tracerCount + 1, nullptr);
                sp.lake.amount.assign(tracerCount + 1, 0);
                for (int t = 1; t <= tracerCount; ++t) {
                    std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", t, "unsatzon_model");
                    const int gi = GetGridIndex(name, true);
                    if (gi > 0 && gridTable->entries[gi].stack) sp.lake.tracer[t] = gridTable->entries[gi].stack;
                    sp.lake.amount[t] = tracerTable && tracerTable[t].evaporating == 0;
                }
                sp.evaporation = evap;
                sp.precipitation = precOnLakes;
                if (readgrids != 0) sp.LakeConcentrations();
                sp.SetLakeCellLevels(sp.state[0]);
            }
        }
        RefuseLakeCellsOfNoLake(zones);
    }
    // Result files never overwrite an input of the routing.
    auto canonical = [](const std::string& name) {
        std::error_code ec;
        const auto p = std::filesystem::weakly_canonical(name, ec);
        return ec ? name : p.string();
    };
    std::set<std::string> inputs = {canonical(controlFile.path())};
    // The observed file's name is given relative to the input directory, so it needs that prefix
    // before it can be compared with result paths.
    if (!observedFile.empty()) {
        std::string obs = observedFile;
        PrefixDirectory(this, inputDirectory.c_str(), obs);
        inputs.insert(canonical(obs));
    }
    for (int d = 1; d <= Descriptions(); ++d) {
        for (size_t k = 1; k < descriptions[d]->inflows.size(); ++k)
            if (!descriptions[d]->inflows[k].file.empty()) inputs.insert(canonical(descriptions[d]->inflows[k].file));
        for (size_t a = 1; a < descriptions[d]->abstractions.size(); ++a)
            if (!descriptions[d]->abstractions[a].inputFile.empty())
                inputs.insert(canonical(descriptions[d]->abstractions[a].inputFile));
    }
    // This check goes through every description before the next loop creates a file. Were the two
    // merged, a result file of the first description could already have replaced an input before a
    // clash was noticed.
    for (int d = 1; d <= Descriptions(); ++d) {
        routingclass& rc = *descriptions[d];
        // Elements without a file name pass. A match with the collected inputs stops the run with
        // code 37 and names the element.
        auto check = [&](const std::string& file, const char* kind, int number) {
            if (file.empty() || !inputs.count(canonical(file))) return;
            *msg << "FATAL: the result file " << file << " of " << kind << " " << number
                 << " is an input of the routing; it would be overwritten" << rc.where << "[end-entry]";
            throw 37;
        };
        for (size_t a = 1; a < rc.abstractions.size(); ++a)
            if (rc.abstractions[a].HasResultFile())
                check(rc.abstractions[a].resultFile, "abstraction", rc.abstractions[a].number);
        for (size_t r = 1; r < rc.reservoirs.size(); ++r)
            check(rc.reservoirs[r].resultFile, "reservoir", rc.reservoirs[r].number);
    }
    for (int d = 1; d <= Descriptions(); ++d) {
        routingclass& rc = *descriptions[d];
        // Each result file belongs to one abstraction or reservoir.
        for (size_t a = 1; a < rc.abstractions.size(); ++a)
            if (rc.abstractions[a].HasResultFile())
                ClaimOutputFile(rc.abstractions[a].resultFile, "abstraction result file",
                                "AL " + std::to_string(rc.abstractions[a].number) + " in [" + ModuleName + "]" +
                                    rc.where,
                                msg);
        for (size_t r = 1; r < rc.reservoirs.size(); ++r)
            ClaimOutputFile(rc.reservoirs[r].resultFile, "reservoir result file",
                            "SP " + std::to_string(rc.reservoirs[r].number) + " in [" + ModuleName + "]" + rc.where,
                            msg);
        try {
            for (size_t a = 1; a < rc.abstractions.size(); ++a) rc.abstractions[a].CreateResultFile(tracerTable);
            for (size_t r = 1; r < rc.reservoirs.size(); ++r) rc.reservoirs[r].CreateResultFile(tracerTable);
        } catch (const rulefault& f) {
            rc.Fault(f);
        }
    }
    // Rule sections.
    for (int d = 1; d <= Descriptions(); ++d) {
        routingclass& rc = *descriptions[d];
        char section[80];
        for (size_t r = 1; r < rc.reservoirs.size(); ++r) {
            SP_class& sp = rc.reservoirs[r];
            // The element's number selects the section, so SP 3 reads
            // "[abstraction_rule_reservoir_3]". Renumbering an element in the description means
            // renaming its section too.
            std::snprintf(section, sizeof section, "[abstraction_rule_reservoir_%d]", sp.number);
            std::vector<std::string> warnings;
            try {
                sp.rules = ReadRuleSection(controlLines, section, true, sp.number, controlFileName, &warnings);
            } catch (const rulefault& f) {
                rc.Fault(f);
            }
            for (const auto& w : warnings) *msg << w << rc.where << "[end-entry]";
            // A HydraulicConnection needs lakes at both ends. This tests the near end; the far end
            // can be tested only once lakeMap is complete, further below.
            if (sp.rules.connection && !sp.isLake) {
                *msg << "FATAL: error reading " << section << " in " << ControlSourceName(controlFileName) << ": SP " << sp.number
                     << " has a HydraulicConnection but is no lake (the lake model is off)" << rc.where
                     << "[end-entry]";
                throw 29;
            }
        }
        for (size_t a = 1; a < rc.abstractions.size(); ++a) {
            AL_class& al = rc.abstractions[a];
            // Abstractions of the other modes have no rule section, and one written for them is
            // reported by WarnUnreadRuleSections.
            if (!al.HasRules()) continue;
            std::snprintf(section, sizeof section, "[abstraction_rule_abstraction_%d]", al.number);
            std::vector<std::string> warnings;
            try {
                al.rules = ReadRuleSection(controlLines, section, false, al.number, controlFileName, &warnings);
            } catch (const rulefault& f) {
                rc.Fault(f);
            }
            for (const auto& w : warnings) *msg << w << rc.where << "[end-entry]";
            // A value of -1 at index 1 marks a line that was not given. This is only a warning,
            // because an abstraction that takes nothing is still a valid setup.
            if (al.mode == AL_INTERN_RULE_RESERVOIR && al.rules.weekDays[1] == -1)
                *msg << "WARNING: " << section << " has no WeekDays line: abstraction AL " << al.number
                     << " takes nothing" << rc.where << "[end-entry]";
            if (al.mode != AL_EXTERN_RULE && al.rules.targetCap[1] == -1)
                *msg << "WARNING: " << section << " has no TargetCap line: abstraction AL " << al.number
                     << " takes nothing while connected" << rc.where << "[end-entry]";
        }
    }
    WarnUnreadRuleSections();
    // Lake map and flag map.
    for (int d = 1; d <= Descriptions(); ++d) {
        routingclass& rc = *descriptions[d];
        // lakeMap keeps pointers into the reservoirs vectors, so no reservoir may be added or
        // removed after this point: a reallocation would leave the map and the target pointers of
        // connected lakes dangling. emplace leaves an existing key as it is, so the first
        // reservoir of a number stays.
        for (size_t r = 1; r < rc.reservoirs.size(); ++r) lakeMap.emplace(rc.reservoirs[r].number, &rc.reservoirs[r]);
        // Keyed by outlet sub-basin. The last reservoir decides the flag because it is the one
        // whose outflow leaves the description.
        if (rc.reservoirs.size() > 1) flagMap.emplace(rc.desc.outlet, rc.reservoirs.back().rules.connection ? 1 : 0);
    }
    // A separate loop, since a target lake or a channel's source may belong to a description that
    // comes later. Both maps have to be complete before they are searched.
    for (int d = 1; d <= Descriptions(); ++d) {
        routingclass& rc = *descriptions[d];
        for (size_t r = 1; r < rc.reservoirs.size(); ++r) {
            SP_class& sp = rc.reservoirs[r];
            if (!sp.rules.connection) continue;
            const auto it = lakeMap.find(sp.rules.targetReservoir);
            // The target has to exist, differ from the reservoir itself and be a lake. Otherwise
            // the run stops with code 29.
            if (it == lakeMap.end() || it->second == &sp || !it->second->isLake) {
                *msg << "FATAL: error reading [abstraction_rule_reservoir_" << sp.number << "] in " << ControlSourceName(controlFileName)
                     << ": TargetReservoir " << sp.rules.targetReservoir << " is no other lake" << rc.where
                     << "[end-entry]";
                throw 29;
            }
            sp.target = it->second;
        }
        for (int c = 1; c <= rc.desc.ChannelCount(); ++c) {
            routingchannel& ch = rc.desc.channels[c];
            if (ch.kind == CHANNEL_ZL) continue;
            const auto f = flagMap.find(ch.source);
            // True when the channel's source sub-basin ends in a reservoir with a
            // HydraulicConnection. A source without reservoirs is not in the map and gives false.
            ch.passThrough = f != flagMap.end() && f->second != 0;
        }
        // Initial outflows: no date, so the rules are inactive.
        std::vector<innerabstraction> none;
        for (size_t r = 1; r < rc.reservoirs.size(); ++r) {
            SP_class& sp = rc.reservoirs[r];
            sp.outflow = sp.ComputeReservoirOutflow({0, 0, 0, 0}, 0, net.dt, none);
            // The outflow of one step may not exceed the stored volume. With a step of 60 minutes,
            // 2 m3/s would need 7200 m3; a reservoir holding 3600 m3 is therefore cut to 3600 /
            // (60 * 60) = 1 m3/s.
            if (sp.outflow * net.dt * 60 > sp.state[0]) sp.outflow = sp.state[0] / (60 * net.dt);
        }
    }
}

void abflussmodellklasse::WarnUnreadRuleSections() {
    // Every reservoir reads "[abstraction_rule_reservoir_N]", an abstraction of a rule
    // mode "[abstraction_rule_abstraction_N]"; a rule section of another number (its
    // element deleted or renumbered) changes nothing, which the user is told.
    std::set<int> reservoirNumbers, ruleAbstractions;
    for (int d = 1; d <= Descriptions(); ++d) {
        for (size_t r = 1; r < descriptions[d]->reservoirs.size(); ++r)
            reservoirNumbers.insert(descriptions[d]->reservoirs[r].number);
        for (size_t a = 1; a < descriptions[d]->abstractions.size(); ++a)
            if (descriptions[d]->abstractions[a].HasRules())
                ruleAbstractions.insert(descriptions[d]->abstractions[a].number);
    }
    for (size_t k = 0; k < controlLines.size(); ++k) {
        const std::string& l = controlLines[k];
        // Section names may be indented. Lines that do not start with '[' or lack the closing ']'
        // are skipped, and text behind the bracket is ignored.
        const size_t b = l.find_first_not_of(" \t");
        if (b == std::string::npos || l[b] != '[') continue;
        const size_t e = l.find(']', b);
        if (e == std::string::npos) continue;
        const std::string name = l.substr(b, e + 1 - b);
        for (const bool reservoir : {true, false}) {
            const std::string stem = reservoir ? "[abstraction_rule_reservoir_" : "[abstraction_rule_abstraction_";
            if (name.compare(0, stem.size(), stem) != 0) continue;
            // Cuts out what stands between the stem and the closing bracket.
            // "[abstraction_rule_reservoir_12]" has 31 characters and the stem 28, which leaves 31
            // - 1 - 28 = 2 characters, "12".
            const std::string digits = name.substr(stem.size(), name.size() - 1 - stem.size());
            // Names that do not end in a plain number are passed over without a warning. The limit
            // of six digits fits the largest element number, 999999, and keeps atoi within range.
            if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const int n = std::atoi(digits.c_str());
            const std::set<int>& readers = reservoir ? reservoirNumbers : ruleAbstractions;
            if (readers.count(n) && std::to_string(n) == digits) continue;  // "_01" is no element's section
            *msg << "WARNING: the section " << name << " in " << ControlSourceName(controlFileName) << ", line "
                 << ControlSourceLine(controlFileName, static_cast<long>(k) + 1) << " is read by no element: "
                 << (reservoir ? "no routing description holds a reservoir SP " + digits
                               : "no routing description holds an abstraction AL " + digits +
                                     " of a rule mode (intern_with_rule, extern_with_rule, "
                                     "intern_with_rule_from_reservoir)")
                 << "[end-entry]";
        }
    }
}

// Pairs each internal inflow ZL with the internal abstraction AL of the same number, which may
// stand in any other description, and copies the receiving side's data into the abstraction. A
// second pass finds abstractions that were left without an inflow. Faults end the run with codes
// 300 to 303.
void abflussmodellklasse::ConnectAbstractions() {
    *msg << "checking connection of internal inflows and abstractions" << "[end-entry]";
    const char* head = "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
    auto internMode = [](int m) { return m == AL_INTERN || m == AL_INTERN_RULE || m == AL_INTERN_RULE_RESERVOIR; };
    for (int d = 1; d <= Descriptions(); ++d) {
        routingclass& D = *descriptions[d];
        for (size_t k = 1; k < D.inflows.size(); ++k) {
            if (D.inflows[k].mode != INFLOW_INTERN) continue;
            const int z = D.inflows[k].number;
            bool found = false;
            for (int e = 1; e <= Descriptions(); ++e) {
                routingclass& E = *descriptions[e];
                for (size_t a = 1; a < E.abstractions.size(); ++a) {
                    AL_class& al = E.abstractions[a];
                    if (!internMode(al.mode) || al.number != z) continue;
                    // The search goes on after the first match so that a second abstraction of the
                    // same number is found and refused instead of being overlooked.
                    if (found) {
                        *msg << head << "in routing description " << e << " for TG " << E.desc.outletCode << ":\n"
                             << "Inflow " << z << " is already connected to an internal abstraction.\n"
                             << "Each abstaction (AL-element) must be conencted to exactly one internal "
                                "inflow(ZL-element)\n" << "[end-entry]";
                        throw 300;
                    }
                    if (E.desc.outletCode == D.desc.outletCode) {
                        *msg << head << "Abstraction AL " << z << " from routing description " << e
                             << " and inflow ZL " << z << " are both defined for the same routing-subbasin TG "
                             << D.desc.outletCode << ".\n" << "this is not allowed\n" << "[end-entry]";
                        throw 301;
                    }
                    found = true;
                    // The source of the receiving description's first OL channel; 0 stands for no
                    // such channel. Rule modes then get a warning, while plain AL_INTERN has no
                    // TargetCap to lose.
                    int firstOL = 0;
                    for (int c = 1; c <= D.desc.ChannelCount(); ++c)
                        if (D.desc.channels[c].kind == CHANNEL_OL) {
                            firstOL = D.desc.channels[c].source;
                            break;
                        }
                    if (firstOL == 0 && al.mode != AL_INTERN)
                        *msg << "WARNING: the target of abstraction AL " << z << " (TG " << D.desc.outletCode
                             << ") has no OL channel: its TargetCap does not apply" << E.where << "[end-entry]";
                    // The abstraction stores its target's outlet, area and factor here. Setting
                    // targetIndex also marks it as connected for the check below.
                    al.targetIndex = D.desc.outlet;
                    al.targetSource = firstOL;
                    al.targetArea = D.desc.area;
                    al.targetFactor = D.desc.factorTG;
                    al.convArea = D.desc.area;
                }
            }
            if (!found) {
                *msg << head << "in routing description " << d << " for TG " << D.desc.outletCode << ":\n"
                     << "Internal Inflow ZL " << z << " has no conenction to an internal abstraction.\n"
                     << "this is not allowed\n" << "[end-entry]";
                throw 302;
            }
        }
    }
    for (int e = 1; e <= Descriptions(); ++e) {
        routingclass& E = *descriptions[e];
        for (size_t a = 1; a < E.abstractions.size(); ++a) {
            const AL_class& al = E.abstractions[a];
            // targetIndex is still negative only when no inflow in the first pass carried this
            // number.
            if (internMode(al.mode) && al.targetIndex < 0) {
                *msg << head << "in routing description " << e << " for TG " << E.desc.outletCode << ":\n"
                     << "Internal abstraction AL " << al.number << " is not connected to any internal inflow.\n"
                     << "[end-entry]";
                throw 303;
            }
        }
    }
}

// Runs one step for this description. Flows are in mm over the outlet sub-basin in the flow field
// and in m3/s in the elements, so values are converted at each crossing. A month of 0 marks a step
// without a date: irrigation and the abstracted total are then left out of the reservoir balance,
// and no result rows are stored.
void routingclass::RouteElements(routingnetwork& net, const std::array<int, 4>& date, const tracerrecord* tr) {
    if (abstractions.size() <= 1 && reservoirs.size() <= 1) return;
    flowfield& fl = net.flows;
    const int n = net.n, T = desc.tracers, S = desc.S, outlet = desc.outlet;
    const double dt = net.dt, Af = desc.area / desc.factorTG;
    const bool valid = date[1] > 0;
    const bool hasReservoirs = reservoirs.size() > 1;
    // The reservoir water irrigation used, returned in mm over the outlet sub-basin.
    const double irrigation =
        net.demand && valid
            ? MmToM3s(net.maxirrigFromReservoirs[0][outlet] * net.SubbasinToDescriptionMm(outlet, desc.factorTG), Af,
                      dt) * dt * 60
            : 0.0;
    // Abstractions, before the reservoirs.
    double total = 0;
    // What the abstractions may draw on, in mm: the last reservoir's volume less the irrigation
    // already taken from it, or, without reservoirs, the river's flow at the outlet.
    const double available =
        hasReservoirs ? M3sToMm((reservoirs.back().state[0] - irrigation) / dt / 60, Af, dt) : fl.f(0, outlet);
    // A lake holds what its cells hold now, less than its volume at its last step when
    // they lost water since: together the abstractions get no more than that (in mm, as
    // the lake's balance converts the total back to m3).
    // The abstractions take a lake's water at its concentrations now, after the step's
    // rain and evaporation changed its cells (its balance below takes them at these).
    double lakeHolds = std::numeric_limits<double>::infinity();
    std::vector<double> lakeNow;
    if (hasReservoirs && valid && reservoirs.back().isLake) {
        lakeNow.assign(static_cast<size_t>(T) + 1, 0.0);
        // Sum returns the lake's present volume and fills lakeNow with the concentrations. The
        // divisor is the volume of 1 mm over the area in m3, which turns the volume into mm. For
        // other reservoirs the limit stays infinite and lakeNow stays empty.
        lakeHolds = reservoirs.back().lake.Sum(lakeNow) / (MmToM3s(1.0, Af, dt) * dt * 60);
    }
    for (size_t a = 1; a < abstractions.size(); ++a) {
        AL_class& al = abstractions[a];
        // Abstractions of this mode are served inside the reservoir loop, because their amounts
        // are settled in the reservoir's balance.
        if (al.mode == AL_INTERN_RULE_RESERVOIR) continue;
        // Remembers the count before the call, so that the warning below appears only when this
        // step added a missing value, and at most ten times for each abstraction.
        const long missing = al.missingValues;
        al.lastRate = 0;
        const double before = total;
        double x = al.ComputeAbstraction(fl, total, available, date);
        // The limit holds for the abstractions together, in the order they were read. If the lake
        // holds 5 mm and 3 are already taken, a request for 4 is cut to 2 and total becomes 5;
        // later ones then get nothing. total has to be corrected as well, since the reservoir
        // balance uses it.
        if (x > lakeHolds - before) {  // the lake gives what it holds, the rest is not delivered
            x = std::max(0.0, lakeHolds - before);
            total = before + x;
        }
        if (al.missingValues > missing && al.missingValues <= 10)
            *msg << "WARNING: abstraction AL " << al.number << ": value missing (-9999) in " << al.inputFile
                 << " at " << date[2] << "." << date[1] << "." << date[0] << " " << date[3]
                 << " h: nothing is taken (" << al.missingValues << " missing values so far"
                 << (al.missingValues == 10 ? "; further ones are counted silently" : "") << ")" << where
                 << "[end-entry]";
        if (al.lastRate < 0 && !al.negativeWarned) {
            al.negativeWarned = true;
            *msg << "WARNING: abstraction AL " << al.number << " has a negative rate (" << al.lastRate
                 << "): water is added to the river" << where << "[end-entry]";
        }
        if (al.mode == AL_FROM_FILE && al.reader && al.reader->State() == timeseriesbuffer::PAST_END &&
            !al.pastEndWarned) {
            al.pastEndWarned = true;
            *msg << "WARNING: the series of abstraction AL " << al.number << " (" << al.inputFile
                 << ") ended before the run; its last value is used again" << where << "[end-entry]";
        }
        al.values[0] = MmToM3s(x, Af, dt);
        // The tracer values follow the water's origin: the lake's present concentrations, the last
        // reservoir's state, or the river at the outlet.
        for (int t = 1; t <= T; ++t)
            al.values[t] = !lakeNow.empty() ? lakeNow[static_cast<size_t>(t)]
                           : hasReservoirs  ? reservoirs.back().state[t]
                                            : fl.f(t, outlet);
        if (valid) {
            try {
                al.StoreResultRow(date, al.values);
            } catch (const rulefault& f) {
                Fault(f);
            }
        }
        // Without a reservoir the water is taken from the river here, in the step value and in
        // each of the S values alike. With one, the total goes into the last reservoir's balance
        // instead, and subtracting it here too would count it twice.
        if (!hasReservoirs) {
            fl.f(0, outlet) -= x;
            for (int s = 1; s <= S; ++s) fl.g(0, s, outlet) -= x;
        }
        if (al.mode == AL_INTERN || al.mode == AL_INTERN_RULE) {
            // The inflow it feeds gets the water taken at the concentrations it was taken
            // at: a reservoir's or lake's, not the river's that flows into it.
            const int y = n + al.number;
            for (int s = 1; s <= S; ++s) fl.g(0, s, y) = al.values[0];
            fl.f(0, y) = al.values[0];
            for (int t = 1; t <= T; ++t) {
                fl.f(t, y) = al.values[t];
                for (int s = 1; s <= S; ++s) fl.g(t, s, y) = al.values[t];
            }
        }
    }
    // Reservoirs in series at the outlet.
    std::vector<double> cin(T + 1, 0.0);
    // Each reservoir's outflow is written back to the outlet and read by the next one as its
    // inflow. Irrigation and the abstracted total are charged to the last reservoir only, the same
    // one whose volume limited the abstractions above.
    for (size_t r = 1; r < reservoirs.size(); ++r) {
        SP_class& sp = reservoirs[r];
        const bool last = r + 1 == reservoirs.size();
        const double vIrr = last ? irrigation : 0.0;
        const double vAbs = last && valid ? MmToM3s(total, Af, dt) * dt * 60 : 0.0;
        const double Qin = MmToM3s(fl.f(0, outlet), Af, dt);
        for (int t = 1; t <= T; ++t) cin[t] = fl.f(t, outlet);
        // Rebuilt for each reservoir, because the rules are evaluated with the flow field as the
        // reservoir before has left it.
        fed.clear();
        for (size_t a = 1; a < abstractions.size(); ++a)
            if (abstractions[a].mode == AL_INTERN_RULE_RESERVOIR) fed.push_back(abstractions[a].EvaluateRule(fl, date));
        sp.BalanceStep(dt, vIrr, vAbs, Qin, cin, date, fed, tr);
        size_t k = 0;
        for (size_t a = 1; a < abstractions.size(); ++a) {
            AL_class& al = abstractions[a];
            if (al.mode != AL_INTERN_RULE_RESERVOIR) continue;
            // fed was filled in the same order with the same mode test, so k has to advance for
            // every such abstraction, also when there is no date. H is a volume over the step:
            // 7200 m3 in 60 minutes gives 7200 / 3600 = 2 m3/s.
            al.values[0] = date[0] > 0 ? fed[k++].H / (60 * dt) : (++k, 0.0);
            for (int t = 1; t <= T; ++t) al.values[t] = sp.state[t];
            const int y = n + al.number;
            for (int t = 0; t <= T; ++t)
                for (int s = 1; s <= S; ++s) fl.g(t, s, y) = al.values[t];
            fl.f(0, y) = al.values[0];
        }
        fl.f(0, outlet) = M3sToMm(sp.outflow, Af, dt);
        for (int t = 1; t <= T; ++t) fl.f(t, outlet) = sp.state[t];
        // Spreads the outflow and its tracers evenly over the S values, which replaces the pattern
        // the inflow had within the step.
        for (int t = 0; t <= T; ++t)
            for (int s = 1; s <= S; ++s) fl.g(t, s, outlet) = fl.f(t, outlet);
        if (valid) {
            if (last) {
                // Irrigation the reservoir did not hold is owed, with the tracer the fields
                // received with it that the reservoir could not give up, and the outlet's
                // flow of the next steps gives both before their irrigation. The river owes
                // no tracer without water.
                if (sp.shortfall > 0 && net.demand) {
                    // The vector grows on first need and keeps what is already owed. The shortfall
                    // is added, not assigned, so debts of several steps pile up until they are
                    // settled.
                    if (net.irrigationOwed.size() <= static_cast<size_t>(outlet))
                        net.irrigationOwed.resize(static_cast<size_t>(std::max(n, outlet)) + 1, 0.0);
                    net.irrigationOwed[static_cast<size_t>(outlet)] += M3sToMm(sp.shortfall / dt / 60, Af, dt);
                    for (int t = 1; t <= T && t < static_cast<int>(net.tracerOwed.size()) &&
                                    t < static_cast<int>(sp.tracerShortfall.size());
                         ++t)
                        if (static_cast<size_t>(outlet) < net.tracerOwed[t].size())
                            net.tracerOwed[t][outlet] += M3sToMm(sp.tracerShortfall[t] / dt / 60, Af, dt);
                }
                // Publishes what the last reservoir holds after its balance, for later irrigation.
                // In maxirrigFromReservoirs index 0 is the water amount read at the start of this
                // method, and the higher indices take the reservoir's tracer state.
                net.SetReservoirWaterForIrrigation(outlet, sp.state[0], desc.area, desc.factorTG);
                for (int t = 1; t <= T; ++t) net.maxirrigFromReservoirs[t][outlet] = sp.state[t];
            }
            try {
                sp.StoreResultRow(date);
            } catch (const rulefault& f) {
                Fault(f);
            }
        }
    }
}

// Writes the buffered result rows of abstractions and reservoirs to disk. A failed write surfaces
// here as a rule fault and ends the run with its code, so it has to be called before the elements
// are destroyed if such a failure is to be reported.
void routingclass::FlushResultBuffers() {
    try {
        for (size_t a = 1; a < abstractions.size(); ++a) abstractions[a].FlushToDisk();
        for (size_t r = 1; r < reservoirs.size(); ++r) reservoirs[r].FlushToDisk();
    } catch (const rulefault& f) {
        Fault(f);
    }
}
